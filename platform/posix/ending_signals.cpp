// The signals that end the program from outside, and the helper threads
// that never take them: a signal sent to the process runs its routine on a
// thread that does not block it, so with every helper thread blocking them
// a break or an outside end always reaches the program's own thread, where
// break requests are held off and deferred.
#include <signal.h>

#include <utility>

#include "platform/posix/signal_paths.h"
#include "platform/process.h"

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : BreakSignals) sigaddset(&signals, s);
  for (const int s : OutsideFatalSignals) sigaddset(&signals, s);
  return signals;
}

std::thread StartHelperThread(std::function<void()> routine) {
  // A new thread begins with its starter's mask: block them here for the
  // start, and put the starter's own mask back whatever the start does.
  const sigset_t ending = EndingSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  struct PutBack {
    const sigset_t& Mask;
    ~PutBack() { pthread_sigmask(SIG_SETMASK, &Mask, nullptr); }
  } putBack{before};
  return std::thread(std::move(routine));
}
