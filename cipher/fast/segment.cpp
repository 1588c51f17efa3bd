#include "cipher/fast/segment.h"

#include <algorithm>
#include <cstring>
#include <new>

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
    // The pass's own loop: a read of nothing for a request of more marks
    // the end by itself; only a request of nothing needs the size to tell.
    const int64_t requested = NextBlockLength(p.Schedule);
    const int64_t got = std::min(requested, p.Length - p.Offset - plan.Bytes);
    ++p.Block;
    ++plan.Blocks;
    plan.Bytes += got;
    p.CutShort = p.CutShort || got < requested;
    if (got == 0 && (requested > 0 || p.Offset + plan.Bytes >= p.Length)) {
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

void ShuffleSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, uint32_t seed, uint32_t& generator,
                    int32_t& keystream, SegmentScratch& scratch, bool vectors) {
  int32_t schedule = plan.Schedule;
  int64_t done = 0;
  uint32_t g = generator;
  int32_t k = keystream;
  const auto stir = static_cast<int32_t>(seed);
  const uint16_t* table = scratch.Table;
  uint8_t* copy = scratch.Block;
  for (uint32_t b = 0; b < plan.Blocks; ++b) {
    const int64_t requested = NextBlockLength(schedule);
    const auto n = static_cast<uint16_t>(std::min(requested, plan.Bytes - done));
    g ^= SeedMix(g);
    g = FindPermutation(g, n, scratch.Table, *scratch.Shuffle, vectors);
    uint8_t* block = data + done;
    if (encrypting) {
      std::memcpy(copy, block, n);
      for (int i = 0; i < n; ++i) {
        k = StreamStep(k ^ stir);
        block[i] = static_cast<uint8_t>(copy[table[i + 1] - 1] ^ k);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        k = StreamStep(k ^ stir);
        copy[i] = static_cast<uint8_t>(block[i] ^ k);
      }
      for (int i = 0; i < n; ++i) block[table[i + 1] - 1] = copy[i];
    }
    done += n;
  }
  generator = g;
  keystream = k;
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

void TransformSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, uint32_t seed, PassStates& states,
                      SegmentScratch& scratch, bool vectors) {
  if (!encrypting) XorRc4(states.Rc4, data, plan.Bytes);
  ShuffleSegment(plan, data, encrypting, seed, states.Generator, states.Keystream, scratch, vectors);
  if (encrypting) XorRc4(states.Rc4, data, plan.Bytes);
}
