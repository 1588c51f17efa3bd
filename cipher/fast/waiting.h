#pragma once
// How the fast pass's threads wait for each other: a short spin (the other
// side is usually about to deliver), then yielding, then short sleeps, so a
// thread with nothing to do gives its core away.

#include <atomic>
#include <chrono>
#include <thread>

/// One short pause of a spinning wait.
inline void Pause() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

/// Returns once `ready()` holds, never sleeping: for the waits inside one
/// block's shared search, which last microseconds. It yields now and then,
/// so a thread whose core is wanted by another lets it go.
template <typename Ready>
void SpinUntil(Ready ready) {
  for (int spin = 1; !ready(); ++spin) {
    Pause();
    if (spin % 1024 == 0) std::this_thread::yield();
  }
}

/// Returns once `ready()` holds.
template <typename Ready>
void AwaitUntil(Ready ready) {
  for (int spin = 0; spin < 4000; ++spin) {
    if (ready()) return;
    Pause();
  }
  for (int round = 0; !ready(); ++round) {
    if (round < 200) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

/// Sleeps until `value` may no longer hold `seen` (the caller looks again).
/// Where the system has no futex (Windows), the standard library's atomic
/// wait can miss a notify and sleep for ever: there it is a short sleep.
template <typename Value>
void SleepWhileSame(const std::atomic<Value>& value, Value seen) {
#if defined(_WIN32)
  (void)value;
  (void)seen;
  std::this_thread::sleep_for(std::chrono::microseconds(50));
#else
  value.wait(seen);
#endif
}

/// Returns once `waiting()` no longer holds: `spins` pauses first, then sleeps
/// while `value`, which the other side changes (and notifies) when it may
/// end the wait, stays as it was.
template <typename Value, typename Waiting>
void SpinThenSleep(const std::atomic<Value>& value, Waiting waiting, int spins) {
  for (int spin = 0; spin < spins; ++spin) {
    if (!waiting()) return;
    Pause();
  }
  for (Value seen = value.load(); waiting(); seen = value.load()) SleepWhileSame(value, seen);
}
