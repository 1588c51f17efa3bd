#pragma once
// How the fast pass's threads wait for each other: a short spin (the other
// side is usually about to deliver), then yielding, then short sleeps, so a
// thread with nothing to do gives its core away.

#include <chrono>
#include <thread>

/// Returns once `ready()` holds.
template <typename Ready>
void AwaitUntil(Ready ready) {
  for (int spin = 0; spin < 4000; ++spin) {
    if (ready()) return;
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  for (int round = 0; !ready(); ++round) {
    if (round < 200) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}
