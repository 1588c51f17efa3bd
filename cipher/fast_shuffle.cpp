/*
 * Takes a block's permutation found ahead or else searches for it here, moving GeneratorSeed on
 * equally.
 */
#include "cipher/fast_shuffle.h"

#include "cipher/shared_generator.h"
#include "cipher/shuffle_ahead.h"
#include "cipher/shuffle_engine.h"

bool ShuffleVectorsAllowed = true;

void MakePermutationFast(uint16_t n, PermutationTable& table) {
  if (TakePermutationAhead(n, table)) return;
  static ShuffleScratch* const scratch = NewShuffleScratch();
  // A refused take leaves GeneratorSeed untouched, so the block is still stirred exactly once.
  GeneratorSeed ^= SeedMix(GeneratorSeed);
  GeneratorSeed = FindPermutation(GeneratorSeed, n, table.data(), *scratch, ShuffleVectorsAllowed);
}
