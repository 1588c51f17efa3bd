#include "cipher/fast/segment.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#define VAULTIX_KEYSTREAM_VECTORS 1
#endif

bool SameStates(const PassStates& a, const PassStates& b) {
  return a.Generator == b.Generator && a.Keystream == b.Keystream && a.Rc4.S == b.Rc4.S && a.Rc4.I == b.Rc4.I &&
         a.Rc4.J == b.Rc4.J;
}

PassPlanner StartPlanner(int64_t length, int32_t schedule, const PassTable* table) {
  PassPlanner planner;
  planner.Length = length;
  planner.Schedule = schedule;
  planner.Table = table;
  return planner;
}

bool PlanSegment(PassPlanner& p, SegmentPlan& plan) {
  if (p.Done) return false;
  const uint32_t entries = p.Table != nullptr ? p.Table->Entries : 0;
  while (p.NextEntry < entries && EntryBlock(*p.Table, p.NextEntry) < p.Block) ++p.NextEntry;
  plan = {};
  plan.Number = p.Number++;
  plan.Offset = p.Offset;
  plan.Schedule = p.Schedule;
  // An entry's states hold only where every block before it was as long as
  // the schedule asked: not after the pass's short last block.
  if (p.NextEntry < entries && EntryBlock(*p.Table, p.NextEntry) == p.Block) {
    if (!p.CutShort) plan.Entry = p.NextEntry;
    ++p.NextEntry;
  }
  const bool tableAhead = p.NextEntry < entries;
  const uint64_t cut = tableAhead ? EntryBlock(*p.Table, p.NextEntry) : ~uint64_t{0};
  for (;;) {
    if (plan.Blocks > 0) {
      if (p.Block == cut || (!tableAhead && plan.Bytes >= ChainedSegmentBytes)) break;
      if (plan.Bytes + BlockCapacity > SegmentCapacity) break;
    }
    const PassBlock block = NextPassBlock(p.Schedule, p.Length - p.Offset - plan.Bytes);
    ++p.Block;
    ++plan.Blocks;
    plan.Bytes += block.Length;
    p.CutShort = p.CutShort || block.Length < block.Requested;
    if (block.Last) {
      p.Done = true;
      break;
    }
  }
  p.Offset += plan.Bytes;
  return true;
}

SegmentScratch* NewSegmentScratch() {
  auto* scratch = new (std::nothrow) SegmentScratch;
  if (scratch == nullptr) return nullptr;
  try {
    scratch->Shuffle = NewShuffleScratch();
  } catch (const std::bad_alloc&) {
    delete scratch;
    return nullptr;
  }
  return scratch;
}

void DeleteSegmentScratch(SegmentScratch* scratch) {
  if (scratch == nullptr) return;
  DeleteShuffleScratch(scratch->Shuffle);
  delete scratch;
}

void ShuffleSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, uint32_t& generator,
                    SegmentScratch& scratch, bool vectors) {
  int32_t schedule = plan.Schedule;
  int64_t done = 0;
  uint32_t g = generator;
  const uint16_t* table = scratch.Table;
  uint8_t* copy = scratch.Block;
  for (uint32_t b = 0; b < plan.Blocks; ++b) {
    const uint16_t n = NextPassBlock(schedule, plan.Bytes - done).Length;
    FindPermutation(g, n, scratch.Table, *scratch.Shuffle, vectors);
    uint8_t* block = data + done;
    std::memcpy(copy, block, n);
    if (encrypting) {
      for (int i = 0; i < n; ++i) block[i] = copy[table[i + 1] - 1];
    } else {
      for (int i = 0; i < n; ++i) block[table[i + 1] - 1] = copy[i];
    }
    done += n;
  }
  generator = g;
}

