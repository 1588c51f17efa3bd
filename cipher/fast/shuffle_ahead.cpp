#include "cipher/fast/shuffle_ahead.h"

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "cipher/fast/fast_pass_knobs.h"
#include "cipher/fast/shared_search.h"
#include "cipher/fast/thread_start.h"
#include "cipher/fast/waiting.h"
#include "cipher/shared_generator.h"

namespace {

/// Blocks found ahead at most.
constexpr int AheadBlocks = 4;

/// A block's permutation found ahead, with the states around it.
struct FoundBlock {
  uint32_t StateBefore = 0;  // GeneratorSeed before the block's stir
  uint32_t StateAfter = 0;   // GeneratorSeed after its last draw
  uint16_t Length = 0;
  uint16_t Table[BlockCapacity + 1];
};

/// One run of finding ahead.
struct ShuffleAheadRun {
  uint32_t State = 0;     // the finder's generator state
  int32_t Schedule = 0;   // the finder's copy of BlockLengthState
  bool Vectors = true;
  SearchTeam* Team = nullptr;
  FoundBlock Ring[AheadBlocks];
  std::atomic<uint64_t> Found{0};  // blocks found, by the finder
  std::atomic<uint64_t> Taken{0};  // blocks used, by the pass
  std::atomic<bool> Stopping{false};
  std::thread Finder;
  bool Usable = true;  // the pass's side: whether what is found still fits
};

/// Heap-held and never destroyed at program exit, so a finder still running
/// when the program ends never meets freed memory.
ShuffleAheadRun* Ahead = nullptr;

bool Stopped(const ShuffleAheadRun& run) { return run.Stopping.load(std::memory_order_relaxed); }

/// The ring entry for block `number`, once the pass has used the block that
/// held it before; nullptr when stopping.
FoundBlock* RingEntry(ShuffleAheadRun& run, uint64_t number) {
  AwaitUntil([&run, number] {
    return Stopped(run) || number - run.Taken.load(std::memory_order_acquire) < AheadBlocks;
  });
  return Stopped(run) ? nullptr : &run.Ring[number % AheadBlocks];
}

/// The finder thread: one block after the other, as far ahead as the ring
/// allows.
void FindAhead(ShuffleAheadRun* run) {
  for (uint64_t next = 0; !Stopped(*run); ++next) {
    const uint16_t n = NextBlockLength(run->Schedule);
    FoundBlock* block = RingEntry(*run, next);
    if (block == nullptr) return;
    block->Length = n;
    block->StateBefore = run->State;
    run->State = SearchShared(*run->Team, run->State ^ SeedMix(run->State), n, block->Table, run->Vectors);
    block->StateAfter = run->State;
    run->Found.store(next + 1, std::memory_order_release);
    run->Found.notify_one();
  }
}

void EndFinder(ShuffleAheadRun& run) {
  run.Stopping.store(true, std::memory_order_relaxed);
  if (run.Finder.joinable()) run.Finder.join();
}


}  // namespace

void StartShuffleAhead(int searchers) {
  StopShuffleAhead();
  // Without the memory or the thread for finding ahead, the pass finds every
  // permutation itself.
  try {
    Ahead = new ShuffleAheadRun;
    Ahead->Team = StartSearchTeam(searchers - 1);
  } catch (const std::bad_alloc&) {
    delete Ahead;
    Ahead = nullptr;
    return;
  }
  ShuffleAheadRun& run = *Ahead;
  run.State = GeneratorSeed;
  run.Schedule = BlockLengthState;
  run.Vectors = ShuffleVectorsAllowed;
  if (!TryStartThread(run.Finder, FindAhead, Ahead)) StopShuffleAhead();
}

bool TakePermutationAhead(uint16_t n, PermutationTable& table) {
  if (Ahead == nullptr || !Ahead->Usable) return false;
  ShuffleAheadRun& run = *Ahead;
  const uint64_t next = run.Taken.load(std::memory_order_relaxed);
  // The pass sleeps while the finder works: a spinning pass would only take
  // power (and clock speed) from the finder's core. It spins a little first:
  // the block is often microseconds away, and on a busy machine a thread
  // that slept waits long for its core back.
  SpinThenSleep(run.Found, [&] { return run.Found.load(std::memory_order_acquire) <= next; }, 2000);
  const FoundBlock& block = run.Ring[next % AheadBlocks];
  if (block.Length != n || block.StateBefore != GeneratorSeed) {
    run.Usable = false;
    return false;
  }
  std::memcpy(table.data() + 1, block.Table + 1, size_t{n} * sizeof(uint16_t));
  GeneratorSeed = block.StateAfter;
  run.Taken.store(next + 1, std::memory_order_release);
  return true;
}

void StopShuffleAhead() {
  if (Ahead == nullptr) return;
  EndFinder(*Ahead);
  StopSearchTeam(Ahead->Team);
  delete Ahead;
  Ahead = nullptr;
}
