#pragma once
// The time of day, as the machine's clock gives it, and a steady clock for
// measuring waits.

#include <cstdint>

struct TimeOfDay {
  int Hours = 0;       // 0..23
  int Minutes = 0;     // 0..59
  int Seconds = 0;     // 0..59
  int Hundredths = 0;  // 0..99
};

/// The local time of day now.
TimeOfDay ReadTimeOfDay();

/// Milliseconds since a fixed moment (the machine's start), on a clock that
/// only moves forward: setting the time of day does not move it, and it runs
/// on while the process is stopped, so a wait measured on it is the wait the
/// user sees.
int64_t ReadSteadyClock();

/// Waits `milliseconds` before it returns.
void PauseFor(int milliseconds);
