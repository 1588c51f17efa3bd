// The process on POSIX: its arguments, its end, break requests (the
// terminating signals another process or the terminal sends), the signals
// that end it at once, and no core file: the typed password and the file's
// contents never reach the disk that way.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/console.h"
#include "platform/posix/signal_paths.h"
#include "platform/process.h"

namespace {

// Signals whose default action ends the process at once, these and
// OutsideFatalSignals: the terminal is put back first, then the signal takes
// its course. These are faults of the thread that meets them.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Signals that would end the process in the middle of a write: ignored, so
// the write fails instead (EFBIG past the file size limit, EPIPE on a closed
// pipe) and ends as the runtime error it maps to.
constexpr int WriteSignals[] = {SIGXFSZ, SIGPIPE};

std::vector<std::string> Arguments;
void (*BreakRoutine)() = nullptr;
void (*FatalRoutine)() = nullptr;

// Set while a break signal's handler runs the end of the program: from then
// on only async-signal-safe routines may touch the terminal.
volatile sig_atomic_t InSignalHandler = 0;

// Set when the terminal was found gone while break requests were held off
// or waited: a break request no signal carries.
volatile sig_atomic_t TerminalGoneWaiting = 0;

void BlockBreakSignals() {
  const sigset_t signals = EndingSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void OnBreakSignal(int) {
  InSignalHandler = 1;
  RequestBreak();
}

// Async-signal-safe: the program's own last words (its files put back), the
// terminal as it was, then the signal's own default action (SA_RESETHAND has
// put it back), with its core file, if any, refused by DisableCoreDumps.
void OnFatalSignal(int signal) {
  // Once only, even if another fatal signal cuts in.
  void (*routine)() = FatalRoutine;
  FatalRoutine = nullptr;
  if (routine != nullptr) routine();
  RestoreTerminalForEnd();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void DisableCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Also covers a core handed to a program (core_pattern "|..."), which the
  // size limit does not stop.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void InstallFatalSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  // While the files are put back, no break nor another signal from outside
  // may start the end of the program over them.
  action.sa_mask = EndingSignals();
  for (const auto& signals : {std::span<const int>(FaultSignals), std::span<const int>(OutsideFatalSignals)}) {
    for (const int s : signals) {
      struct sigaction found {};
      sigaction(s, nullptr, &found);
      // As for the break signals: one ignored by whoever started us stays so.
      if (found.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
  }
  for (const int s : WriteSignals) signal(s, SIG_IGN);
}

}  // namespace

void StartPlatform(int argc, char** argv) {
  DisableCoreDumps();
  Arguments.assign(argv, argv + argc);
  InstallFatalSignalHandlers();
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  // While the program ends on one break, neither another break nor a stop,
  // continue or resize handler may cut in.
  for (const int s : BreakSignals) sigaddset(&action.sa_mask, s);
  for (const int s : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&action.sa_mask, s);
  for (const int s : BreakSignals) {
    struct sigaction found {};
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
  RestoreTerminalForEnd();
  _exit(255);
}

void EndProcess(int status) {
  if (InSignalHandler) {
    RestoreTerminalForEnd();
  } else {
    StopConsole();
    std::fflush(nullptr);
  }
  _exit(status & 0xFF);
}

void SetBreakHandler(void (*handler)()) { BreakRoutine = handler; }

void SetFatalSignalHandler(void (*handler)()) { FatalRoutine = handler; }

void TerminalGone() {
  // Break requests are held off or wait exactly while the break signals are
  // blocked (a break's own handler blocks them too).
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  if (sigismember(&blocked, SIGINT) == 1) {
    TerminalGoneWaiting = 1;
    return;
  }
  RequestBreak();
}

void HoldBreakRequests() { BlockBreakSignals(); }

void DeferBreakRequests() { BlockBreakSignals(); }

bool BreakRequestWaiting() {
  if (TerminalGoneWaiting) return true;
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  const sigset_t ending = EndingSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&ending, s) == 1 && sigismember(&waiting, s) == 1) return true;
  }
  return false;
}

void PassBreakRequests() {
  // A signal that came meanwhile is delivered as the mask opens.
  const sigset_t signals = EndingSignals();
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  if (TerminalGoneWaiting) RequestBreak();
}

// A POSIX process runs on the machine itself, never in a virtual-8086 host.
bool RunsUnderVirtualHost() { return false; }
