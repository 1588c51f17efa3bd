#include "cipher/fast/keystream_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "cipher/fast/fast_pass_knobs.h"
#include "cipher/fast/thread_start.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"

namespace {

/// Keystream bytes made at a time; the taker never waits for less.
constexpr size_t ChunkBytes = size_t{1} << 16;

/// Chunks made ahead at most (512 KiB).
constexpr int RingChunks = 8;

/// The longest cycle of the StreamStep chain that is kept for replaying, and
/// the distance between the full states kept along it.
constexpr uint32_t CycleCapacity = uint32_t{1} << 22;
constexpr uint32_t CheckpointSpacing = 256;

/// A run of keystream bytes and the state that made its first byte.
struct KeystreamChunk {
  int64_t Start = 0;       // pass position of Bytes[0]
  Rc4State Rc4AtStart{};   // RC4 before Bytes[0]
  int32_t StateAtStart = 0;  // KeystreamState before Bytes[0]
  uint8_t Bytes[ChunkBytes];
};

/// The StreamStep chain, x := StreamStep(x XOR seed), walked with Brent's
/// cycle search: the state at the latest power-of-two step is kept, and the
/// low bytes since then are recorded; when the chain meets that state again,
/// the recording is one whole cycle and the rest of the chain replays it.
struct StreamChain {
  int32_t Seed = 0;
  int32_t State = 0;   // K_p, the state before byte p = Position (direct walk)
  int64_t Position = 0;
  bool Searching = true;
  int32_t Marked = 0;      // the state at step MarkedStep
  int64_t MarkedStep = 0;
  uint32_t Power = 1;      // steps the mark waits for a repeat
  std::unique_ptr<uint8_t[]> LowBytes;        // LowBytes[i] = low byte of K_(MarkedStep + 1 + i)
  std::unique_ptr<int32_t[]> Checkpoints;     // Checkpoints[i] = K_(MarkedStep + 1 + i * spacing)
  uint32_t Room = 0;       // entries LowBytes can hold
  bool Replaying = false;
  uint32_t Length = 0;     // the cycle's length once found
  uint32_t Offset = 0;     // index into LowBytes of the next byte while replaying
  int64_t FoundAt = 0;
};

/// One run of keystream making: the maker's own state, the ring of chunks and
/// the hand-over between maker and taker.
struct KeystreamRun {
  Rc4State Rc4{};       // the maker's RC4, before the next chunk
  StreamChain Chain;
  KeystreamChunk Ring[RingChunks];

  std::mutex Lock;
  std::condition_variable Changed;
  uint64_t Made = 0;      // chunks made (guarded by Lock)
  uint64_t Released = 0;  // chunks the taker is done with (guarded by Lock)
  bool Stopping = false;  // (guarded by Lock)

  bool OwnThread = false;
  std::thread Maker;
  uint64_t MadeSeen = 0;  // the taker's last look at Made
  int64_t Taken = 0;      // bytes taken
};

/// The run; heap-held and never destroyed at program exit, so that a maker
/// thread still running when the program ends never meets freed memory.
KeystreamRun* Run = nullptr;

StreamCycleReport LastReport;

/// Makes room for `entries` recorded bytes; without memory the search stops.
void EnsureRoom(StreamChain& chain, uint32_t entries) {
  if (chain.Room >= entries) return;
  chain.LowBytes.reset(new (std::nothrow) uint8_t[entries]);
  chain.Checkpoints.reset(new (std::nothrow) int32_t[entries / CheckpointSpacing + 1]);
  chain.Room = entries;
  if (!chain.LowBytes || !chain.Checkpoints) {
    chain.Searching = false;
    chain.Room = 0;
  }
}

/// K_p for a position p at or past the cycle's mark, from the nearest kept
/// full state.
int32_t StateOnCycle(const StreamChain& chain, int64_t p) {
  if (p == chain.MarkedStep) return chain.Marked;
  const auto i = static_cast<uint32_t>((p - chain.MarkedStep - 1) % chain.Length);
  int32_t state = chain.Checkpoints[i / CheckpointSpacing];
  for (uint32_t k = i - i % CheckpointSpacing; k < i; ++k) state = StreamStep(state ^ chain.Seed);
  return state;
}

/// XORs the chain's next `count` low bytes into `out`, walking the chain and
/// searching for its cycle as it goes.
void WalkChain(StreamChain& chain, uint8_t* out, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    chain.State = StreamStep(chain.State ^ chain.Seed);
    ++chain.Position;
    out[k] ^= static_cast<uint8_t>(chain.State);
    if (!chain.Searching) continue;
    const int64_t since = chain.Position - chain.MarkedStep;  // 1..Power
    const auto index = static_cast<uint32_t>(since - 1);
    chain.LowBytes[index] = static_cast<uint8_t>(chain.State);
    if (index % CheckpointSpacing == 0) chain.Checkpoints[index / CheckpointSpacing] = chain.State;
    if (chain.State == chain.Marked) {
      chain.Searching = false;
      chain.Replaying = true;
      chain.Length = static_cast<uint32_t>(since);
      chain.Offset = 0;  // K_(Position + 1) = K_(MarkedStep + 1)
      chain.FoundAt = chain.Position;
      // The rest of this chunk replays.
      const size_t left = count - k - 1;
      uint8_t* rest = out + k + 1;
      for (size_t r = 0; r < left; ++r) {
        rest[r] ^= chain.LowBytes[chain.Offset];
        if (++chain.Offset == chain.Length) chain.Offset = 0;
      }
      chain.Position += static_cast<int64_t>(left);
      return;
    }
    if (since == chain.Power) {
      chain.Marked = chain.State;
      chain.MarkedStep = chain.Position;
      if (chain.Power >= CycleCapacity) {
        chain.Searching = false;
      } else {
        chain.Power *= 2;
        EnsureRoom(chain, chain.Power);
      }
    }
  }
}

