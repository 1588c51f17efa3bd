// The watch for writers: a read lease on the file, which the kernel refuses
// while any process has the file open for writing (a writable shared
// mapping included) and breaks when one opens it for writing or cuts it.
// The break is told by a signal of its own, whose handler gives the lease
// up at once, so the writer goes on instead of waiting for the kernel's
// break time (/proc/sys/fs/lease-break-time), and records that a writer came.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/linux/file_hook.h"
#include "platform/linux/native_errors.h"
#include "platform/linux/writer_watch.h"

namespace {

/// The handle whose file is watched, -1 for none.
volatile sig_atomic_t WatchedHandle = -1;

/// Whether the watched file's lease was broken: a writer came.
volatile sig_atomic_t WriterSeen = 0;

/// The signal a break is told by: a real-time signal that nothing else in
/// the program sends or waits for, so no break request, terminal signal or
/// stop shares its handler.
int LeaseBreakSignal() { return SIGRTMIN; }

/// Async-signal-safe: a writer breaks the lease; it is given up at once.
/// Only the system tells of a break (with POLL_MSG): another process may
/// queue the same signal, even with the handle's number for its value, and
/// must neither end the watch nor pass for a writer.
void OnLeaseBreak(int, siginfo_t* info, void*) {
  const int handle = WatchedHandle;
  if (handle < 0 || info->si_code != POLL_MSG || info->si_fd != handle) return;
  const int saved = errno;
  fcntl(handle, F_SETLEASE, F_UNLCK);
  WriterSeen = 1;
  errno = saved;
}

/// Installs OnLeaseBreak, once. An interrupted call of the program's goes on
/// where the system can restart it.
void HandleLeaseBreaks() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_sigaction = OnLeaseBreak;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  installed = sigaction(LeaseBreakSignal(), &action, nullptr) == 0;
}

/// Whether a writer came, with `lease` what the file's lease was found to
/// be: the handler said so, or the lease is no longer held (a break the
/// handler has not yet seen has already marked it).
bool CameBy(int lease) { return WriterSeen != 0 || lease != F_RDLCK; }

}  // namespace

int WatchForWriters(int handle) {
  if (const int trapped = FileOperationBegins("WatchForWriters")) return trapped;
  HandleLeaseBreaks();
  WatchedHandle = handle;
  WriterSeen = 0;
  if (fcntl(handle, F_SETSIG, LeaseBreakSignal()) != 0 || fcntl(handle, F_SETLEASE, F_RDLCK) != 0) {
    const int native = errno;
    WatchedHandle = -1;
    // A lease is refused with EAGAIN while the file is open for writing; any
    // other refusal (no leases on this file system, not the file's owner and
    // no CAP_LEASE) means no lease can be had.
    return native == EAGAIN ? FileInUseError : CannotWatchError;
  }
  // The break is told to this thread, the one that asks about it: its signal
  // is handled before any call this thread makes after the break returns.
  f_owner_ex owner{F_OWNER_TID, gettid()};
  fcntl(handle, F_SETOWN_EX, &owner);
  return 0;
}

int WriterCame(int handle, bool& came) {
  if (const int trapped = FileOperationBegins("WriterCame")) return trapped;
  came = false;
  if (handle != WatchedHandle) return 0;
  const int lease = fcntl(handle, F_GETLEASE);
  if (lease < 0) return NativeErrorNumber(errno);
  came = CameBy(lease);
  return 0;
}

int StopWatchingForWriters(int handle, bool& came) {
  if (const int trapped = FileOperationBegins("StopWatchingForWriters")) return trapped;
  came = false;
  if (handle != WatchedHandle) return 0;
  const int lease = fcntl(handle, F_GETLEASE);
  if (lease < 0) return NativeErrorNumber(errno);
  // A writer who breaks the lease after the look above and before it is
  // given up here is told of by the time this call returns; one the handler
  // let go already left no lease to give up.
  if (fcntl(handle, F_SETLEASE, F_UNLCK) != 0 && errno != EAGAIN) return NativeErrorNumber(errno);
  came = CameBy(lease);
  WatchedHandle = -1;
  return 0;
}

void ForgetWatchOf(int handle) {
  if (handle == WatchedHandle) WatchedHandle = -1;
}
