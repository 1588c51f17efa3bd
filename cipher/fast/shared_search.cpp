#include "cipher/fast/shared_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cipher/block_schedule.h"
#include "cipher/fast/fast_pass_knobs.h"
#include "cipher/fast/generator_jump.h"
#include "cipher/fast/shuffle_engine.h"
#include "cipher/fast/shuffle_vectors.h"
#include "cipher/fast/thread_start.h"
#include "cipher/fast/waiting.h"

#if defined(__x86_64__)
#define VAULTIX_SHUFFLE_VECTORS 1
#endif

namespace {

/// Blocks below this length are searched by the caller alone: the hand-over
/// costs more than the threads win.
constexpr int SharedMinimum = 2048;

/// Words of a bit record of the positions 0..BlockCapacity.
constexpr int BitWords = BlockCapacity / 64 + 1;

/// The most draws of one chunk.
constexpr int MostChunkDraws = (BlockCapacity / 2 + BatchDraws - 1) / BatchDraws * BatchDraws;

constexpr uint64_t NoChunk = ~uint64_t{0};

/// One block in this many is searched the way measured slower.
constexpr uint64_t ExploreEvery = 32;

/// Block lengths are compared in classes of this many: the team's gain grows
/// with the length, so a figure of short blocks says little about long ones.
constexpr int SizeClassLength = 4096;
constexpr int SizeClasses = BlockCapacity / SizeClassLength + 1;

constexpr GeneratorJump BatchJump = JumpOf(BatchDraws);

/// Draws per chunk for a block of `n` positions: about half the block's
/// length, in whole batches. The chunks of a block number about twenty, so
/// a slow core holds up little, and the merges stay few.
int ChunkDrawsFor(int n) { return std::max(BatchDraws, (n / 2 + BatchDraws - 1) / BatchDraws * BatchDraws); }

/// Words of the bit record of a block whose draws are below `bound`.
int WordsFor(uint32_t bound) { return static_cast<int>(bound / 64 + 1); }

/// One chunk's scan, from the thread that scanned it to the one that merges
/// it. A slot holds chunk `Ticket`, then chunk Ticket + slots, and so on.
struct ChunkSlot {
  alignas(64) std::atomic<uint64_t> Ticket{0};  // the chunk the slot may take next
  std::atomic<uint64_t> Scanned{0};             // the chunk's number + 1 once its scan is in
  int Count = 0;
  uint64_t Bits[BitWords];       // the candidates' positions; after the merge, only the new ones
  uint32_t List[MostChunkDraws];  // the candidates' states, in draw order
};

/// A searching thread's own view of the block.
struct Searcher {
  alignas(64) uint64_t Known[BitWords];  // positions known taken (0 always is)
  uint64_t Before[BitWords];             // Known as the current chunk began
  int Unknown = 0;                       // positions 1..n not in Known
  int LiveFor = -1;                      // Unknown when Live was marked
  uint64_t MergedSeen = 0;               // merges counted at the last catch-up
  alignas(32) uint32_t Passed[BatchDraws + 8];  // states of a batch worth a look
  alignas(32) uint32_t Live[8];          // the coarse filter's live buckets
};

/// One block's shared state. The team has two and opens them in turn, so a
/// helper that is still leaving a closed block (its core taken by another
/// process, say) holds up nobody until the room is wanted again.
struct BlockRoom {
  // The block; set while no helper is inside the room.
  uint32_t Start = 0;  // the stirred state
  uint32_t Bound = 0;
  int Length = 0;
  int ChunkDraws = 0;
  uint16_t* Table = nullptr;

  int Slots = 0;
  std::unique_ptr<ChunkSlot[]> Slot;

  alignas(64) std::atomic<int> Active{0};  // helpers inside the room
  alignas(64) std::atomic<uint64_t> NextChunk{0};
  alignas(64) std::atomic<bool> Merging{false};  // the merge's baton
  std::atomic<uint64_t> NextMerge{0};
  int Found = 0;            // positions placed (held with the baton)
  uint32_t FinalState = 0;  // the state after the block's last draw
  alignas(64) std::atomic<uint64_t> FinalChunk{NoChunk};
  alignas(64) std::atomic<int> Written{0};  // table entries written
  alignas(64) std::atomic<uint64_t> Shared[BitWords];  // positions taken by the chunks merged
};

}  // namespace

