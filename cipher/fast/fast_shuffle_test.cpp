#include "cipher/fast/shuffle_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "cipher/fast/generator_jump.h"
#include "cipher/shared_generator.h"

namespace {

TEST(GeneratorJump, EqualsThatManySteps) {
  for (uint64_t steps : {0ull, 1ull, 2ull, 31ull, 1024ull, 226600ull, (1ull << 32) + 5}) {
    uint32_t state = 0x5174u;
    for (uint64_t k = 0; k < steps % (1ull << 32); ++k) state = state * GeneratorMultiplier + 1u;
    EXPECT_EQ(Apply(JumpOf(steps), 0x5174u), state) << steps;
  }
}

/// Runs both procedures from `seed`, the search with or without its vector
/// path; the tables and the states left behind must agree, and entries past
/// the block must stay as they were.
void ExpectSameShuffle(uint16_t n, uint32_t seed, bool vectors = true) {
  static ShuffleScratch* const scratch = NewShuffleScratch();
  PermutationTable plain, fast;
  plain.fill(0xBEEF);
  fast.fill(0xBEEF);
  GeneratorSeed = seed;
  MakePermutation(1, n, plain);
  const uint32_t plainState = GeneratorSeed;
  uint32_t fastState = seed;
  FindPermutation(fastState, n, fast.data(), *scratch, vectors);
  ASSERT_EQ(fastState, plainState) << "n " << n << " seed " << seed;
  ASSERT_TRUE(plain == fast) << "n " << n << " seed " << seed;
}

// Sizes on both sides of the batches' smallest block, of the switch to the
// filter and of a batch, the largest block, and the seed whose stir is 0.
TEST(FindPermutation, SameTableAndStateAsTheRejectionProcedure) {
  const uint16_t lengths[] = {0,   1,   2,   3,    63,   64,   65,   100,  127,  128,
                              129, 255, 256, 1000, 1023, 1024, 1025, 3418, 8405, 21474};
  const uint32_t seeds[] = {0, 1, 0x5174u, 0x9E3779B9u, 0xFFFFFFFFu, 2088216195u};
  for (bool vectors : {true, false})
    for (uint16_t n : lengths)
      for (uint32_t seed : seeds) ExpectSameShuffle(n, seed, vectors);
}

// A long run of blocks as a pass makes them, each continuing from the state
// the last one left.
TEST(FindPermutation, FollowsThePlainProcedureOverManyBlocks) {
  uint32_t seed = 0x5701u;
  for (int block = 0; block < 400; ++block) {
    const auto n = static_cast<uint16_t>((seed >> 7) % 21475);
    ExpectSameShuffle(n, seed);
    if (HasFatalFailure()) return;
    seed = GeneratorSeed;  // the plain procedure's end
  }
}

}  // namespace
