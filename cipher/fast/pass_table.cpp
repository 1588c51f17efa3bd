#include "cipher/fast/pass_table.h"

#include <cstring>

namespace {

/// The bytes of one password's record with `checkpoints` keystream states.
size_t RecordBytes(const PassTable& table, uint32_t checkpoints) {
  // With 10 entries, 3 checkpoints and 2 RC4 states this is 4 * (5 + 10 + 3) + 258 * 2 = 588.
  return 4 * (PassTableRecordWords + size_t{table.Entries} + checkpoints) + Rc4StateBytes * table.Rc4Entries;
}

// Reads just the five fixed words and computes the pointers without following them, so
// ReadPassTable can call it before the record's full length is checked.
PasswordStates RecordAt(const PassTable& table, const uint8_t* record) {
  PasswordStates states;
  states.Seed = WordAt(record);
  states.Check = WordAt(record + 4);
  states.CycleStart = WordAt(record + 8);
  states.CycleLength = WordAt(record + 12);
  states.Checkpoints = WordAt(record + 16);
  states.Generators = record + 4 * PassTableRecordWords;
  states.KeystreamStates = states.Generators + 4 * size_t{table.Entries};
  states.Rc4States = states.KeystreamStates + 4 * size_t{states.Checkpoints};
  return states;
}

}  // namespace

uint32_t WordAt(const uint8_t* bytes) {
  // Bytewise, because an odd number of 258-byte RC4 states leaves the next record off a 4-byte
  // boundary.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

namespace {

/// Whether the `count` words at `words` rise strictly, each below `bound`.
bool Rising(const uint8_t* words, uint32_t count, uint64_t bound) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t word = WordAt(words + 4 * size_t{k});
    if (word >= bound || (k > 0 && word <= WordAt(words + 4 * size_t{k - 1}))) return false;
  }
  return true;
}

}  // namespace

const char* ReadPassTable(const uint8_t* data, size_t size, PassTable& table) {
  if (size < 4 * PassTableHeaderWords) return "shorter than its header";
  if (WordAt(data) != PassTableMagic) return "not a table of the pass's states";
  if (WordAt(data + 4) != PassTableVersion) return "a version this program does not read";
  table.Entries = WordAt(data + 8);
  table.Rc4Entries = WordAt(data + 12);
  table.Passwords = WordAt(data + 16);
  table.Spacing = WordAt(data + 20);
  if (table.Entries == 0) return "no entries";
  if (table.Spacing == 0) return "no spacing of the checkpoints";
  if (table.Rc4Entries > table.Entries) return "more RC4 entries than entries";
  size_t at = 4 * PassTableHeaderWords;
  const size_t lists = 4 * (size_t{table.Entries} + table.Rc4Entries);
  if (size - at < lists) return "its lists cut short";
  table.EntryBlocks = data + at;
  table.Rc4EntryList = table.EntryBlocks + 4 * size_t{table.Entries};
  // The planner meets the entries in their order, Rc4StateIndex searches
  // the RC4 entries by halves.
  if (EntryBlock(table, 0) != 0 || !Rising(table.EntryBlocks, table.Entries, uint64_t{1} << 32))
    return "entries whose blocks do not rise from 0";
  if (!Rising(table.Rc4EntryList, table.Rc4Entries, table.Entries))
    return "RC4 entries that do not rise within the entries";
  at += lists;
  table.Records = data + at;
  for (uint32_t p = 0; p < table.Passwords; ++p) {
    if (size - at < 4 * PassTableRecordWords) return "a record's header cut short";
    const PasswordStates states = RecordAt(table, data + at);
    const size_t bytes = RecordBytes(table, states.Checkpoints);
    if (size - at < bytes) return "a record cut short";
    if (states.CycleLength == 0) return "a record whose keystream chain has no cycle";
    // The checkpoints must cover the chain up to the cycle's first return.
    if (uint64_t{states.Checkpoints} * table.Spacing < uint64_t{states.CycleStart} + states.CycleLength)
      return "a record whose checkpoints stop short of its cycle's return";
    at += bytes;
  }
  if (at != size) return "bytes past its last record";
  return nullptr;
}

bool FindPassword(const PassTable& table, uint32_t seed, uint32_t check, PasswordStates& states) {
  const uint8_t* record = table.Records;
  for (uint32_t p = 0; p < table.Passwords; ++p) {
    const PasswordStates here = RecordAt(table, record);
    if (here.Seed == seed && here.Check == check) {
      states = here;
      return true;
    }
    // Records differ in length with their checkpoint counts, so the next one is found only by
    // stepping over this one.
    record += RecordBytes(table, here.Checkpoints);
  }
  return false;
}

uint32_t EntryBlock(const PassTable& table, uint32_t entry) { return WordAt(table.EntryBlocks + 4 * size_t{entry}); }

uint32_t EntryGenerator(const PasswordStates& states, uint32_t entry) {
  return WordAt(states.Generators + 4 * size_t{entry});
}

bool PastRc4States(const PassTable& table, uint32_t entry) {
  return table.Rc4Entries == 0 || entry > WordAt(table.Rc4EntryList + 4 * size_t{table.Rc4Entries - 1});
}

int64_t Rc4StateIndex(const PassTable& table, uint32_t entry) {
  // Halving needs the list to rise. The result is a place in the list: for entries 0, 4, 9, entry
  // 4 gives 1.
  uint32_t low = 0, high = table.Rc4Entries;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const uint32_t here = WordAt(table.Rc4EntryList + 4 * size_t{middle});
    if (here == entry) return middle;
    if (here < entry) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

// The index must not be Rc4StateIndex's -1, which would become a huge offset.
Rc4State EntryRc4(const PasswordStates& states, int64_t index) {
  const uint8_t* bytes = states.Rc4States + Rc4StateBytes * static_cast<size_t>(index);
  Rc4State state;
  std::memcpy(state.S.data(), bytes, 256);
  state.I = bytes[256];
  state.J = bytes[257];
  return state;
}

bool KeystreamAt(const PassTable& table, const PasswordStates& states, int64_t position, int32_t& state) {
  if (position < 0) return false;
  const int64_t end = int64_t{states.CycleStart} + states.CycleLength;
  // Past the chain's first return to its cycle, positions repeat with the
  // cycle's length.
  if (position >= end) position = states.CycleStart + (position - states.CycleStart) % states.CycleLength;
  const int64_t checkpoint = position / table.Spacing;
  if (checkpoint >= states.Checkpoints) return false;
  int32_t x = static_cast<int32_t>(WordAt(states.KeystreamStates + 4 * static_cast<size_t>(checkpoint)));
  for (int64_t p = checkpoint * table.Spacing; p < position; ++p)
    KeystreamNext(x, static_cast<int32_t>(states.Seed));
  state = x;
  return true;
}

int64_t NextCheckpointPosition(const PassTable& table, const PasswordStates& states, int64_t position) {
  const int64_t spacing = table.Spacing, start = states.CycleStart, length = states.CycleLength;
  const auto ahead = [spacing](int64_t p) { return (spacing - p % spacing) % spacing; };
  if (position < start + length) return position + ahead(position);
  // Past the first return, position p reads as start + (p - start) % length.
  const int64_t index = (position - start) % length;
  // With spacing 4, start 10 and length 6, position 23 reads as 11 and moves one on to 24.
  // Position 26 reads as 14, where two more would leave the cycle, so it goes to 30, which reads
  // as 12.
  const int64_t step = ahead(start + index);
  if (index + step < length) return position + step;
  // The cycle begins again before a checkpoint: from its first position.
  return position + (length - index) + ahead(start);
}
