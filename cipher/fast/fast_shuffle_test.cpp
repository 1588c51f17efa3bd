#include "cipher/fast/fast_shuffle.h"

#include <gtest/gtest.h>

#include <vector>

#include "cipher/fast/fast_pass_knobs.h"
#include "cipher/fast/generator_jump.h"
#include "cipher/fast/shared_search.h"
#include "cipher/fast/shuffle_engine.h"
#include "cipher/shared_generator.h"

namespace {

TEST(GeneratorJump, EqualsThatManySteps) {
  for (uint64_t steps : {0ull, 1ull, 2ull, 31ull, 1024ull, 226600ull, (1ull << 32) + 5}) {
    uint32_t state = 0x5174u;
    for (uint64_t k = 0; k < steps % (1ull << 32); ++k) state = state * GeneratorMultiplier + 1u;
    EXPECT_EQ(Apply(JumpOf(steps), 0x5174u), state) << steps;
  }
}

struct ShuffleCase {
  uint16_t Length;
  uint32_t Seed;
};

/// Runs both procedures from `seed`; the tables and the states left behind
/// must agree, and entries past the block must stay as they were.
void ExpectSameShuffle(uint16_t n, uint32_t seed) {
  PermutationTable plain, fast;
  plain.fill(0xBEEF);
  fast.fill(0xBEEF);
  GeneratorSeed = seed;
  MakePermutation(1, n, plain);
  const uint32_t plainState = GeneratorSeed;
  GeneratorSeed = seed;
  MakePermutationFast(n, fast);
  ASSERT_EQ(GeneratorSeed, plainState) << "n " << n << " seed " << seed;
  ASSERT_TRUE(plain == fast) << "n " << n << " seed " << seed;
}

// Sizes on both sides of the direct procedure's limit, of the switch to the
// filter and of a batch, the largest block, and the seed whose stir is 0.
TEST(MakePermutationFast, SameTableAndStateAsTheRejectionProcedure) {
  const uint16_t lengths[] = {0, 1, 2, 3, 63, 64, 65, 100, 127, 128, 129, 255, 256, 1000, 1023, 1024, 1025, 3418, 8405, 21474};
  const uint32_t seeds[] = {0, 1, 0x5174u, 0x9E3779B9u, 0xFFFFFFFFu, 2088216195u};
  for (bool vectors : {true, false}) {
    ShuffleVectorsAllowed = vectors;
    for (uint16_t n : lengths)
      for (uint32_t seed : seeds) ExpectSameShuffle(n, seed);
  }
  ShuffleVectorsAllowed = true;
}

// A long run of blocks as a pass makes them, each continuing from the state
// the last one left.
TEST(MakePermutationFast, FollowsThePlainProcedureOverManyBlocks) {
  uint32_t seed = 0x5701u;
  for (int block = 0; block < 400; ++block) {
    const auto n = static_cast<uint16_t>((seed >> 7) % 21475);
    ExpectSameShuffle(n, seed);
    if (HasFatalFailure()) return;
    seed = GeneratorSeed;
  }
}

// The search shared by a team gives the rejection procedure's table and
// state for every team size, on both sides of the length from which the team
// takes part, and over a run of blocks each starting where the last ended.
TEST(SearchShared, SameTableAndStateAsTheRejectionProcedure) {
  if (!ShuffleVectorsAvailable()) GTEST_SKIP() << "no 256-bit vector instructions: the team never searches";
  const uint16_t lengths[] = {100, 2047, 2048, 2049, 3418, 8405, 21474};
  SearchAlwaysShared = true;
  for (int helpers : {0, 1, 3, 7}) {
    SearchTeam* team = StartSearchTeam(helpers);
    for (bool vectors : {true, false}) {
      uint32_t seed = 0x5701u + static_cast<uint32_t>(helpers);
      for (int block = 0; block < 40; ++block) {
        const uint16_t n = block < 7 ? lengths[block] : static_cast<uint16_t>(2048 + (seed >> 7) % 19427);
        SCOPED_TRACE(testing::Message() << "helpers " << helpers << " n " << n << " seed " << seed << " vectors " << vectors);
        PermutationTable plain, shared;
        plain.fill(0xBEEF);
        shared.fill(0xBEEF);
        GeneratorSeed = seed;
        MakePermutation(1, n, plain);
        const uint32_t stirred = seed ^ SeedMix(seed);
        const uint32_t after = SearchShared(*team, stirred, n, shared.data(), vectors);
        ASSERT_EQ(after, GeneratorSeed);
        ASSERT_TRUE(plain == shared);
        seed = after;
      }
    }
    StopSearchTeam(team);
  }
  SearchAlwaysShared = false;
}

}  // namespace
