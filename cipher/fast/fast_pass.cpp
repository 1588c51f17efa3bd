#include "cipher/fast/fast_pass.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cipher/fast/segment.h"
#include "cipher/fast/thread_start.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"

namespace {

FastPassReport Report;

/// What a pass works from: its direction, the password's states in the
/// table (when it has them) and the states the pass starts with.
struct PassSource {
  bool Encrypting = true;
  bool Vectors = true;
  TableFault Fault;
  uint32_t Seed = 0;
  const PassTable* Table = nullptr;
  bool HasPassword = false;
  PasswordStates Password;
  PassStates Initial;
};

/// The states segment `plan` starts from as far as they are known without
/// the segments before it: the pass's own for the first, else the table's.
/// `stream` (generator and keystream) and `rc4` tell which are known.
void KnownStarts(const PassSource& source, const SegmentPlan& plan, PassStates& states, bool& stream, bool& rc4) {
  stream = rc4 = false;
  if (plan.Number == 0) {
    states = source.Initial;
    stream = rc4 = true;
    return;
  }
  if (!source.HasPassword || plan.Entry < 0) return;
  const auto entry = static_cast<uint32_t>(plan.Entry);
  const bool faulty = source.Fault.Entry == plan.Entry;
  states.Generator = EntryGenerator(source.Password, entry);
  if (!KeystreamAt(*source.Table, source.Password, plan.Offset, states.Keystream)) return;
  if (faulty && source.Fault.Part == TablePart::Generator) states.Generator ^= 1u << 7;
  if (faulty && source.Fault.Part == TablePart::Keystream) states.Keystream ^= 1 << 3;
  stream = true;
  const int64_t index = Rc4StateIndex(*source.Table, entry);
  if (index < 0) return;
  states.Rc4 = EntryRc4(source.Password, index);
  if (faulty && source.Fault.Part == TablePart::Rc4) states.Rc4.J ^= 1;
  rc4 = true;
}

/// One segment's place in the ring: its plan, its bytes (read, then worked
/// in place) and the states its worker started from.
struct Slot {
  SegmentPlan Plan;
  std::unique_ptr<uint8_t[]> Data;
  PassStates Start;
  bool FromTable = false;
  bool LaneAgain = false;  // a lane of its keystream chain was walked again
  bool Done = false;
  bool ReadyForRc4 = false;  // the RC4 runner may add its RC4 (guarded by Lock)
};

/// What a segment ended at, for the segment after it: the generator and
/// keystream states (Stream) and RC4, each as soon as it is known.
struct SegmentEnd {
  int64_t Number = -1;
  PassStates End;
  bool StreamReady = false;
  bool Rc4Ready = false;
};

/// The ring between the reader, the workers and the writer.
struct PassRing {
  PassSource Source;
  std::vector<Slot> Slots;
  std::vector<SegmentEnd> Ends;  // twice as many as slots
  std::vector<SegmentScratch*> Scratches;
  std::vector<std::thread> Workers;
  std::mutex Lock;
  // Each kind of wait has its own signal, so that an event wakes only those
  // it concerns: a segment read, one worker; an end published, the workers
  // waiting for ends; a segment done, the writer.
  std::condition_variable SegmentRead, EndPublished, SegmentDone, Rc4Wanted;
  bool Rc4Runner = false;  // a thread of its own carries RC4 through the chained segments
  int64_t Filled = 0;      // segments read into their slots (guarded by Lock)
  int64_t Taken = 0;       // segments taken by a worker (guarded by Lock)
  bool Stopping = false;   // (guarded by Lock)

  ~PassRing() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopping = true;
    }
    SegmentRead.notify_all();
    EndPublished.notify_all();
    Rc4Wanted.notify_all();
    for (std::thread& worker : Workers)
      if (worker.joinable()) worker.join();
    for (SegmentScratch* scratch : Scratches) DeleteSegmentScratch(scratch);
  }
};

SegmentEnd& EndOf(PassRing& ring, int64_t number) {
  return ring.Ends[static_cast<size_t>(number) % ring.Ends.size()];
}

/// Waits for a part of segment `number`'s end and copies it into `states`;
/// false when the pass is stopping.
bool AwaitEnd(PassRing& ring, int64_t number, bool rc4, PassStates& states) {
  std::unique_lock<std::mutex> lock(ring.Lock);
  const SegmentEnd& end = EndOf(ring, number);
  ring.EndPublished.wait(
      lock, [&] { return ring.Stopping || (end.Number == number && (rc4 ? end.Rc4Ready : end.StreamReady)); });
  if (ring.Stopping) return false;
  if (rc4) {
    states.Rc4 = end.End.Rc4;
  } else {
    states.Generator = end.End.Generator;
    states.Keystream = end.End.Keystream;
  }
  return true;
}

