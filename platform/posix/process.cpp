// The process on POSIX: its arguments, its end, and break requests, which
// are the terminating signals another process (or the terminal) sends.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "platform/posix/signal_paths.h"
#include "platform/process.h"

namespace {

constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::vector<std::string> Arguments;
void (*BreakRoutine)() = nullptr;

// Set while a break signal's handler runs the end of the program: from then
// on only async-signal-safe routines may touch the terminal.
volatile sig_atomic_t InSignalHandler = 0;

void BlockBreakSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : BreakSignals) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void OnBreakSignal(int) {
  InSignalHandler = 1;
  RequestBreak();
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  Arguments.assign(argv, argv + argc);
  struct sigaction action{};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  // While the program ends on one break, neither another break nor a stop,
  // continue or resize handler may cut in.
  for (const int s : BreakSignals) sigaddset(&action.sa_mask, s);
  for (const int s : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&action.sa_mask, s);
  for (const int s : BreakSignals) {
    struct sigaction found{};
    sigaction(s, nullptr, &found);
    // A signal ignored by whoever started us (nohup, a background job) stays so.
    if (found.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

int ArgumentCount() { return Arguments.empty() ? 0 : static_cast<int>(Arguments.size()) - 1; }

std::string Argument(int k) {
  if (k < 0 || k >= static_cast<int>(Arguments.size())) return {};
  return Arguments[static_cast<size_t>(k)];
}

void RequestBreak() {
  BlockBreakSignals();
  if (BreakRoutine != nullptr) BreakRoutine();
  RestoreTerminalNow();
  _exit(255);
}

void EndProcess(int status) {
  if (InSignalHandler) {
    RestoreTerminalNow();
  } else {
    StopConsole();
    std::fflush(nullptr);
  }
  _exit(status & 0xFF);
}

void SetBreakHandler(void (*handler)()) { BreakRoutine = handler; }

void HoldBreakRequests() { BlockBreakSignals(); }

// A POSIX process runs on the machine itself, never in a virtual-8086 host.
bool RunsUnderVirtualHost() { return false; }
