#include "cipher/shared_generator.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

uint32_t Step(uint32_t seed) { return seed * 134775813u + 1u; }

struct DrawCase {
  uint32_t Seed;
  uint16_t Bound;
  uint16_t Value;
};

// The value is the high end of the stepped state scaled by the bound; a
// remainder of the low bits would give other values for every bound here.
TEST(RandomBelow, ScalesTheSteppedStateByTheBound) {
  const DrawCase cases[] = {
      {0x12345678u, 2, 1},         {0x12345678u, 10, 7},        {0x12345678u, 255, 202},
      {0x12345678u, 27000, 21447}, {0x12345678u, 65535, 52058}, {0xFFFFFFFFu, 10, 9},
      {0xFFFFFFFFu, 27000, 26152}, {0x9E3779B9u, 255, 71},      {0x9E3779B9u, 65535, 18336},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.Seed << " bound " << c.Bound);
    GeneratorSeed = c.Seed;
    EXPECT_EQ(RandomBelow(c.Bound), c.Value);
    EXPECT_EQ(GeneratorSeed, Step(c.Seed));
  }
}

TEST(RandomBelow, BoundsZeroAndOneGiveZeroAndStillStep) {
  for (uint16_t bound : {0, 1}) {
    for (uint32_t seed : {0u, 0x12345678u, 0xFFFFFFFFu}) {
      GeneratorSeed = seed;
      EXPECT_EQ(RandomBelow(bound), 0);
      EXPECT_EQ(GeneratorSeed, Step(seed));
    }
  }
}

TEST(RandomBelow, StaysBelowTheBoundAndReachesEveryValue) {
  GeneratorSeed = 1;
  int seen[7] = {};
  for (int k = 0; k < 700; ++k) {
    const uint16_t d = RandomBelow(7);
    ASSERT_LT(d, 7);
    ++seen[d];
  }
  for (int count : seen) EXPECT_GT(count, 0);
}

// The clock can tick between readings, so compare only against a pair of
// readings taken around the seeding that agree to the second.
TEST(SeedFromClock, PacksTheTimeOfDayIntoBothHalves) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const TimeOfDay before = ReadTimeOfDay();
    SeedFromClock();
    const TimeOfDay after = ReadTimeOfDay();
    if (before.Hours != after.Hours || before.Minutes != after.Minutes || before.Seconds != after.Seconds) continue;
    EXPECT_EQ(GeneratorSeed & 0xFFFFu, uint32_t(before.Hours * 256 + before.Minutes));
    EXPECT_EQ(GeneratorSeed >> 24, uint32_t(before.Seconds));
    const int hundredths = (GeneratorSeed >> 16) & 0xFF;
    EXPECT_GE(hundredths, before.Hundredths);
    EXPECT_LE(hundredths, after.Hundredths);
    return;
  }
  FAIL() << "the clock never held still for two readings";
}

}  // namespace