/// Publishes a part of segment `number`'s end; with `last`, the segment is done.
void PublishEnd(PassRing& ring, Slot& slot, int64_t number, bool rc4, const PassStates& states, bool last) {
  {
    std::lock_guard<std::mutex> hold(ring.Lock);
    SegmentEnd& end = EndOf(ring, number);
    if (end.Number != number) {
      end.Number = number;
      end.StreamReady = end.Rc4Ready = false;
    }
    if (rc4) {
      end.End.Rc4 = states.Rc4;
      end.Rc4Ready = true;
    } else {
      end.End.Generator = states.Generator;
      end.End.Keystream = states.Keystream;
      end.StreamReady = true;
    }
    if (last) slot.Done = true;
  }
  ring.EndPublished.notify_all();
  if (last) ring.SegmentDone.notify_one();
}

/// Whether segment `plan` takes its RC4 from the runner: its RC4 start is
/// not in the table, and neither is any further one (past the table's RC4
/// states, or without them), so RC4 is one chain from here on. Such a chain
/// handed from worker to worker moves only as fast as each worker is free
/// and running when its turn comes; one thread of its own keeps it going.
bool Rc4FromRunner(const PassRing& ring, const SegmentPlan& plan) {
  const PassSource& source = ring.Source;
  if (!ring.Rc4Runner || plan.Number == 0) return false;
  if (!source.HasPassword || plan.Entry < 0) return true;
  return PastRc4States(*source.Table, static_cast<uint32_t>(plan.Entry));
}

/// Hands segment `slot` to the RC4 runner.
void HandToRunner(PassRing& ring, Slot& slot) {
  {
    std::lock_guard<std::mutex> hold(ring.Lock);
    slot.ReadyForRc4 = true;
  }
  ring.Rc4Wanted.notify_one();
}

/// How segment `plan` may split its keystream chain.
KeystreamSource KeystreamFor(const PassSource& source, const SegmentPlan& plan) {
  KeystreamSource keystream;
  keystream.Seed = source.Seed;
  keystream.Vectors = source.Vectors;
  if (source.HasPassword) {
    keystream.Table = source.Table;
    keystream.Password = &source.Password;
  }
  keystream.Fault = source.Fault.Part == TablePart::KeystreamLane && source.Fault.Entry == plan.Entry;
  return keystream;
}

/// A worker's part of one segment, its two parts in InDirectionOrder, so
/// that each waits for the states it lacks (from the segment before) only
/// when it needs them; the second part ends the segment.
void WorkSegment(PassRing& ring, Slot& slot, SegmentScratch& scratch) {
  const PassSource& source = ring.Source;
  const SegmentPlan& plan = slot.Plan;
  const int64_t number = plan.Number;
  uint8_t* data = slot.Data.get();
  PassStates start;
  bool stream = false, rc4 = false;
  KnownStarts(source, plan, start, stream, rc4);
  slot.FromTable = number > 0 && (stream || rc4);
  const KeystreamSource keystream = KeystreamFor(source, plan);
  PassStates states = start;
  const bool runner = Rc4FromRunner(ring, plan);
  InDirectionOrder(source.Encrypting, [&](bool rc4Part) {
    const bool last = rc4Part == source.Encrypting;
    if (!rc4Part) {
      if (!stream && !AwaitEnd(ring, number - 1, false, start)) return false;
      states.Generator = start.Generator;
      states.Keystream = start.Keystream;
      slot.LaneAgain = StreamPart(plan, data, source.Encrypting, keystream, states, scratch, source.Vectors);
      slot.Start.Generator = start.Generator;
      slot.Start.Keystream = start.Keystream;
      PublishEnd(ring, slot, number, false, states, last);
      return true;
    }
    if (runner) {
      // Encrypting, the runner adds RC4 after the stream part and ends the
      // segment; decrypting, it has taken RC4 off as the segment was read.
      if (source.Encrypting) {
        HandToRunner(ring, slot);
        return false;
      }
      return AwaitEnd(ring, number, true, states);
    }
    if (!rc4 && !AwaitEnd(ring, number - 1, true, start)) return false;
    states.Rc4 = start.Rc4;
    XorRc4(states.Rc4, data, plan.Bytes);
    slot.Start.Rc4 = start.Rc4;
    PublishEnd(ring, slot, number, true, states, last);
    return true;
  });
}

