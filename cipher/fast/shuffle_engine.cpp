#include "cipher/fast/shuffle_engine.h"

#include <array>
#include <cstring>

#include "cipher/fast/generator_jump.h"

#include "cipher/fast/shuffle_vectors.h"

#if defined(__x86_64__)
#define VAULTIX_SHUFFLE_VECTORS 1
#endif

namespace {

/// Draws made per batch.
constexpr int BatchDraws = 1024;

/// Free positions left when a search switches from testing every draw to
/// the coarse filter (which only pays once few positions are free).
constexpr int DenseLimit = 32;

/// The first generator state whose draw below `bound` gives `value`:
/// ceil(value * 2^32 / bound).
uint64_t IntervalStart(uint32_t value, uint32_t bound) { return ((uint64_t{value} << 32) + bound - 1) / bound; }

/// Blocks below this size are shuffled by MakePermutation's own draws: there
/// is too little to gain from batches.
constexpr int SmallBlock = 64;

}  // namespace

/// Work areas of a shuffle (about 90 KiB, kept between calls).
struct ShuffleScratch {
  alignas(32) uint32_t Draws[BatchDraws];
  alignas(32) uint32_t Candidates[BatchDraws + 8];  // + room for one unaligned store past the last
  uint64_t FreeBits[BatchDraws / 64];
  alignas(64) uint8_t Free[BlockCapacity + 64];  // 1 = position not drawn yet; 0 never is
  uint16_t FreeList[DenseLimit + 1];
  uint8_t FirstBucket[DenseLimit + 1], LastBucket[DenseLimit + 1];
};

namespace {

#if VAULTIX_SHUFFLE_VECTORS

using namespace shuffle_vectors;

constexpr GeneratorJump BatchJump = JumpOf(BatchDraws);

/// One bit per draw of a batch (bit k of bits[k / 64]): whether free[draw]
/// is non-zero. Loads only, so the draws are tested side by side.
void MarkFreeDraws(const uint32_t* draws, const uint8_t* free, uint64_t* bits) {
  for (int w = 0; w < BatchDraws / 64; ++w) {
    uint64_t word = 0;
    for (int g = 0; g < 8; ++g) {
      const uint32_t* d = draws + 64 * w + 8 * g;
      // Shifts by constants: a shift by a count held in a register costs more.
      const unsigned low = free[d[0]] | free[d[1]] << 1 | free[d[2]] << 2 | free[d[3]] << 3;
      const unsigned high = free[d[4]] | free[d[5]] << 1 | free[d[6]] << 2 | free[d[7]] << 3;
      word |= uint64_t{low | high << 4} << (8 * g);
    }
    bits[w] = word;
  }
}

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")

/// The values of the BatchDraws draws that follow `state`.
void MakeDrawsVector(uint32_t state, uint32_t bound, uint32_t* draws) {
  StateLanes lanes = LanesAfter(state);
  const __m256i b = _mm256_set1_epi32(static_cast<int>(bound));
  for (int k = 0; k < BatchDraws; k += 32) {
    for (int v = 0; v < 4; ++v)
      _mm256_store_si256(reinterpret_cast<__m256i*>(draws + k + 8 * v), DrawsOf(lanes.V[v], b));
    StepLanes(lanes);
  }
}

/// The states, in draw order, of those of the BatchDraws draws after `state`
/// that fall into a live bucket (bucket = the state's top 8 bits); returns
/// how many.
int FilterBatchVector(uint32_t state, const uint32_t* liveWords, uint32_t* out) {
  StateLanes lanes = LanesAfter(state);
  const BucketFilter filter = MakeFilter(liveWords, 0, 24);
  int count = 0;
  for (int k = 0; k < BatchDraws; k += 32) {
    for (const __m256i& v : lanes.V) count = PackStore(v, LiveLanes(v, filter), out, count);
    StepLanes(lanes);
  }
  return count;
}

/// The positions 1..n still free (DenseLimit at most, by now) into
/// s.FreeList, in order; returns how many. 32 flags per compare: a scan byte
/// by byte costs more than the filtered search it prepares.
int ListFree(ShuffleScratch& s, uint16_t n) {
  int listed = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t v = 0; v <= n; v += 32) {
    const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.Free + v));
    // Flags past n are left from longer blocks; the list stops before them.
    for (auto free = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, zero))); free != 0;
         free &= free - 1) {
      const uint32_t p = v + static_cast<uint32_t>(__builtin_ctz(free));
      if (p > n) return listed;
      s.FreeList[listed++] = static_cast<uint16_t>(p);
    }
  }
  return listed;
}

