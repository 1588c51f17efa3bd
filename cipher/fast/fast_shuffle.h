#pragma once
// The block shuffle found many draws at a time. The draws of MakePermutation
// depend only on the generator state, never on which of them are accepted, so
// they can be made side by side and searched for each position's first
// appearance; the permutation is the order of those first appearances.

#include <cstdint>

#include "cipher/block_schedule.h"

/// Does exactly what MakePermutation(1, n, table) does: stirs GeneratorSeed,
/// fills table[1..n] with the same permutation and leaves GeneratorSeed at the
/// state after the last draw the rejection procedure makes. Entries beyond n
/// are not touched. Not safe to call from two threads at once.
void MakePermutationFast(uint16_t n, PermutationTable& table);
