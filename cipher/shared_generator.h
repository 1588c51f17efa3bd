#pragma once
// The one pseudo-random generator of the process: a 32-bit linear congruential
// generator whose state every user reads, seeds, saves and restores directly.
// The block shuffle draws from it, so its arithmetic is part of the file format.

#include <cstdint>

/// The generator's step: state := state * GeneratorMultiplier + 1 (mod 2^32).
/// Full period: the multiplier is 1 mod 4 and the increment odd.
constexpr uint32_t GeneratorMultiplier = 134775813u;

/// The generator's state; users seed it, and save and restore all 32 bits.
extern uint32_t GeneratorSeed;

/// Gives the generator its start value: a state of zero, before any seeding.
void ResetSharedGenerator();

/// Advances the state by one step and returns floor(state * n / 2^32), a value
/// in 0..n-1 (0 for n = 0 and n = 1, which still advance the state).
uint16_t RandomBelow(uint16_t n);

/// The same draw on a generator state of the caller's own. Inline: the
/// shuffle draws it in its innermost loop.
inline uint16_t RandomBelow(uint32_t& state, uint16_t n) {
  state = state * GeneratorMultiplier + 1u;
  // The value comes from the high end of the state, whose low bits are weak.
  return static_cast<uint16_t>((uint64_t{state} * n) >> 32);
}

/// Replaces the state with a value made from the time of day; draws nothing.
void SeedFromClock();
