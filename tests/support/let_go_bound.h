#pragma once
// Test support for writers the run watches for: how long one may take to be
// let go.

#include <cstdio>

/// The longest, in milliseconds, a writer the run watches for may take to
/// be let go: half the time after which the system takes the run's lease
/// away by itself, so that a writer let go only then shows.
inline int LetGoBound() {
  int seconds = 45;
  if (FILE* found = std::fopen("/proc/sys/fs/lease-break-time", "r")) {
    if (std::fscanf(found, "%d", &seconds) != 1) seconds = 45;
    std::fclose(found);
  }
  return seconds * 500;
}
