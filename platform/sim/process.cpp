// The simulated process: a scripted argument list, a break routine that a
// test triggers, and an end of the process that a test can catch.
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/sim/sim.h"

namespace {

std::vector<std::string> Arguments;
void (*BreakRoutine)() = nullptr;
bool VirtualHost = false;
bool BreakDeferred = false;
bool BreakWaiting = false;

}  // namespace

void StartPlatform(int argc, char** argv) { Arguments.assign(argv, argv + argc); }

int ArgumentCount() { return Arguments.empty() ? 0 : static_cast<int>(Arguments.size()) - 1; }

std::string Argument(int k) {
  if (k < 0 || k >= static_cast<int>(Arguments.size())) return {};
  return Arguments[static_cast<size_t>(k)];
}

void EndProcess(int status) {
  StopConsole();
  throw SimulatedEnd{status & 0xFF};
}

void SetBreakHandler(void (*handler)()) { BreakRoutine = handler; }

// A simulated process gets no signals.
void SetFatalSignalHandler(void (*)()) {}

// A simulated break comes only when a test asks for one.
void HoldBreakRequests() {}

bool RunsUnderVirtualHost() { return VirtualHost; }

void SimSetVirtualHost(bool present) { VirtualHost = present; }

void DeferBreakRequests() { BreakDeferred = true; }

bool BreakRequestWaiting() { return BreakWaiting; }

void PassBreakRequests() {
  BreakDeferred = false;
  if (std::exchange(BreakWaiting, false)) SimRequestBreak();
}

void SimRequestBreak() {
  if (BreakDeferred) {
    BreakWaiting = true;
    return;
  }
  if (BreakRoutine != nullptr) BreakRoutine();
  EndProcess(255);  // the routine must end the process; end it if it did not
}

void SimResetProcess() {
  Arguments.clear();
  BreakRoutine = nullptr;
  VirtualHost = false;
  BreakDeferred = BreakWaiting = false;
}

void SimReset() {
  SimResetConsole();
  SimResetProcess();
}

void SimSetArguments(std::vector<std::string> args) { Arguments = std::move(args); }
