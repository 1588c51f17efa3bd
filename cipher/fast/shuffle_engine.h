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

/// Fills table[1..n] as MakePermutation does after its stir, drawing from
/// `stirred`, and returns the state after the last draw the rejection
/// procedure makes (`stirred` itself for n = 0). Entries beyond n are not
/// touched. `vectors` allows the processor's 256-bit vector instructions.
uint32_t FindPermutation(uint32_t stirred, uint16_t n, uint16_t* table, ShuffleScratch& scratch, bool vectors);
