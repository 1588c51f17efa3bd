// Test support for the end-to-end tests: runs a program under ptrace and
// sends it SIGINT the moment its first exclusive create (openat with O_CREAT
// and O_EXCL) returns with a new file, as a break request from outside may
// arrive just then; then lets it run on untraced, and ends as it ends.
// Usage: break_at_create PROGRAM ARGS...
// Exits with 77 when the system does not let a process be traced.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// Whether the system call that `entry` begins creates a new file exclusively.
bool CreatesExclusively(const __ptrace_syscall_info& entry) {
  constexpr unsigned long both = O_CREAT | O_EXCL;
  return entry.entry.nr == SYS_openat && (entry.entry.args[2] & both) == both;
}

/// Follows `child` from system call to system call until its first exclusive
/// create has returned a new file; sends SIGINT then, and lets it go.
void BreakAtCreate(pid_t child) {
  int status = 0;
  int pass = 0;  // a signal of the child's own, handed on to it
  bool creating = false;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, pass) != 0) return;
    pass = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      creating = CreatesExclusively(info);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && creating && info.exit.rval >= 0) {
      // Pending as the call returns: delivered the moment the program is
      // back in its own code, unless it holds such signals off.
      kill(child, SIGINT);
      ptrace(PTRACE_DETACH, child, nullptr, 0);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 2;
  if (WIFSTOPPED(status)) {
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    BreakAtCreate(child);
    while (waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
