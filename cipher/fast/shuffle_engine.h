#pragma once
// The search behind the fast shuffle, free of program-wide state so that
// several threads can run it: from a stirred generator state, the order in
// which the positions 1..n first appear among the draws RandomBelow(n + 1).

#include <cstdint>

#include "cipher/block_schedule.h"

/// Draws made per batch; the shared search's chunks are whole batches.
constexpr int BatchDraws = 1024;

/// Whether the processor has the 256-bit vector instructions the search uses.
bool ShuffleVectorsAvailable();

/// Free positions left when a search switches from testing every draw to
/// the coarse filter (which only pays once few positions are free).
constexpr int DenseLimit = 32;

/// The first generator state whose draw below `bound` gives `value`:
/// ceil(value * 2^32 / bound).
uint64_t IntervalStart(uint32_t value, uint32_t bound);

#if defined(__x86_64__)
/// Vector instructions only: the states, in draw order, of those of the
/// BatchDraws draws after `state` that fall into a live bucket (the state's
/// top 8 bits; bucket b is live when bit 31 - b % 32 of liveWords[b / 32] is
/// set); returns how many. `out` needs room for BatchDraws + 8.
int FilterBatch(uint32_t state, const uint32_t* liveWords, uint32_t* out);
#endif

/// A search's work areas; one per thread that searches.
struct ShuffleScratch;

ShuffleScratch* NewShuffleScratch();
void DeleteShuffleScratch(ShuffleScratch* scratch);

/// Fills table[1..n] as MakePermutation does after its stir, drawing from
/// `stirred`, and returns the state after the last draw the rejection
/// procedure makes (`stirred` itself for n = 0). Entries beyond n are not
/// touched. `vectors` allows the processor's 256-bit vector instructions.
uint32_t FindPermutation(uint32_t stirred, uint16_t n, uint16_t* table, ShuffleScratch& scratch, bool vectors);
