#include "cipher/fast_shuffle.h"

#include <array>
#include <cstring>

#include "cipher/generator_jump.h"
#include "cipher/shared_generator.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VAULTIX_SHUFFLE_VECTORS 1
#endif

bool ShuffleVectorsAllowed = true;

namespace {

/// Blocks below this size are shuffled by the direct procedure: there is too
/// little to gain from batches.
constexpr int SmallBlock = 64;

/// Draws made per batch of the vector path.
constexpr int BatchDraws = 1024;

/// Free positions left when the search switches from testing every draw to
/// the coarse filter (which only pays once few positions are free).
constexpr int DenseLimit = 64;

/// The rejection procedure itself on a local state: draws RandomBelow(n + 1)
/// until each of 1..n has been drawn, in order of first appearance. Returns
/// the state after the last draw.
uint32_t ShuffleDirect(uint32_t state, uint16_t n, uint16_t* table, uint8_t* taken) {
  const uint32_t bound = n + 1u;
  std::memset(taken + 1, 0, n);
  taken[0] = 1;  // 0 is always rejected
  for (int i = 1; i <= n; ++i) {
    uint32_t d;
    do {
      state = state * GeneratorMultiplier + 1u;
      d = static_cast<uint32_t>((uint64_t{state} * bound) >> 32);
    } while (taken[d]);
    table[i] = static_cast<uint16_t>(d);
    taken[d] = 1;
  }
  return state;
}

#if VAULTIX_SHUFFLE_VECTORS

/// Work areas of the vector path (about 90 KiB, kept between calls).
struct ShuffleScratch {
  alignas(32) uint32_t Draws[BatchDraws];
  alignas(32) uint32_t Candidates[BatchDraws + 8];  // + room for one unaligned store past the last
  uint64_t FreeBits[BatchDraws / 64];
  alignas(64) uint8_t Free[BlockCapacity + 64];  // 1 = position not drawn yet; 0 never is
  uint16_t FreeList[DenseLimit + 1];
  uint8_t FirstBucket[DenseLimit + 1], LastBucket[DenseLimit + 1];
};

ShuffleScratch Scratch;

/// The maps of 1..32 steps: lane j of vector k of a batch is 8k + j + 1 steps
/// past the batch's start state.
constexpr std::array<GeneratorJump, 32> LaneJumps = [] {
  std::array<GeneratorJump, 32> jumps{};
  for (int k = 0; k < 32; ++k) jumps[k] = JumpOf(k + 1);
  return jumps;
}();
constexpr GeneratorJump Jump32 = JumpOf(32);
constexpr GeneratorJump BatchJump = JumpOf(BatchDraws);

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

/// First state of the x-interval whose draws give `value`: ceil(value * 2^32 / bound).
uint64_t IntervalStart(uint32_t value, uint32_t bound) { return ((uint64_t{value} << 32) + bound - 1) / bound; }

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
    lanes.V[k] = _mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(multipliers))),
                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(increments)));
  }
  return lanes;
}

[[gnu::always_inline]] inline void StepLanes(StateLanes& lanes, __m256i multiplier, __m256i increment) {
  for (__m256i& v : lanes.V) v = _mm256_add_epi32(_mm256_mullo_epi32(v, multiplier), increment);
}

/// floor(state * bound / 2^32) of eight states: RandomBelow's value.
[[gnu::always_inline]] inline __m256i DrawsOf(__m256i states, __m256i bound) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(states, bound), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(states, 32), bound);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

/// The values of the BatchDraws draws that follow `state`.
void MakeDraws(uint32_t state, uint32_t bound, uint32_t* draws) {
  StateLanes lanes = LanesAfter(state);
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(Jump32.Multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(Jump32.Increment));
  const __m256i b = _mm256_set1_epi32(static_cast<int>(bound));
  for (int k = 0; k < BatchDraws; k += 32) {
    for (int v = 0; v < 4; ++v)
      _mm256_store_si256(reinterpret_cast<__m256i*>(draws + k + 8 * v), DrawsOf(lanes.V[v], b));
    StepLanes(lanes, multiplier, increment);
  }
}

/// Appends to `out` the states of the eight lanes whose top 8 bits name a
/// live bucket (bucket b is bit 31 - (b & 31) of live word b >> 5).
[[gnu::always_inline]] inline int KeepLive(__m256i states, __m256i live, uint32_t* out, int count) {
  const __m256i word = _mm256_permutevar8x32_epi32(live, _mm256_srli_epi32(states, 29));
  const __m256i hit = _mm256_sllv_epi32(word, _mm256_and_si256(_mm256_srli_epi32(states, 24), _mm256_set1_epi32(31)));
  const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
  const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(PackLanes[mask])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), _mm256_permutevar8x32_epi32(states, order));
  return count + __builtin_popcount(mask);
}

/// The states, in draw order, of those of the BatchDraws draws after `state`
/// that fall into a live bucket; returns how many.
int FilterDraws(uint32_t state, const uint32_t* liveWords, uint32_t* out) {
  StateLanes lanes = LanesAfter(state);
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(Jump32.Multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(Jump32.Increment));
  const __m256i live = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(liveWords));
  int count = 0;
  for (int k = 0; k < BatchDraws; k += 32) {
    for (int v = 0; v < 4; ++v) count = KeepLive(lanes.V[v], live, out, count);
    StepLanes(lanes, multiplier, increment);
  }
  return count;
}