/// The RC4 runner: goes through the segments in order and, for those whose
/// RC4 is its own, adds it (when decrypting, as soon as the segment is read;
/// when encrypting, once its worker has shuffled it) from the end of the one
/// before, and publishes the end.
void RunRc4(PassRing* ring) {
  PassStates carried;
  int64_t carriedFrom = -1;  // the segment whose RC4 end `carried` holds
  for (int64_t number = 1;; ++number) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(ring->Lock);
      ring->Rc4Wanted.wait(lock, [&] { return ring->Stopping || number < ring->Filled; });
      if (ring->Stopping) return;
      slot = &ring->Slots[static_cast<size_t>(number) % ring->Slots.size()];
      // A slot that holds a later segment already was written, so its
      // segment was none of the runner's.
      if (slot->Plan.Number != number || !Rc4FromRunner(*ring, slot->Plan)) continue;
      if (ring->Source.Encrypting) {
        ring->Rc4Wanted.wait(lock, [&] { return ring->Stopping || slot->ReadyForRc4; });
        if (ring->Stopping) return;
      }
    }
    PassStates start;
    if (carriedFrom == number - 1) {
      start.Rc4 = carried.Rc4;
    } else if (!AwaitEnd(*ring, number - 1, true, start)) {
      return;
    }
    carried.Rc4 = start.Rc4;
    XorRc4(carried.Rc4, slot->Data.get(), slot->Plan.Bytes);
    carriedFrom = number;
    slot->Start.Rc4 = start.Rc4;
    PublishEnd(*ring, *slot, number, true, carried, ring->Source.Encrypting);
  }
}

/// A worker: takes the segments in their order as they are read.
void Work(PassRing* ring, SegmentScratch* scratch) {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(ring->Lock);
      ring->SegmentRead.wait(lock, [ring] { return ring->Stopping || ring->Taken < ring->Filled; });
      if (ring->Stopping) return;
      slot = &ring->Slots[static_cast<size_t>(ring->Taken++) % ring->Slots.size()];
    }
    WorkSegment(*ring, *slot, *scratch);
  }
}

/// Writes a worked segment in one piece and counts its iterations.
void WriteSegment(const SegmentPlan& plan, const uint8_t* data, const PassIo& io) {
  if (plan.Bytes > 0) io.Write(data, static_cast<size_t>(plan.Bytes));
  io.Progress(plan.Blocks);
}

/// The pass on the calling thread alone: first the segments in `again`
/// (planned already), then the planner's. `states` are those the first of
/// them starts from, advanced to the pass's end.
void RunAlone(PassPlanner& planner, const std::vector<SegmentPlan>& again, PassStates& states,
              const PassSource& source, const PassIo& io) {
  std::unique_ptr<uint8_t[]> data(new uint8_t[SegmentCapacity]);
  std::unique_ptr<SegmentScratch, void (*)(SegmentScratch*)> scratch(NewSegmentScratch(), DeleteSegmentScratch);
  if (scratch == nullptr) throw std::bad_alloc();
  const auto work = [&](const SegmentPlan& plan) {
    io.Read(data.get(), static_cast<size_t>(plan.Bytes));
    Report.LanesWalkedAgain += TransformSegment(plan, data.get(), source.Encrypting, KeystreamFor(source, plan),
                                                states, *scratch, source.Vectors);
    WriteSegment(plan, data.get(), io);
    ++Report.Segments;
  };
  for (const SegmentPlan& plan : again) work(plan);
  for (SegmentPlan plan; PlanSegment(planner, plan);) work(plan);
}

/// Whether the settings refuse the start of worker `w` (counted from 0).
bool WorkerRefused(const FastPassSettings& settings, int w) {
  return w < 32 && (settings.RefusedWorkers >> w & 1) != 0;
}

