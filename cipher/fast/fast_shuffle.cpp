/*
 * Tries a permutation made ahead first; otherwise stirs GeneratorSeed and searches in one scratch
 * that lives for the whole program and is never freed.
 */
#include "cipher/fast/fast_shuffle.h"

#include "cipher/fast/fast_pass_knobs.h"
#include "cipher/shared_generator.h"
#include "cipher/fast/shuffle_ahead.h"
#include "cipher/fast/shuffle_engine.h"

void MakePermutationFast(uint16_t n, PermutationTable& table) {
  if (TakePermutationAhead(n, table)) return;
  static ShuffleScratch* const scratch = NewShuffleScratch();
  GeneratorSeed ^= SeedMix(GeneratorSeed);
  GeneratorSeed = FindPermutation(GeneratorSeed, n, table.data(), *scratch, ShuffleVectorsAllowed);
}