#pragma GCC pop_options

/// One bit per draw of the batch: whether its position was free when the
/// batch began. Loads only, so the draws are tested side by side.
void MarkFreeDraws(const uint32_t* draws, const uint8_t* free, uint64_t* bits) {
  for (int w = 0; w < BatchDraws / 64; ++w) {
    const uint32_t* d = draws + 64 * w;
    uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    for (int k = 0; k < 64; k += 4) {
      b0 |= uint64_t{free[d[k]]} << k;
      b1 |= uint64_t{free[d[k + 1]]} << (k + 1);
      b2 |= uint64_t{free[d[k + 2]]} << (k + 2);
      b3 |= uint64_t{free[d[k + 3]]} << (k + 3);
    }
    bits[w] = b0 | b1 | b2 | b3;
  }
}

/// The live buckets of the positions still free; a position covers the
/// buckets its x-interval meets.
void MarkLiveBuckets(const ShuffleScratch& s, int listed, uint32_t* live) {
  std::memset(live, 0, 8 * sizeof(uint32_t));
  for (int i = 0; i < listed; ++i) {
    if (!s.Free[s.FreeList[i]]) continue;
    for (int b = s.FirstBucket[i]; b <= s.LastBucket[i]; ++b) live[b >> 5] |= 1u << (31 - (b & 31));
  }
}

/// The permutation of n >= SmallBlock positions from the stirred state x0;
/// returns the state after the last draw the rejection procedure makes.
uint32_t ShuffleVectors(uint32_t x0, uint16_t n, uint16_t* table) {
  ShuffleScratch& s = Scratch;
  const uint32_t bound = n + 1u;
  std::memset(s.Free, 1, bound);
  s.Free[0] = 0;
  int found = 0;
  uint32_t x = x0;

  // While many positions are free: every draw is tested, then the candidates
  // (free when the batch began) are taken in order; a repeat within the batch
  // finds its position already taken.
  while (n - found > DenseLimit) {
    MakeDraws(x, bound, s.Draws);
    MarkFreeDraws(s.Draws, s.Free, s.FreeBits);
    for (int w = 0; w < BatchDraws / 64; ++w) {
      uint64_t accepted = 0;
      for (uint64_t c = s.FreeBits[w]; c != 0; c &= c - 1) {
        const int k = __builtin_ctzll(c);
        const uint32_t d = s.Draws[64 * w + k];
        accepted |= uint64_t{s.Free[d]} << k;
        s.Free[d] = 0;
      }
      for (uint64_t a = accepted; a != 0; a &= a - 1) {
        const int k = __builtin_ctzll(a);
        table[++found] = static_cast<uint16_t>(s.Draws[64 * w + k]);
        if (found == n) return Apply(JumpOf(64 * w + k + 1), x);
      }
    }
    x = Apply(BatchJump, x);
  }

  // Few positions left: a draw is looked at only when its state lies in a
  // bucket (1/256 of the states) that still holds a free position's interval.
  int listed = 0;
  for (uint32_t v = 1; v <= n; ++v) {
    if (!s.Free[v]) continue;
    s.FreeList[listed] = static_cast<uint16_t>(v);
    s.FirstBucket[listed] = static_cast<uint8_t>(IntervalStart(v, bound) >> 24);
    s.LastBucket[listed] = static_cast<uint8_t>((IntervalStart(v + 1, bound) - 1) >> 24);
    ++listed;
  }
  alignas(32) uint32_t live[8];
  MarkLiveBuckets(s, listed, live);
  int nextMark = (n - found) / 2;
  for (;;) {
    const int count = FilterDraws(x, live, s.Candidates);
    for (int i = 0; i < count; ++i) {
      const uint32_t state = s.Candidates[i];
      const uint32_t d = static_cast<uint32_t>((uint64_t{state} * bound) >> 32);
      if (!s.Free[d]) continue;
      s.Free[d] = 0;
      table[++found] = static_cast<uint16_t>(d);
      if (found == n) return state;
    }
    // Buckets die as their positions are taken; marking them again at every
    // halving keeps the filter tight without redoing it per batch.
    if (n - found <= nextMark) {
      MarkLiveBuckets(s, listed, live);
      nextMark = (n - found) / 2;
    }
    x = Apply(BatchJump, x);
  }
}

#endif

/// Whether the vector path can run here.
bool VectorsAvailable() {
#if VAULTIX_SHUFFLE_VECTORS
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return available;
#else
  return false;
#endif
}

}  // namespace

void MakePermutationFast(uint16_t n, PermutationTable& table) {
  GeneratorSeed ^= SeedMix(GeneratorSeed);
  if (n == 0) return;
#if VAULTIX_SHUFFLE_VECTORS
  if (n >= SmallBlock && ShuffleVectorsAllowed && VectorsAvailable()) {
    GeneratorSeed = ShuffleVectors(GeneratorSeed, n, table.data());
    return;
  }
#endif
  static std::array<uint8_t, BlockCapacity + 1> taken;
  GeneratorSeed = ShuffleDirect(GeneratorSeed, n, table.data(), taken.data());
}
