// The process on Windows: its arguments, its end, break requests, which are
// the console's Ctrl+C, Ctrl+Break, close, log-off and shut-down events, and
// the faults that end it at once (an exception no one handles).
#include <atomic>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/win32/break_paths.h"
#include "platform/win32/names.h"
#include "platform/win32/windows_api.h"

#include <shellapi.h>

namespace {

std::vector<std::string> Arguments;
void (*BreakRoutine)() = nullptr;
void (*FatalRoutine)() = nullptr;
std::atomic<bool> BreakHeld{false};
std::atomic<bool> BreakDeferred{false};
HANDLE BreakEvent = nullptr;

/// The arguments as the system keeps them, in wide characters, converted to
/// the names' code page like every name the user types.
void ReadArguments(char** argv) {
  Arguments.clear();
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (char** a = argv; a != nullptr && *a != nullptr; ++a) Arguments.emplace_back(*a);
    return;
  }
  for (int k = 0; k < count; ++k) Arguments.push_back(NarrowName(wide[k]));
  LocalFree(wide);
}

BOOL WINAPI OnControlEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && ConsoleTakesBreakKey(event)) return TRUE;
  SetEvent(BreakEvent);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Close, log-off and shut-down end the process as soon as this returns:
  // wait here while the program's thread ends it, at its next console call
  // or, while break requests are deferred, once the work that may not be cut
  // in two is done. The system waits for this some seconds (five for a
  // close), then ends the process itself.
  Sleep(INFINITE);
  return TRUE;
}

/// A fault of the program: the fatal routine runs once, then the fault takes
/// its course and ends the process.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS*) {
  void (*routine)() = FatalRoutine;
  FatalRoutine = nullptr;
  if (routine != nullptr) routine();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

HANDLE BreakRequestEvent() { return BreakEvent; }

void TakeUpBreakRequest() {
  if (BreakHeld.load() || BreakDeferred.load() || WaitForSingleObject(BreakEvent, 0) != WAIT_OBJECT_0) return;
  BreakHeld = true;
  if (BreakRoutine != nullptr) BreakRoutine();
  StopConsole();
  ExitProcess(255);
}

void StartPlatform(int, char** argv) {
  ReadArguments(argv);
  BreakEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
  SetUnhandledExceptionFilter(OnUnhandledFault);
  // A failing disk is reported to the program as an error code, never as a
  // message box that waits for someone to answer it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

int ArgumentCount() { return Arguments.empty() ? 0 : static_cast<int>(Arguments.size()) - 1; }

std::string Argument(int k) {
  if (k < 0 || k >= static_cast<int>(Arguments.size())) return {};
  return Arguments[static_cast<size_t>(k)];
}

void EndProcess(int status) {
  StopConsole();
  ExitProcess(static_cast<UINT>(status & 0xFF));
}

void SetBreakHandler(void (*handler)()) { BreakRoutine = handler; }

void SetFatalSignalHandler(void (*handler)()) { FatalRoutine = handler; }

void HoldBreakRequests() { BreakHeld = true; }

void DeferBreakRequests() {
  // A request that came before is taken up now, as it would have been at
  // the next console call: the work that is to come has not begun.
  TakeUpBreakRequest();
  BreakDeferred = true;
}

bool BreakRequestWaiting() { return WaitForSingleObject(BreakEvent, 0) == WAIT_OBJECT_0; }

void PassBreakRequests() {
  BreakDeferred = false;
  TakeUpBreakRequest();
}

// A Windows process never runs inside a virtual-8086 host.
bool RunsUnderVirtualHost() { return false; }
