#pragma once
// The pass's permutations found ahead of their use, on a thread of their
// own. A block's permutation depends only on the generator state the block
// starts from and on its length; the lengths come from the fixed schedule,
// and every block but the last of a file is as long as the schedule asks.
// So the search can run ahead of the pass, one block after the other.

#include <cstdint>

#include "cipher/block_schedule.h"

/// Starts finding the pass's permutations ahead, from GeneratorSeed and
/// BlockLengthState as the pass starts them, taking every block to be as
/// long as the schedule asks: on a thread of its own, with `searchers - 1`
/// more threads sharing each block's search. A run still going is stopped
/// first.
void StartShuffleAhead(int searchers);

/// When the permutation of a block of `n` positions from the current
/// GeneratorSeed has been found ahead: fills table[1..n], leaves GeneratorSeed
/// as MakePermutation(1, n, table) would and returns true. Otherwise returns
/// false and the caller finds it itself; from a block found for another
/// length or state on, nothing found ahead is used any more.
bool TakePermutationAhead(uint16_t n, PermutationTable& table);

/// Stops finding ahead.
void StopShuffleAhead();
