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
  GeneratorSeed ^= SeedMix(GeneratorSeed);
  if (first > last) return;
  std::fill(UsedFlags.begin() + first, UsedFlags.begin() + last + 1, uint8_t{0});
  const uint16_t bound = static_cast<uint16_t>(last + 1);
  for (int i = first; i <= last; ++i) {
    // Rejected draws (below first, or taken) advance the generator like
    // accepted ones; this rejection defines the permutation.
    uint16_t d;
    do {
      d = RandomBelow(bound);
    } while (d < first || UsedFlags[d]);
    table[i] = d;
    UsedFlags[d] = 1;
  }
}

void EncryptBlock(uint16_t n) {
  for (int i = 1; i <= n; ++i) OutBuffer[i - 1] = CipherByte(InBuffer[PermTable[i] - 1]);
}

void DecryptBlock(uint16_t n) {
  for (int i = 1; i <= n; ++i) OutBuffer[PermTable[i] - 1] = CipherByte(InBuffer[i - 1]);
}