namespace {

/// Lanes of the keystream's chain walked side by side; each covers at least
/// LaneBytes (a shorter run is one lane).
constexpr int KeystreamLanes = 16;
constexpr int64_t LaneBytes = int64_t{1} << 14;

/// One lane: XORs the chain's low bytes into data[0..count) from `state`.
int32_t WalkLane(uint8_t* data, int64_t count, int32_t state, int32_t seed) {
  for (int64_t i = 0; i < count; ++i) data[i] ^= KeystreamNext(state, seed);
  return state;
}

#if VAULTIX_KEYSTREAM_VECTORS
#pragma GCC push_options
#pragma GCC target("avx2")

/// KeystreamNext's step of eight chains, one in each 32-bit lane:
/// StreamStep(x XOR seed) for x XOR seed in 0..2^31 - 1, where x div 127742
/// is (x * 2203464614) >> 48 exactly. The lanes test holds it to the plain
/// step (PassTable.KeystreamLanesGiveTheChainsBytes).
[[gnu::always_inline]] inline __m256i StepChains(__m256i v, __m256i stir) {
  const __m256i magic = _mm256_set1_epi32(static_cast<int>(2203464614u));
  const __m256i t = _mm256_xor_si256(v, stir);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(t, magic), 48);
  const __m256i odd =
      _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(t, 32), magic), 48), 32);
  const __m256i q = _mm256_or_si256(even, odd);
  const __m256i r = _mm256_sub_epi32(t, _mm256_mullo_epi32(q, _mm256_set1_epi32(127742)));
  __m256i b = _mm256_sub_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(16811)),
                               _mm256_mullo_epi32(q, _mm256_set1_epi32(1288)));
  b = _mm256_add_epi32(b,
                       _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), b), _mm256_set1_epi32(2147483647)));
  return _mm256_sub_epi32(b, _mm256_set1_epi32(1));
}

/// 8 * Vectors chains side by side, lane l over data[from[l]..from[l] +
/// steps[l]) with steps[l] a multiple of 4, the vectors interleaved so that
/// one's steps fill the other's waits. Each lane gathers four low bytes in a
/// word before they are XORed into its bytes with one store. A lane whose
/// bytes are done goes on stepping with the others (its steps are not
/// stored), its state taken at its own end, so lanes of unequal lengths are
/// walked side by side to the longest.
template <int Vectors>
void WalkLanesVector(uint8_t* data, const int64_t* from, int32_t* x, int32_t seed, const int64_t* steps) {
  constexpr int Lanes = 8 * Vectors;
  const __m256i stir = _mm256_set1_epi32(seed), low = _mm256_set1_epi32(0xFF);
  __m256i v[Vectors];
  for (int k = 0; k < Vectors; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 8 * k));
  int64_t longest = 0, nextEnd = INT64_MAX;
  for (int l = 0; l < Lanes; ++l) {
    longest = std::max(longest, steps[l]);
    nextEnd = std::min(nextEnd, steps[l]);
  }
  alignas(32) uint32_t words[Lanes];
  alignas(32) int32_t states[Lanes];
  for (int64_t i = 0;; i += 4) {
    if (i == nextEnd) {
      // Some lanes end here: their states now are their ends.
      for (int k = 0; k < Vectors; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(states + 8 * k), v[k]);
      nextEnd = INT64_MAX;
      for (int l = 0; l < Lanes; ++l) {
        if (steps[l] == i) x[l] = states[l];
        if (steps[l] > i) nextEnd = std::min(nextEnd, steps[l]);
      }
    }
    if (i == longest) break;
    __m256i w[Vectors];
    for (int k = 0; k < Vectors; ++k) w[k] = _mm256_setzero_si256();
    for (int b = 0; b < 4; ++b) {
      for (int k = 0; k < Vectors; ++k) {
        v[k] = StepChains(v[k], stir);
        w[k] = _mm256_or_si256(w[k], _mm256_slli_epi32(_mm256_and_si256(v[k], low), 8 * b));
      }
    }
    for (int k = 0; k < Vectors; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8 * k), w[k]);
    for (int l = 0; l < Lanes; ++l) {
      if (i >= steps[l]) continue;
      uint32_t bytes;
      std::memcpy(&bytes, data + from[l] + i, 4);
      bytes ^= words[l];
      std::memcpy(data + from[l] + i, &bytes, 4);
    }
  }
}

#pragma GCC pop_options
#endif

