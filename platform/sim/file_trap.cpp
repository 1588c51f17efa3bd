// The test platform's file trap: the hook every file service calls as it
// begins (platform/linux/file_hook.h), with the controls of
// platform/sim/file_trap.h behind it.

#include "platform/sim/file_trap.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/linux/file_hook.h"

const char* TrapOperation = nullptr;
int TrapCountdown = 0;
int TrapRelayPipe = -1;
int TrapRelayStride = 1;
std::string* TrapJournal = nullptr;
int TrapFailure = 0;
void (*TrapAction)(const char* operation) = nullptr;

/// Hands the run on to a copy of the process and dies as `operation`
/// begins; the copy goes on with it once the test has looked at the disk.
static void Relay(const char* operation) {
  static int transfers = 0;  // reads and writes seen so far
  const bool transfer = std::strcmp(operation, "ReadFile") == 0 || std::strcmp(operation, "WriteFile") == 0;
  if (transfer && ++transfers % TrapRelayStride != 0) return;
  if (fork() != 0) raise(SIGKILL);  // also when no copy could be made: the test sees the run end
  char go = 0;
  if (read(TrapRelayPipe, &go, 1) != 1) _exit(1);
}

int FileOperationBegins(const char* operation) {
  if (TrapJournal != nullptr) *TrapJournal += std::string(operation) + "\n";
  if (TrapAction != nullptr) TrapAction(operation);
  if (TrapRelayPipe >= 0) Relay(operation);
  if (TrapCountdown <= 0) return 0;
  if (TrapOperation != nullptr && std::strcmp(TrapOperation, operation) != 0) return 0;
  if (--TrapCountdown != 0) return 0;
  if (TrapFailure != 0) return TrapFailure;
  raise(SIGKILL);
  return 0;
}