/// XORs the replayed low bytes into `out`.
void ReplayChain(StreamChain& chain, uint8_t* out, size_t count) {
  size_t k = 0;
  while (k < count) {
    const size_t piece = std::min<size_t>(count - k, chain.Length - chain.Offset);
    const uint8_t* from = chain.LowBytes.get() + chain.Offset;
    for (size_t r = 0; r < piece; ++r) out[k + r] ^= from[r];
    k += piece;
    chain.Offset += static_cast<uint32_t>(piece);
    if (chain.Offset == chain.Length) chain.Offset = 0;
  }
  chain.Position += static_cast<int64_t>(count);
}

/// Makes the next chunk of the run into `chunk`.
void MakeChunk(KeystreamRun& run, KeystreamChunk& chunk) {
  StreamChain& chain = run.Chain;
  chunk.Start = chain.Position;
  chunk.Rc4AtStart = run.Rc4;
  chunk.StateAtStart = chain.Replaying ? StateOnCycle(chain, chain.Position) : chain.State;
  Rc4Fill(run.Rc4, chunk.Bytes, ChunkBytes);
  if (chain.Replaying) {
    ReplayChain(chain, chunk.Bytes, ChunkBytes);
  } else {
    WalkChain(chain, chunk.Bytes, ChunkBytes);
  }
}

/// The maker thread: keeps the ring full until told to stop.
void MakeAhead(KeystreamRun* run) {
  std::unique_lock<std::mutex> lock(run->Lock);
  for (;;) {
    run->Changed.wait(lock, [run] { return run->Stopping || run->Made - run->Released < RingChunks; });
    if (run->Stopping) return;
    const uint64_t next = run->Made;
    lock.unlock();
    MakeChunk(*run, run->Ring[next % RingChunks]);
    lock.lock();
    run->Made = next + 1;
    run->Changed.notify_all();
  }
}

/// The chunk of number `index`, made (waiting for it, or making it here).
KeystreamChunk& ChunkAt(KeystreamRun& run, uint64_t index) {
  if (index >= run.MadeSeen) {
    if (run.OwnThread) {
      std::unique_lock<std::mutex> lock(run.Lock);
      run.Changed.wait(lock, [&run, index] { return run.Made > index; });
      run.MadeSeen = run.Made;
    } else {
      while (run.Made <= index) MakeChunk(run, run.Ring[run.Made++ % RingChunks]);
      run.MadeSeen = run.Made;
    }
  }
  return run.Ring[index % RingChunks];
}

/// Tells the maker that every chunk before `index` is used up.
void ReleaseBefore(KeystreamRun& run, uint64_t index) {
  if (!run.OwnThread) {
    run.Released = index;
    return;
  }
  std::lock_guard<std::mutex> lock(run.Lock);
  run.Released = index;
  run.Changed.notify_all();
}

void EndMaker(KeystreamRun& run) {
  if (!run.Maker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(run.Lock);
    run.Stopping = true;
  }
  run.Changed.notify_all();
  run.Maker.join();
}

}  // namespace

void StartKeystreamAhead(bool ownThread) {
  if (Run != nullptr) {
    EndMaker(*Run);
    delete Run;
  }
  Run = new KeystreamRun;
  KeystreamRun& run = *Run;
  run.Rc4 = Rc4;
  StreamChain& chain = run.Chain;
  chain.Seed = static_cast<int32_t>(Digests.Seed);
  chain.State = KeystreamState;
  chain.Marked = KeystreamState;
  EnsureRoom(chain, 2 * CheckpointSpacing);
  // Refused a thread, the pass makes its keystream itself.
  run.OwnThread = ownThread && TryStartThread(run.Maker, MakeAhead, Run);
}

void TakeKeystream(uint8_t* out, size_t count) {
  KeystreamRun& run = *Run;
  while (count > 0) {
    const auto index = static_cast<uint64_t>(run.Taken) / ChunkBytes;
    const KeystreamChunk& chunk = ChunkAt(run, index);
    const auto offset = static_cast<size_t>(run.Taken - chunk.Start);
    const size_t piece = std::min(count, ChunkBytes - offset);
    std::memcpy(out, chunk.Bytes + offset, piece);
    out += piece;
    count -= piece;
    run.Taken += static_cast<int64_t>(piece);
    if (offset + piece == ChunkBytes) ReleaseBefore(run, index + 1);
  }
}

void StopKeystreamAhead() {
  KeystreamRun& run = *Run;
  // The chunk that begins at or holds the position reached keeps the states
  // that made its first byte; the plain steps from there are few.
  const KeystreamChunk& chunk = ChunkAt(run, static_cast<uint64_t>(run.Taken) / ChunkBytes);
  EndMaker(run);
  Rc4 = chunk.Rc4AtStart;
  int32_t state = chunk.StateAtStart;
  for (int64_t p = chunk.Start; p < run.Taken; ++p) {
    state = StreamStep(state ^ run.Chain.Seed);
    Rc4Next();
  }
  KeystreamState = state;
  LastReport = {run.Chain.Replaying, run.Chain.Length, run.Chain.FoundAt};
  delete Run;
  Run = nullptr;
}

StreamCycleReport LastStreamCycle() { return LastReport; }