/// Lanes l = 0..lanes-1 from starts[l] over data[from[l]..from[l + 1]),
/// side by side (in vectors, each to its own end; plainly, while all have
/// bytes left); their ends into `ends`.
void WalkLanes(uint8_t* data, const int64_t* from, int lanes, const int32_t* starts, int32_t seed, bool vectors,
               int32_t* ends) {
  int32_t x[KeystreamLanes];
  int64_t common = from[1] - from[0];
  bool inRange = true;  // every x XOR seed non-negative, as the vector step needs
  for (int l = 0; l < lanes; ++l) {
    x[l] = starts[l];
    common = std::min(common, from[l + 1] - from[l]);
    inRange = inRange && (x[l] ^ seed) >= 0;
  }
  int64_t done[KeystreamLanes] = {};  // bytes of each lane walked side by side
  bool walked = false;
#if VAULTIX_KEYSTREAM_VECTORS
  // Little-endian words: byte b of a word is the b-th in memory.
  if (vectors && inRange && (lanes == 8 || lanes == 16)) {
    walked = true;
    for (int l = 0; l < lanes; ++l) done[l] = (from[l + 1] - from[l]) / 4 * 4;
    if (lanes == 8) {
      WalkLanesVector<1>(data, from, x, seed, done);
    } else {
      WalkLanesVector<2>(data, from, x, seed, done);
    }
  }
#else
  (void)vectors;
  (void)inRange;
#endif
  if (!walked) {
    for (int64_t i = 0; i < common; ++i) {
      for (int l = 0; l < lanes; ++l) data[from[l] + i] ^= KeystreamNext(x[l], seed);
    }
    for (int l = 0; l < lanes; ++l) done[l] = common;
  }
  for (int l = 0; l < lanes; ++l)
    ends[l] = WalkLane(data + from[l] + done[l], from[l + 1] - from[l] - done[l], x[l], seed);
}

}  // namespace

bool XorKeystream(uint8_t* data, int64_t offset, int64_t count, int32_t& state, const KeystreamSource& source) {
  const auto seed = static_cast<int32_t>(source.Seed);
  const int wanted = static_cast<int>(std::clamp<int64_t>(count / LaneBytes, 1, KeystreamLanes));
  int64_t from[KeystreamLanes + 1];
  int32_t starts[KeystreamLanes], ends[KeystreamLanes];
  int lanes = 1;
  from[0] = 0;
  starts[0] = state;
  if (source.Table != nullptr && source.Password != nullptr) {
    // Lane starts at checkpoints near an even split, so that each is read
    // from the table without walking.
    for (int l = 1; l < wanted; ++l) {
      const int64_t at = NextCheckpointPosition(*source.Table, *source.Password, offset + count * l / wanted) -
                         offset;
      if (at <= from[lanes - 1] || at >= count) continue;
      if (!KeystreamAt(*source.Table, *source.Password, offset + at, starts[lanes])) break;
      from[lanes++] = at;
    }
  }
  if (source.Fault && lanes > 1) starts[1] ^= 1 << 3;
  from[lanes] = count;
  WalkLanes(data, from, lanes, starts, seed, source.Vectors && ShuffleVectorsAvailable(), ends);
  bool again = false;
  for (int l = 1; l < lanes; ++l) {
    if (ends[l - 1] == starts[l]) continue;
    // A wrong start from the table: undo the lanes from l on (XOR twice is
    // nothing) and walk them again as one from the confirmed end.
    for (int k = l; k < lanes; ++k) WalkLane(data + from[k], from[k + 1] - from[k], starts[k], seed);
    ends[lanes - 1] = WalkLane(data + from[l], count - from[l], ends[l - 1], seed);
    again = true;
    break;
  }
  state = ends[lanes - 1];
  return again;
}

void XorRc4(Rc4State& rc4, uint8_t* data, int64_t count) {
  uint8_t bytes[16384];
  while (count > 0) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(count, sizeof bytes));
    Rc4Fill(rc4, bytes, piece);
    for (size_t i = 0; i < piece; ++i) data[i] ^= bytes[i];
    data += piece;
    count -= static_cast<int64_t>(piece);
  }
}

bool StreamPart(const SegmentPlan& plan, uint8_t* data, bool encrypting, const KeystreamSource& keystream,
                PassStates& states, SegmentScratch& scratch, bool vectors) {
  if (encrypting) ShuffleSegment(plan, data, true, states.Generator, scratch, vectors);
  const bool again = XorKeystream(data, plan.Offset, plan.Bytes, states.Keystream, keystream);
  if (!encrypting) ShuffleSegment(plan, data, false, states.Generator, scratch, vectors);
  return again;
}

bool TransformSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, const KeystreamSource& keystream,
                      PassStates& states, SegmentScratch& scratch, bool vectors) {
  bool again = false;
  InDirectionOrder(encrypting, [&](bool rc4) {
    if (rc4) {
      XorRc4(states.Rc4, data, plan.Bytes);
    } else {
      again = StreamPart(plan, data, encrypting, keystream, states, scratch, vectors);
    }
    return true;
  });
  return again;
}
