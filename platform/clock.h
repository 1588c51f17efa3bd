#pragma once
// The time of day, as the machine's clock gives it.

struct TimeOfDay {
  int Hours = 0;       // 0..23
  int Minutes = 0;     // 0..59
  int Seconds = 0;     // 0..59
  int Hundredths = 0;  // 0..99
};

/// The local time of day now.
TimeOfDay ReadTimeOfDay();

/// Waits `milliseconds` before it returns.
void PauseFor(int milliseconds);