struct SearchTeam {
  BlockRoom Rooms[2];
  std::vector<std::unique_ptr<Searcher>> Searchers;  // [0] is the caller's
  ShuffleScratch* Scratch = nullptr;                 // the caller's, for blocks it searches alone
  std::vector<std::thread> Helpers;
  // Recent figures alone [0] and together [1], for each class of block length.
  double SecondsPerByte[SizeClasses][2] = {};
  uint64_t Blocks[SizeClasses] = {};

  // Even while a block is open to the helpers, odd between blocks; block
  // number epoch / 2 uses room (epoch / 2) % 2.
  alignas(64) std::atomic<uint64_t> Epoch{1};
  std::atomic<bool> Stopping{false};
};

#if VAULTIX_SHUFFLE_VECTORS

namespace {

// The search proper runs only where the processor has the 256-bit vector
// instructions (and popcnt); elsewhere the caller searches alone.
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")

uint32_t DrawOf(uint32_t state, uint32_t bound) { return static_cast<uint32_t>((uint64_t{state} * bound) >> 32); }

bool Has(const uint64_t* bits, uint32_t position) { return bits[position / 64] >> (position % 64) & 1; }

/// Adds to the searcher's view what the shared record holds (positions of
/// chunks before the one being scanned, so never too much); nothing to do
/// while no merge came in since the last look.
void CatchUp(BlockRoom& room, Searcher& me, int words) {
  const uint64_t merged = room.NextMerge.load(std::memory_order_relaxed);
  if (merged == me.MergedSeen) return;
  me.MergedSeen = merged;
  int known = 0;
  for (int w = 0; w < words; ++w) {
    me.Known[w] |= room.Shared[w].load(std::memory_order_relaxed);
    known += std::popcount(me.Known[w]);
  }
  me.Unknown = room.Length + 1 - known;  // 0 is among the known
  me.LiveFor = -1;
}

/// The live buckets of the positions the searcher does not know taken (few
/// by now); a position covers the buckets its interval of states meets.
void MarkLiveBuckets(const BlockRoom& room, Searcher& me) {
  std::memset(me.Live, 0, sizeof me.Live);
  for (int w = 0; w < WordsFor(room.Bound); ++w) {
    uint64_t unknown = ~me.Known[w];
    if (w == static_cast<int>(room.Bound / 64)) unknown &= (uint64_t{1} << (room.Bound % 64)) - 1;
    for (; unknown != 0; unknown &= unknown - 1) {
      const auto p = static_cast<uint32_t>(64 * w + std::countr_zero(unknown));
      const int first = static_cast<int>(IntervalStart(p, room.Bound) >> 24);
      const int last = static_cast<int>((IntervalStart(p + 1, room.Bound) - 1) >> 24);
      for (int b = first; b <= last; ++b) shuffle_vectors::MarkBucket(me.Live, b);
    }
  }
}

/// The states of the BatchDraws draws after `state` whose positions the
/// searcher does not know taken, into me.Passed; returns how many.
int PassUnknownVector(const BlockRoom& room, Searcher& me, uint32_t state) {
  using namespace shuffle_vectors;
  StateLanes lanes = LanesAfter(state);
  const __m256i bound = _mm256_set1_epi32(static_cast<int>(room.Bound));
  const auto* known = reinterpret_cast<const uint32_t*>(me.Known);
  int count = 0;
  for (int k = 0; k < BatchDraws; k += 32) {
    for (const __m256i& v : lanes.V) count = PackStore(v, UnknownLanes(DrawsOf(v, bound), known), me.Passed, count);
    StepLanes(lanes);
  }
  return count;
}

/// The states of a batch worth a look, into me.Passed: those whose position
/// is not known taken, or once few are unknown, those in a live bucket (a
/// superset); returns how many.
int PassBatch(const BlockRoom& room, Searcher& me, uint32_t state) {
  if (me.Unknown > DenseLimit) return PassUnknownVector(room, me, state);
  if (me.LiveFor != me.Unknown) MarkLiveBuckets(room, me);
  me.LiveFor = me.Unknown;
  return FilterBatch(state, me.Live, me.Passed);
}

/// Scans chunk `c` into `slot`: the draws of positions this searcher does
/// not know taken, each position at its first draw in the chunk. False when
/// the block ended meanwhile.
bool ScanChunk(BlockRoom& room, Searcher& me, ChunkSlot& slot, uint64_t c) {
  const int words = WordsFor(room.Bound);
  CatchUp(room, me, words);
  std::memcpy(me.Before, me.Known, sizeof(uint64_t) * static_cast<size_t>(words));
  uint32_t x = Apply(JumpOf(c * static_cast<uint64_t>(room.ChunkDraws)), room.Start);
  int count = 0;
  for (int batch = 0; batch < room.ChunkDraws && me.Unknown > 0; batch += BatchDraws) {
    if (room.FinalChunk.load(std::memory_order_relaxed) != NoChunk) return false;
    // What the merges added meanwhile spares candidates. The chunk's record
    // then also holds positions of earlier chunks; its merge drops them.
    if (batch > 0) CatchUp(room, me, words);
    const int passed = PassBatch(room, me, x);
    const int before = count;
    for (int i = 0; i < passed; ++i) {
      const uint32_t state = me.Passed[i];
      const uint32_t d = DrawOf(state, room.Bound);
      const uint64_t bit = uint64_t{1} << (d % 64);
      const int fresh = (me.Known[d / 64] & bit) == 0;
      me.Known[d / 64] |= bit;
      slot.List[count] = state;
      count += fresh;
    }
    me.Unknown -= count - before;
    x = Apply(BatchJump, x);
  }
  for (int w = 0; w < words; ++w) slot.Bits[w] = me.Known[w] & ~me.Before[w];
  slot.Count = count;
  return true;
}

/// The merge of one chunk (with the baton): its candidates not yet in the
/// shared record are its new positions; they join the record. Returns how
/// many.
int MergeChunk(BlockRoom& room, ChunkSlot& slot) {
  const int words = WordsFor(room.Bound);
  int count = 0;
  for (int w = 0; w < words; ++w) {
    const uint64_t taken = room.Shared[w].load(std::memory_order_relaxed);
    const uint64_t fresh = slot.Bits[w] & ~taken;
    slot.Bits[w] = fresh;
    if (fresh == 0) continue;
    room.Shared[w].store(taken | fresh, std::memory_order_relaxed);
    count += std::popcount(fresh);
  }
  return count;
}

/// The index in the chunk's list of its last new position (-1: none).
int LastNew(const BlockRoom& room, const ChunkSlot& slot) {
  int i = slot.Count;
  while (i-- > 0 && !Has(slot.Bits, DrawOf(slot.List[i], room.Bound))) {
  }
  return i;
}

/// Writes a merged chunk's new positions into the table from entry base + 1.
/// Every candidate is stored and the place moves on only for a new one; the
/// list ends at the last new one, so nothing lands past the chunk's share.
void WriteChunk(BlockRoom& room, const ChunkSlot& slot, int base) {
  uint16_t* out = room.Table + base + 1;
  const int last = LastNew(room, slot);
  for (int i = 0; i <= last; ++i) {
    const uint32_t d = DrawOf(slot.List[i], room.Bound);
    *out = static_cast<uint16_t>(d);
    out += Has(slot.Bits, d);
  }
}

/// Merges the chunks that are scanned, in chunk order, as long as this
/// thread finds the baton free and the next chunk ready. A chunk whose
/// scan comes in while another thread holds the baton is merged by that one:
/// it looks again after it lets go.
void MergeWhatIsReady(BlockRoom& room) {
  for (;;) {
    if (room.Merging.exchange(true)) return;
    const uint64_t c = room.NextMerge.load(std::memory_order_relaxed);
    ChunkSlot& slot = room.Slot[c % static_cast<uint64_t>(room.Slots)];
    const bool ready = room.FinalChunk.load(std::memory_order_relaxed) == NoChunk && slot.Scanned.load() == c + 1;
    int base = 0, count = 0;
    if (ready) {
      base = room.Found;
      count = MergeChunk(room, slot);
      room.Found += count;
      if (room.Found == room.Length) {
        room.FinalState = slot.List[LastNew(room, slot)];
        room.FinalChunk.store(c, std::memory_order_release);
      }
      room.NextMerge.store(c + 1, std::memory_order_relaxed);
    }
    room.Merging.store(false);
    if (ready) {
      WriteChunk(room, slot, base);
      room.Written.fetch_add(count, std::memory_order_release);
      slot.Ticket.store(c + static_cast<uint64_t>(room.Slots), std::memory_order_release);
      continue;
    }
    const uint64_t next = room.NextMerge.load(std::memory_order_relaxed);
    if (room.FinalChunk.load() != NoChunk || room.Slot[next % static_cast<uint64_t>(room.Slots)].Scanned.load() != next + 1) return;
  }
}

/// One thread's part in the open block: chunks taken from the counter until
/// the block is complete.
void WorkOnBlock(BlockRoom& room, Searcher& me) {
  std::memset(me.Known, 0, sizeof(uint64_t) * static_cast<size_t>(WordsFor(room.Bound)));
  me.Known[0] = 1;  // 0 is always rejected
  me.MergedSeen = ~uint64_t{0};
  for (;;) {
    const uint64_t c = room.NextChunk.fetch_add(1, std::memory_order_relaxed);
    ChunkSlot& slot = room.Slot[c % static_cast<uint64_t>(room.Slots)];
    // The slot is free once the chunk that held it before is written.
    SpinUntil([&] {
      return slot.Ticket.load(std::memory_order_acquire) == c || room.FinalChunk.load(std::memory_order_acquire) != NoChunk;
    });
    // Every chunk up to the last one is merged, so this one lies past it.
    if (room.FinalChunk.load(std::memory_order_acquire) != NoChunk) return;
    if (!ScanChunk(room, me, slot, c)) return;
    slot.Scanned.store(c + 1);
    MergeWhatIsReady(room);
  }
}

#pragma GCC pop_options

BlockRoom& RoomOf(SearchTeam& team, uint64_t epoch) { return team.Rooms[epoch / 2 % 2]; }

/// A helper thread: waits for each block to open (spinning briefly, then
/// sleeping), works on it, and leaves it.
void Help(SearchTeam* team, Searcher* me) {
  uint64_t last = 1;
  for (;;) {
    uint64_t epoch = 0;
    SpinThenSleep(
        team->Epoch,
        [&] {
          epoch = team->Epoch.load();
          return (epoch % 2 != 0 || epoch == last) && !team->Stopping.load();
        },
        1000);
    if (team->Stopping.load()) return;
    BlockRoom& room = RoomOf(*team, epoch);
    room.Active.fetch_add(1);
    // The block may have closed between the look and the count: the caller
    // only opens a room again once no helper is counted in it.
    if (team->Epoch.load() == epoch) WorkOnBlock(room, *me);
    room.Active.fetch_sub(1);
    last = epoch;
  }
}

}  // namespace

