#include "cipher/block_schedule.h"

#include <algorithm>

#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"

int32_t BlockLengthState = BlockLengthStart;
PermutationTable PermTable{};
uint8_t* InBuffer = nullptr;
uint8_t* OutBuffer = nullptr;

namespace {

/// Which positions the permutation being drawn has taken; meaningful only
/// during one MakePermutation call.
std::array<uint8_t, BlockCapacity + 1> UsedFlags{};

}  // namespace

void ResetBlockSchedule() {
  BlockLengthState = BlockLengthStart;
  PermTable = PermutationTable{};
  InBuffer = OutBuffer = nullptr;
}

uint16_t NextBlockLength() { return NextBlockLength(BlockLengthState); }

uint16_t NextBlockLength(int32_t& state) {
  // StreamStep yields 0..2147483646, so the state stays in 1..2147483647.
  state = StreamStep(state) + 1;
  return static_cast<uint16_t>(state / 100000);
}

PassBlock NextPassBlock(int32_t& schedule, int64_t left) {
  PassBlock block;
  block.Requested = NextBlockLength(schedule);
  block.Length = static_cast<uint16_t>(std::min<int64_t>(block.Requested, left));
  block.Last = left == 0;
  return block;
}

void StartPassState() {
  GeneratorSeed = Digests.Seed;
  KeystreamState = static_cast<int32_t>(Digests.Check ^ Digests.Seed);
  BlockLengthState = BlockLengthStart;
}

uint32_t SeedMix(uint32_t x) {
  const uint32_t y = x * 1103515245u + 12345u;
  // The remainder of a signed division by -2^31 leaves every value but
  // -2^31 itself unchanged.
  return y == 0x80000000u ? 0 : y;
}

void MakePermutation(uint16_t first, uint16_t last, PermutationTable& table) {
  MakePermutation(GeneratorSeed, first, last, table.data(), UsedFlags.data());
}

void MakePermutation(uint32_t& generator, uint16_t first, uint16_t last, uint16_t* table, uint8_t* taken) {
  generator ^= SeedMix(generator);
  if (first > last) return;
  // Positions below first are rejected like taken ones: one test per draw.
  std::fill(taken, taken + first, uint8_t{1});
  std::fill(taken + first, taken + last + 1, uint8_t{0});
  const uint16_t bound = static_cast<uint16_t>(last + 1);
  uint32_t state = generator;
  for (int i = first; i <= last; ++i) {
    // Rejected draws advance the generator like accepted ones; this
    // rejection defines the permutation.
    uint16_t d;
    do {
      d = RandomBelow(state, bound);
    } while (taken[d]);
    table[i] = d;
    taken[d] = 1;
  }
  generator = state;
}

void EncryptBlock(uint16_t n) {
  for (int i = 1; i <= n; ++i) OutBuffer[i - 1] = CipherByte(InBuffer[PermTable[i] - 1]);
}

void DecryptBlock(uint16_t n) {
  for (int i = 1; i <= n; ++i) OutBuffer[PermTable[i] - 1] = CipherByte(InBuffer[i - 1]);
}
