/*
 * Holds the shared state that seeding from the clock overwrites and one-argument draws advance.
 */
#include "cipher/shared_generator.h"

#include "platform/clock.h"

uint32_t GeneratorSeed = 0;

void ResetSharedGenerator() { GeneratorSeed = 0; }

uint16_t RandomBelow(uint16_t n) { return RandomBelow(GeneratorSeed, n); }

void SeedFromClock() {
  const TimeOfDay now = ReadTimeOfDay();
  const uint32_t low = static_cast<uint32_t>(now.Hours * 256 + now.Minutes) & 0xFFFFu;
  const uint32_t high = static_cast<uint32_t>(now.Seconds * 256 + now.Hundredths) & 0xFFFFu;
  // At 01:02:03.04 the state becomes 0x03040102, seconds in the top byte.
  GeneratorSeed = (high << 16) | low;
}
