#pragma once
// The search behind the fast shuffle, free of program-wide state so that
// several threads can run it: from a stirred generator state, the order in
// which the positions 1..n first appear among the draws RandomBelow(n + 1).

#include <cstdint>

#include "cipher/block_schedule.h"

/// Whether the processor has the 256-bit vector instructions the search uses.
bool ShuffleVectorsAvailable();

/// A search's work areas (about 36 KiB); one per thread that searches.
struct ShuffleScratch;

ShuffleScratch* NewShuffleScratch();
void DeleteShuffleScratch(ShuffleScratch* scratch);

/// MakePermutation(1, n) on the generator state `generator`: stirs it,
/// fills table[1..n] and leaves it after the last draw the rejection
/// procedure makes. Entries beyond n are not touched. `vectors` allows the
/// processor's 256-bit vector instructions, with which all but the smallest
/// blocks are searched in batches of draws.
void FindPermutation(uint32_t& generator, uint16_t n, uint16_t* table, ShuffleScratch& scratch, bool vectors);
