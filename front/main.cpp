// The program's entry: start-up in its fixed order, then the main flow.
#include "front/main_flow.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  StartPlatform(argc, argv);
  StartProgram();
  RunProgram();
}