/// A ring for `workers` workers with as many of them started (by `io`) as
/// the system (and `settings`) gives; nullptr when it gives no memory for the
/// ring or no worker.
std::unique_ptr<PassRing> MakeRing(const PassSource& source, int workers, const FastPassSettings& settings,
                                   const PassIo& io) {
  std::unique_ptr<PassRing> ring;
  try {
    ring = std::make_unique<PassRing>();
    ring->Source = source;
    ring->Slots.resize(static_cast<size_t>(workers) + 2);
    for (Slot& slot : ring->Slots) slot.Data.reset(new uint8_t[SegmentCapacity]);
    ring->Ends.resize(2 * ring->Slots.size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The runner first, so that the workers know from their start whether it
  // runs; without it, the workers carry RC4 from one to the next.
  ring->Rc4Runner = true;
  std::thread runner;
  if (TryStartThread(io, runner, RunRc4, ring.get())) {
    ring->Workers.push_back(std::move(runner));
  } else {
    ring->Rc4Runner = false;
  }
  const size_t runners = ring->Workers.size();
  for (int w = 0; w < workers; ++w) {
    SegmentScratch* scratch = NewSegmentScratch();
    if (scratch == nullptr) break;
    ring->Scratches.push_back(scratch);
    std::thread worker;
    if (WorkerRefused(settings, w) || !TryStartThread(io, worker, Work, ring.get(), scratch)) break;
    ring->Workers.push_back(std::move(worker));
  }
  if (ring->Workers.size() == runners) return nullptr;
  Report.Workers = static_cast<int>(ring->Workers.size() - runners);
  return ring;
}

/// The pass with workers, from `states` (advanced to the end). Returns false
/// when a state of the table proved wrong: `states` then holds the last
/// confirmed end, `again` the segments read ahead, to make again from it, and
/// the source is positioned at the first of them.
bool RunRing(PassRing& ring, PassPlanner& planner, const PassIo& io, PassStates& states,
             std::vector<SegmentPlan>& again) {
  const auto slots = static_cast<int64_t>(ring.Slots.size());
  int64_t written = 0;
  bool planned = false;
  for (;;) {
    // Read ahead into every free slot.
    while (!planned && ring.Filled < written + slots) {
      Slot& slot = ring.Slots[static_cast<size_t>(ring.Filled % slots)];
      if (!PlanSegment(planner, slot.Plan)) {
        planned = true;
        break;
      }
      io.Read(slot.Data.get(), static_cast<size_t>(slot.Plan.Bytes));
      {
        std::lock_guard<std::mutex> hold(ring.Lock);
        slot.Done = slot.ReadyForRc4 = false;
        ++ring.Filled;
      }
      ring.SegmentRead.notify_one();
      if (Rc4FromRunner(ring, slot.Plan)) ring.Rc4Wanted.notify_one();
    }
    if (planned && written == ring.Filled) return true;
    // Write the next segment in order, once it is done and its start
    // confirmed by the end of the one before.
    Slot& head = ring.Slots[static_cast<size_t>(written % slots)];
    {
      std::unique_lock<std::mutex> lock(ring.Lock);
      ring.SegmentDone.wait(lock, [&head] { return head.Done; });
    }
    if (!SameStates(head.Start, states)) {
      for (int64_t k = written; k < ring.Filled; ++k)
        again.push_back(ring.Slots[static_cast<size_t>(k % slots)].Plan);
      io.Seek(head.Plan.Offset);
      return false;
    }
    WriteSegment(head.Plan, head.Data.get(), io);
    {
      std::lock_guard<std::mutex> hold(ring.Lock);
      states = EndOf(ring, written).End;
    }
    ++Report.Segments;
    Report.FromTable += head.FromTable ? 1 : 0;
    Report.LanesWalkedAgain += head.LaneAgain ? 1 : 0;
    ++written;
  }
}

/// The workers a pass on `processors` runs under the threads setting `threads`.
int WorkersFor(int threads, int processors) {
  if (threads > 0) return threads;
  return std::clamp(processors, 1, MostFastPassWorkers);
}

}  // namespace

int FastPassThreadsFor(int processors) { return WorkersFor(PassSettings().Threads, processors); }

void RunFastPass(int64_t length, bool encrypting, int processors, const PassIo& io) {
  Report = {};
  const FastPassSettings settings = PassSettings();
  PassSource source;
  source.Encrypting = encrypting;
  source.Vectors = settings.Vectors;
  source.Fault = settings.Fault;
  source.Seed = Digests.Seed;
  source.Table = settings.Table ? BuiltInPassTable() : nullptr;
  source.HasPassword = source.Table != nullptr &&
                       FindPassword(*source.Table, Digests.Seed, Digests.Check, source.Password);
  source.Initial = {GeneratorSeed, KeystreamState, Rc4};
  PassPlanner planner = StartPlanner(length, BlockLengthState, source.Table);
  PassStates states = source.Initial;
  std::vector<SegmentPlan> again;
  bool finished = false;
  if (const int workers = WorkersFor(settings.Threads, processors); workers > 1) {
    // Given back when the pass ends or leaves by an exception (its workers
    // stopped first); a program that ends in the middle of a pass leaves it
    // to its workers.
    if (std::unique_ptr<PassRing> ring = MakeRing(source, workers, settings, io)) {
      finished = RunRing(*ring, planner, io, states, again);
      Report.Recomputed = !finished;
    }
  }
  if (!finished) RunAlone(planner, again, states, source, io);
  GeneratorSeed = states.Generator;
  KeystreamState = states.Keystream;
  Rc4 = states.Rc4;
  BlockLengthState = planner.Schedule;
  NotePassReport(Report);
}
