#pragma once
// Test support: runs pieces of the program on the simulated console from a
// clean start, and catches the end of the program.

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/program_start.h"

/// Runs `body` until the program ends; the exit status, or -1 (and a test
/// failure) if it returned instead.
inline int RunUntilEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const SimulatedEnd& end) {
    return end.Status;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}
