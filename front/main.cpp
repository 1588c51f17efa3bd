// The program's entry: start-up in its fixed order, then the main flow.
#include "files/work_files.h"
#include "front/main_flow.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  StartPlatform(argc, argv);
  InstallBreakHandler();
  StartConsole();
  InstallEndOfRun(CurrentRun);
  InstallErrorReporter();
  StartKeyboardGuard();
  RunProgram();
}