#endif

SearchTeam* StartSearchTeam(int helpers) {
  // Held until its threads start, so that a refused allocation frees it.
  std::unique_ptr<SearchTeam> owned(new SearchTeam);
  SearchTeam* team = owned.get();
#if VAULTIX_SHUFFLE_VECTORS
  if (!ShuffleVectorsAvailable()) helpers = 0;
#else
  helpers = 0;
#endif
  for (BlockRoom& room : team->Rooms) {
    // A thread runs at most a few chunks ahead of the merges: every chunk
    // scanned past the block's end is work thrown away.
    room.Slots = helpers + 3;
    room.Slot.reset(new ChunkSlot[static_cast<size_t>(room.Slots)]);
  }
  for (int k = 0; k <= helpers; ++k) team->Searchers.push_back(std::make_unique<Searcher>());
  team->Helpers.reserve(static_cast<size_t>(helpers));
  team->Scratch = NewShuffleScratch();
#if VAULTIX_SHUFFLE_VECTORS
  // The team is the helpers the system gives: refused one, it stops asking.
  for (int k = 1; k <= helpers; ++k) {
    std::thread& helper = team->Helpers.emplace_back();
    if (TryStartThread(helper, Help, team, team->Searchers[static_cast<size_t>(k)].get())) continue;
    team->Helpers.pop_back();
    break;
  }
#endif
  return owned.release();
}

