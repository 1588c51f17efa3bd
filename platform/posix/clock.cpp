/*
 * Reads the local time of day and a monotonic millisecond count, and sleeps, with no state shared
 * between calls.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

TimeOfDay ReadTimeOfDay() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Microseconds become hundredths of a second, cut off: 129999 gives 12.
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 10000)};
}

int64_t ReadSteadyClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void PauseFor(int milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep rejects a nanosecond part of a full
  // second.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  // A signal cuts the wait short; the rest is waited for.
  while (nanosleep(&left, &left) != 0) {
  }
}
