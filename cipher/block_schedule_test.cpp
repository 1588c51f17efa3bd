#include "cipher/block_schedule.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/support/pass_fixture.h"

namespace {

TEST(NextBlockLength, ScheduleFromTheStartValue) {
  BlockLengthState = BlockLengthStart;
  EXPECT_EQ(BlockLengthStart, -727726277);
  // The second block is always empty, so any file over 3418 bytes meets
  // the empty-block path.
  for (uint16_t length : {3418, 0, 8405, 1199, 1881, 13400, 7492, 20915}) EXPECT_EQ(NextBlockLength(), length);
}

TEST(NextBlockLength, StaysWithinTheBufferRoom) {
  BlockLengthState = BlockLengthStart;
  for (int k = 0; k < 100000; ++k) {
    const uint16_t length = NextBlockLength();
    ASSERT_GE(BlockLengthState, 1);
    ASSERT_LE(length, 21474);
    ASSERT_EQ(length, BlockLengthState / 100000);
  }
}

TEST(SeedMix, OnlyOneResultIsFoldedToZero) {
  EXPECT_EQ(SeedMix(2088216195u), 0u);  // x * 1103515245 + 12345 = 80000000h
  EXPECT_EQ(SeedMix(0), 12345u);
  EXPECT_EQ(SeedMix(1), 1103527590u);
  EXPECT_EQ(SeedMix(0xFFFFFFFFu), 3191464396u);
}

TEST(MakePermutation, EmptyBlockStillStirsTheGenerator) {
  PermTable.fill(7);
  for (uint32_t seed : {0u, 0x5174u, 0xFFFFFFFFu}) {
    GeneratorSeed = seed;
    MakePermutation(1, 0, PermTable);
    EXPECT_EQ(GeneratorSeed, seed ^ SeedMix(seed));
  }
  // The stir leaves the one state alone whose mix is 0.
  GeneratorSeed = 2088216195u;
  MakePermutation(1, 0, PermTable);
  EXPECT_EQ(GeneratorSeed, 2088216195u);
  for (uint16_t entry : PermTable) ASSERT_EQ(entry, 7);
}

struct PermutationCase {
  uint16_t First, Last;
  uint32_t Seed;
};

// Each position of the range exactly once, and the state left behind is the
// stirred state stepped once for every draw: replaying the draws from the
// stirred state, the last one accepted is the last one made.
TEST(MakePermutation, PlacesEachPositionOnceAndLeavesTheStateOfItsDraws) {
  const PermutationCase cases[] = {{1, 1, 0},          {1, 1, 0x9E3779B9u}, {1, 2, 0x5701u},
                                   {1, 3418, 0x5174u}, {1, 21474, 0},       {5, 9, 0x12345678u}};
  for (const PermutationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.First << ".." << c.Last << " seed " << c.Seed);
    PermTable.fill(0);
    GeneratorSeed = c.Seed;
    MakePermutation(c.First, c.Last, PermTable);
    const uint32_t left = GeneratorSeed;

    std::set<uint16_t> placed(PermTable.begin() + c.First, PermTable.begin() + c.Last + 1);
    EXPECT_EQ(placed.size(), size_t(c.Last - c.First + 1));
    EXPECT_EQ(*placed.begin(), c.First);
    EXPECT_EQ(*placed.rbegin(), c.Last);

    GeneratorSeed = c.Seed ^ SeedMix(c.Seed);
    std::set<uint16_t> taken;
    long draws = 0;
    for (int i = c.First; i <= c.Last; ++i) {
      uint16_t d;
      do {
        d = RandomBelow(c.Last + 1);
        ++draws;
      } while (d < c.First || taken.count(d));
      taken.insert(d);
      ASSERT_EQ(PermTable[i], d) << "position " << i;
    }
    EXPECT_EQ(GeneratorSeed, left) << draws << " draws replayed";
    EXPECT_EQ(PermTable[c.First - 1], 0);
    if (c.Last < BlockCapacity) {
      EXPECT_EQ(PermTable[c.Last + 1], 0);
    }
  }
}

class BlockTransform : public testing::Test {
 protected:
  void SetUp() override {
    InBuffer = In.data();
    OutBuffer = Out.data();
  }
  void TearDown() override { InBuffer = OutBuffer = nullptr; }

  /// Runs `transform` over `input` from the keystream state saved in
  /// `KeystreamStart`/`Rc4Start`; bytes of OutBuffer past the block stay 0xEE.
  std::vector<uint8_t> Run(void (*transform)(uint16_t), const std::vector<uint8_t>& input) {
    KeystreamState = KeystreamStart;
    Rc4 = Rc4Start;
    std::copy(input.begin(), input.end(), In.begin());
    Out.fill(0xEE);
    transform(uint16_t(input.size()));
    for (size_t k = input.size(); k < Out.size(); ++k) EXPECT_EQ(Out[k], 0xEE) << "past the block at " << k;
    return {Out.begin(), Out.begin() + input.size()};
  }

  std::array<uint8_t, BlockCapacity> In{}, Out{};
  int32_t KeystreamStart = 0;
  Rc4State Rc4Start{};
};

// Lengths of the schedule, the largest block, and short final blocks.
TEST_F(BlockTransform, DecryptGivesTheBlockBackAndTheShuffleActsOnThePlaintext) {
  for (uint16_t n : {1, 2, 7, 1199, 1697, 3418, 8405, 13400, 21474}) {
    SCOPED_TRACE(n);
    StartPass("58");
    MakePermutation(1, n, PermTable);
    KeystreamStart = KeystreamState;
    Rc4Start = Rc4;
    std::vector<uint8_t> plain(n), zeros(n);
    for (int k = 0; k < n; ++k) plain[k] = uint8_t(k * 7 + k / 256);

    const std::vector<uint8_t> cipher = Run(EncryptBlock, plain);
    EXPECT_EQ(Run(DecryptBlock, cipher), plain);

    // With the keystream cancelled out, ciphertext position i carries
    // plaintext position PermTable[i], and decryption scatters it back there.
    const std::vector<uint8_t> keystream = Run(EncryptBlock, zeros);
    const std::vector<uint8_t> scattered = Run(DecryptBlock, zeros);
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(cipher[i - 1] ^ keystream[i - 1], plain[PermTable[i] - 1]) << "position " << i;
      ASSERT_EQ(scattered[PermTable[i] - 1], keystream[i - 1]) << "position " << i;
    }
  }
}

}  // namespace