void StopSearchTeam(SearchTeam* team) {
  if (team == nullptr) return;
  team->Stopping.store(true);
  team->Epoch.fetch_add(2);
  team->Epoch.notify_all();
  for (std::thread& helper : team->Helpers) helper.join();
  DeleteShuffleScratch(team->Scratch);
  delete team;
}

namespace {

#if VAULTIX_SHUFFLE_VECTORS
/// The block searched by the whole team.
uint32_t SearchTogether(SearchTeam& team, uint32_t stirred, uint16_t n, uint16_t* table) {
  const uint64_t open = team.Epoch.load() + 1;
  BlockRoom& room = RoomOf(team, open);
  // A helper may still be leaving the block this room held two blocks ago.
  AwaitUntil([&room] { return room.Active.load() == 0; });
  room.Start = stirred;
  room.Bound = n + 1u;
  room.Length = n;
  room.ChunkDraws = ChunkDrawsFor(n);
  room.Table = table;
  for (int w = 0; w < WordsFor(room.Bound); ++w) room.Shared[w].store(0, std::memory_order_relaxed);
  for (int s = 0; s < room.Slots; ++s) {
    room.Slot[s].Ticket.store(static_cast<uint64_t>(s), std::memory_order_relaxed);
    room.Slot[s].Scanned.store(0, std::memory_order_relaxed);
  }
  room.NextChunk.store(0, std::memory_order_relaxed);
  room.NextMerge.store(0, std::memory_order_relaxed);
  room.Found = 0;
  room.FinalChunk.store(NoChunk, std::memory_order_relaxed);
  room.Written.store(0, std::memory_order_relaxed);

  team.Epoch.store(open);
  team.Epoch.notify_all();
  WorkOnBlock(room, *team.Searchers[0]);
  SpinUntil([&room, n] { return room.Written.load(std::memory_order_acquire) == n; });
  team.Epoch.store(open + 1);
  return room.FinalState;
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
#endif

}  // namespace

uint32_t SearchShared(SearchTeam& team, uint32_t stirred, uint16_t n, uint16_t* table, bool vectors) {
  if (n < SharedMinimum || team.Helpers.empty() || !vectors) return FindPermutation(stirred, n, table, *team.Scratch, vectors);
#if VAULTIX_SHUFFLE_VECTORS
  // The team searches while it is measured faster than the caller alone: on
  // a busy machine a helper that loses its core holds the whole block up.
  // The figures are kept for each class of block length, and every
  // ExploreEvery-th block of a class goes the other way, to keep both
  // current.
  const int sizeClass = n / SizeClassLength;
  double* figures = team.SecondsPerByte[sizeClass];
  const bool untried = figures[0] == 0 || figures[1] == 0;
  bool together = untried ? figures[1] == 0 : figures[1] <= figures[0];
  if (!untried && ++team.Blocks[sizeClass] % ExploreEvery == 0) together = !together;
  if (SearchAlwaysShared) together = true;
  const double start = Seconds();
  const uint32_t after = together ? SearchTogether(team, stirred, n, table)
                                  : FindPermutation(stirred, n, table, *team.Scratch, vectors);
  const double taken = (Seconds() - start) / n;
  double& figure = figures[together];
  figure = figure == 0 ? taken : figure + (taken - figure) / 8;
  return after;
#else
  return FindPermutation(stirred, n, table, *team.Scratch, vectors);  // never reached: no helpers
#endif
}