/// The draws of a batch whose bit is set in `bits` (MarkFreeDraws), each as
/// its value with its place in the batch above it (value | place << 16), in
/// draw order, into `out`; returns how many. Eight draws per pack, with no
/// branch on the bits within a word: a loop over the set bits mispredicts
/// its end at nearly every word once few positions are free.
int ListCandidates(const uint32_t* draws, const uint64_t* bits, uint32_t* out) {
  const auto* masks = reinterpret_cast<const uint8_t*>(bits);  // bit k of byte g: draw 8g + k
  const __m256i places = _mm256_slli_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), 16);
  int count = 0;
  for (int w = 0; w < BatchDraws / 64; ++w) {
    if (bits[w] == 0) continue;  // common once few positions are free
    for (int g = 8 * w; g < 8 * w + 8; ++g) {
      const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(draws + 8 * g));
      const __m256i entry = _mm256_or_si256(_mm256_or_si256(d, places), _mm256_set1_epi32(g << 19));
      count = PackStore(entry, masks[g], out, count);
    }
  }
  return count;
}

#pragma GCC pop_options

/// The live buckets of the positions still free; a position covers the
/// buckets its x-interval meets.
void MarkLiveBuckets(const ShuffleScratch& s, int listed, uint32_t* live) {
  std::memset(live, 0, 8 * sizeof(uint32_t));
  for (int i = 0; i < listed; ++i) {
    if (!s.Free[s.FreeList[i]]) continue;
    for (int b = s.FirstBucket[i]; b <= s.LastBucket[i]; ++b) MarkBucket(live, b);
  }
}

/// The permutation of n >= SmallBlock positions from the stirred state x0;
/// returns the state after the last draw the rejection procedure makes.
uint32_t ShuffleVectors(uint32_t x0, uint16_t n, uint16_t* table, ShuffleScratch& s) {
  const uint32_t bound = n + 1u;
  std::memset(s.Free, 1, bound);
  s.Free[0] = 0;
  int found = 0;
  uint32_t x = x0;

  // While many positions are free: every draw is tested, then the candidates
  // (free when the batch began) are taken in order; a repeat within the batch
  // finds its position already taken, and its table entry is overwritten by
  // the next one taken.
  while (n - found > DenseLimit) {
    MakeDrawsVector(x, bound, s.Draws);
    MarkFreeDraws(s.Draws, s.Free, s.FreeBits);
    // The candidates are taken in draw order; a repeat finds its position
    // already taken (not fresh), and its table entry is overwritten by the
    // next one taken.
    const int taken = ListCandidates(s.Draws, s.FreeBits, s.Candidates);
    for (int i = 0; i < taken; ++i) {
      const uint32_t entry = s.Candidates[i];
      const uint32_t d = entry & 0xFFFF;
      const uint32_t fresh = s.Free[d];
      s.Free[d] = 0;
      table[found + 1] = static_cast<uint16_t>(d);
      found += static_cast<int>(fresh);
      if (found == n) return Apply(JumpOf((entry >> 16) + 1), x);
    }
    x = Apply(BatchJump, x);
  }

  // Few positions left: a draw is looked at only when its state lies in a
  // bucket (1/256 of the states) that still holds a free position's interval.
  const int listed = ListFree(s, n);
  for (int i = 0; i < listed; ++i) {
    const uint32_t v = s.FreeList[i];
    s.FirstBucket[i] = static_cast<uint8_t>(IntervalStart(v, bound) >> 24);
    s.LastBucket[i] = static_cast<uint8_t>((IntervalStart(v + 1, bound) - 1) >> 24);
  }
  alignas(32) uint32_t live[8];
  MarkLiveBuckets(s, listed, live);
  int nextMark = (n - found) / 2;
  for (;;) {
    const int count = FilterBatchVector(x, live, s.Candidates);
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

}  // namespace

bool ShuffleVectorsAvailable() {
#if VAULTIX_SHUFFLE_VECTORS
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return available;
#else
  return false;
#endif
}

ShuffleScratch* NewShuffleScratch() { return new ShuffleScratch; }

void DeleteShuffleScratch(ShuffleScratch* scratch) { delete scratch; }

void FindPermutation(uint32_t& generator, uint16_t n, uint16_t* table, ShuffleScratch& scratch, bool vectors) {
#if VAULTIX_SHUFFLE_VECTORS
  if (n >= SmallBlock && vectors && ShuffleVectorsAvailable()) {
    generator = ShuffleVectors(generator ^ SeedMix(generator), n, table, scratch);
    return;
  }
#else
  (void)vectors;
#endif
  MakePermutation(generator, 1, n, table, scratch.Free);  // its flags mean taken here
}
