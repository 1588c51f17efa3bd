#pragma once
// The shuffle search's 256-bit vector steps (for the search's own files
// only): 32 generator states side by side, the draws they give, and the
// coarse filter that keeps only the states lying in live buckets. Callers
// check that the processor has the instructions before they use any of it.

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "cipher/fast/generator_jump.h"

namespace shuffle_vectors {

/// The maps of 1..32 steps: lane j of vector k of a batch is 8k + j + 1 steps
/// past the batch's start state.
constexpr std::array<GeneratorJump, 32> LaneJumps = [] {
  std::array<GeneratorJump, 32> jumps{};
  for (int k = 0; k < 32; ++k) jumps[k] = JumpOf(k + 1);
  return jumps;
}();
constexpr GeneratorJump Jump32 = JumpOf(32);

/// For each 8-bit mask, the lanes whose bit is set, packed to the front.
constexpr std::array<uint64_t, 256> PackLanes = [] {
  std::array<uint64_t, 256> table{};
  for (int mask = 0; mask < 256; ++mask) {
    int count = 0;
    for (int lane = 0; lane < 8; ++lane)
      if (mask >> lane & 1) table[mask] |= uint64_t(lane) << (8 * count++);
  }
  return table;
}();

/// The live buckets of a filter: bucket b (0..255) is bit 31 - (b & 31) of
/// word b >> 5.
inline void MarkBucket(uint32_t* live, int bucket) { live[bucket >> 5] |= 1u << (31 - (bucket & 31)); }

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")

/// 32 consecutive generator states, four vectors of eight.
struct StateLanes {
  __m256i V[4];
};

[[gnu::always_inline]] inline StateLanes LanesAfter(uint32_t state) {
  StateLanes lanes;
  const __m256i x = _mm256_set1_epi32(static_cast<int>(state));
  for (int k = 0; k < 4; ++k) {
    alignas(32) uint32_t multipliers[8], increments[8];
    for (int j = 0; j < 8; ++j) {
      multipliers[j] = LaneJumps[8 * k + j].Multiplier;
      increments[j] = LaneJumps[8 * k + j].Increment;
    }
    lanes.V[k] =
        _mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(multipliers))),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(increments)));
  }
  return lanes;
}

/// Moves all 32 lanes on by 32 steps.
[[gnu::always_inline]] inline void StepLanes(StateLanes& lanes) {
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(Jump32.Multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(Jump32.Increment));
  for (__m256i& v : lanes.V) v = _mm256_add_epi32(_mm256_mullo_epi32(v, multiplier), increment);
}

/// floor(state * bound / 2^32) of eight states: RandomBelow's value.
[[gnu::always_inline]] inline __m256i DrawsOf(__m256i states, __m256i bound) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(states, bound), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(states, 32), bound);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

/// A coarse filter over the states from Low on: bucket (x - Low) >> Shift,
/// which must stay below 256 for every state of interest; states past the
/// last bucket never pass.
struct BucketFilter {
  __m256i Live;
  __m256i Low;
  __m128i Shift;
};

[[gnu::always_inline]] inline BucketFilter MakeFilter(const uint32_t* liveWords, uint32_t low, int shift) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(liveWords)), _mm256_set1_epi32(static_cast<int>(low)),
          _mm_cvtsi32_si128(shift)};
}

/// The lanes of `states` that lie in a live bucket, as a mask of 8 bits.
[[gnu::always_inline]] inline unsigned LiveLanes(__m256i states, const BucketFilter& filter) {
  const __m256i bucket = _mm256_srl_epi32(_mm256_sub_epi32(states, filter.Low), filter.Shift);
  const __m256i word = _mm256_permutevar8x32_epi32(filter.Live, _mm256_srli_epi32(bucket, 5));
  // Bits 5-7 chose the word; keeping every other bit makes a bucket number
  // of 256 or more shift the word out entirely.
  const __m256i count = _mm256_and_si256(bucket, _mm256_set1_epi32(static_cast<int>(0xFFFFFF1Fu)));
  const __m256i hit = _mm256_sllv_epi32(word, count);
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
}

/// Stores the lanes of `values` named by `mask` at out[count...], packed;
/// returns the new count. Writes a whole vector, so `out` needs 8 entries of
/// room past the count.
[[gnu::always_inline]] inline int PackStore(__m256i values, unsigned mask, uint32_t* out, int count) {
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(PackLanes[mask])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), _mm256_permutevar8x32_epi32(values, order));
  return count + __builtin_popcount(mask);
}

#pragma GCC pop_options

}  // namespace shuffle_vectors

#endif
