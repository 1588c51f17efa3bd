#pragma once
// Jumps of the shared generator's step: k steps of x := x * GeneratorMultiplier
// + 1 are one affine map x := x * A + C (mod 2^32), so any state of the sequence can
// be reached without walking there, and many draws can be made side by side.

#include <cstdint>

#include "cipher/shared_generator.h"

/// k steps of the generator as one affine map.
struct GeneratorJump {
  uint32_t Multiplier = 1;
  uint32_t Increment = 0;
};

/// The map of `steps` generator steps (0 steps is the identity).
constexpr GeneratorJump JumpOf(uint64_t steps) {
  GeneratorJump result;
  GeneratorJump power{GeneratorMultiplier, 1};
  // Square-and-multiply; powers of one map commute, so the order of
  // composition does not matter.
  while (steps != 0) {
    if (steps & 1)
      result = {result.Multiplier * power.Multiplier, result.Increment * power.Multiplier + power.Increment};
    power = {power.Multiplier * power.Multiplier, power.Increment * power.Multiplier + power.Increment};
    steps >>= 1;
  }
  return result;
}

/// The state `jump` leads to from `state`.
constexpr uint32_t Apply(GeneratorJump jump, uint32_t state) { return state * jump.Multiplier + jump.Increment; }
