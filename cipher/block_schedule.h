#pragma once
// The blocks of a pass: a fixed schedule of block lengths, a shuffle of each
// block drawn from the shared generator, and the two block transforms that
// gather (encrypt) or scatter (decrypt) the bytes through the keystream.

#include <array>
#include <cstdint>

/// The schedule's start value, the same for every run and both directions.
constexpr int32_t BlockLengthStart = int32_t(0xD49FC73Bu);

/// The schedule's state; starts at BlockLengthStart, one advance per block.
extern int32_t BlockLengthState;

/// Advances the schedule and returns the next requested length, 0..21474.
uint16_t NextBlockLength();

/// The same step on a schedule state of the caller's own.
uint16_t NextBlockLength(int32_t& state);

/// One iteration of a pass's block loop: the schedule's request and the
/// block's length, the request cut to the bytes left. The iteration that
/// finds no bytes left is the loop's last; it still asks the schedule and
/// shuffles its empty block (a request of nothing before the end goes on).
struct PassBlock {
  uint16_t Requested = 0;
  uint16_t Length = 0;
  bool Last = false;
};

/// The next iteration of the block loop on a schedule state of the caller's
/// own, with `left` bytes of the pass not yet taken.
PassBlock NextPassBlock(int32_t& schedule, int64_t left);

/// Gives the schedule's state its start values: BlockLengthStart, an empty
/// permutation, no buffers (the pass takes them and gives them back).
void ResetBlockSchedule();

/// Puts the cipher state where a pass starts, from Digests: GeneratorSeed
/// := Seed, KeystreamState := Check XOR Seed, BlockLengthState :=
/// BlockLengthStart. Rc4 is keyed separately, with the password.
void StartPassState();

/// The stir of the generator state: x * 1103515245 + 12345, except that the
/// one result 80000000h becomes 0.
uint32_t SeedMix(uint32_t x);

/// Room of the block buffers and the permutation table; a block never
/// exceeds 21474 bytes.
constexpr int BlockCapacity = 27000;

/// Positions 1..BlockCapacity of a block (element 0 is unused).
using PermutationTable = std::array<uint16_t, BlockCapacity + 1>;

/// The permutation of the current block.
extern PermutationTable PermTable;

/// Stirs GeneratorSeed (also for an empty range, last < first), then fills
/// table[first..last] with each of first..last exactly once, drawn by
/// RandomBelow(last + 1) with rejection. Requires last <= BlockCapacity.
void MakePermutation(uint16_t first, uint16_t last, PermutationTable& table);

/// The same on a generator state and a work area of the caller's own:
/// taken[0..last] (overwritten) flags the positions a draw rejects.
void MakePermutation(uint32_t& generator, uint16_t first, uint16_t last, uint16_t* table, uint8_t* taken);

/// The pass's buffer of BlockCapacity bytes read; position i is element i-1.
extern uint8_t* InBuffer;

/// The pass's buffer of BlockCapacity bytes to write; position i is element i-1.
extern uint8_t* OutBuffer;

/// OutBuffer[i] := CipherByte(InBuffer[PermTable[i]]) for i = 1..n in order.
void EncryptBlock(uint16_t n);

/// OutBuffer[PermTable[i]] := CipherByte(InBuffer[i]) for i = 1..n in order;
/// undoes EncryptBlock from the same permutation and keystream.
void DecryptBlock(uint16_t n);
