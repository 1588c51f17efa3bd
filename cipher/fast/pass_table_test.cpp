// The reader of the table of the pass's states: the project's own table
// reads (a table it rejects would leave every pass slower, with no word),
// and every corruption of a small table is rejected for what it is.

#include "cipher/fast/pass_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void PutWord(Bytes& out, uint32_t word) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(word >> (8 * k)));
}

void SetWord(Bytes& bytes, size_t at, uint32_t word) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(word >> (8 * k));
}

// A small table that reads: 3 entries at blocks 0, 5, 9; RC4 states at
// entries 1 and 2; checkpoints every 4 positions; two passwords, the first
// with a chain whose cycle returns at position 3 + 5 = 8 (two checkpoints,
// exactly enough), the second at 0 + 9 (three).
constexpr uint32_t Entries = 3, Rc4Entries = 2, Spacing = 4;
constexpr size_t Blocks = 4 * PassTableHeaderWords;       // where the entries' blocks start
constexpr size_t Rc4List = Blocks + 4 * Entries;          // where the RC4 entries start
constexpr size_t FirstRecord = Rc4List + 4 * Rc4Entries;  // seed, check, cycle start, length, checkpoints
constexpr size_t FirstRecordBytes = 4 * (PassTableRecordWords + Entries + 2) + Rc4StateBytes * Rc4Entries;
constexpr size_t SecondRecord = FirstRecord + FirstRecordBytes;

void PutRecord(Bytes& out, uint32_t seed, uint32_t cycleStart, uint32_t cycleLength, uint32_t checkpoints) {
  for (const uint32_t word : {seed, seed + 1, cycleStart, cycleLength, checkpoints}) PutWord(out, word);
  for (uint32_t e = 0; e < Entries; ++e) PutWord(out, seed * 100 + e);
  for (uint32_t c = 0; c < checkpoints; ++c) PutWord(out, seed * 1000 + c);
  for (uint32_t r = 0; r < Rc4Entries; ++r)
    for (size_t b = 0; b < Rc4StateBytes; ++b) out.push_back(static_cast<uint8_t>(b + r));
}

Bytes SmallTable() {
  Bytes out;
  for (const uint32_t word : {PassTableMagic, PassTableVersion, Entries, Rc4Entries, 2u, Spacing})
    PutWord(out, word);
  for (const uint32_t block : {0u, 5u, 9u}) PutWord(out, block);
  for (const uint32_t entry : {1u, 2u}) PutWord(out, entry);
  PutRecord(out, 7, 3, 5, 2);
  PutRecord(out, 8, 0, 9, 3);
  return out;
}

// The project's own table is read, never silently refused (which would
// leave every pass with the same bytes, only slower).
TEST(PassTable, BuiltInTableReads) {
  EXPECT_STREQ(BuiltInPassTableProblem(), nullptr);
  EXPECT_NE(BuiltInPassTable(), nullptr);
}

TEST(PassTable, SmallTableReadsAndIsLookedUp) {
  const Bytes bytes = SmallTable();
  PassTable table;
  ASSERT_EQ(ReadPassTable(bytes.data(), bytes.size(), table), nullptr);
  EXPECT_EQ(EntryBlock(table, 2), 9u);
  EXPECT_EQ(Rc4StateIndex(table, 0), -1);
  EXPECT_EQ(Rc4StateIndex(table, 1), 0);
  EXPECT_EQ(Rc4StateIndex(table, 2), 1);
  PasswordStates states;
  ASSERT_TRUE(FindPassword(table, 8, 9, states));
  EXPECT_EQ(EntryGenerator(states, 1), 801u);
  EXPECT_EQ(EntryRc4(states, 1).S[0], 1);
  int32_t keystream = 0;
  ASSERT_TRUE(KeystreamAt(table, states, 8, keystream));
  EXPECT_EQ(keystream, 8002);
}

// Each corruption of the small table, and what the reader says of it.
TEST(PassTable, EveryCorruptTableIsRejectedForWhatIsWrong) {
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Corrupt;
    std::string Problem;
  };
  const Case cases[] = {
      {"cut inside the header", [](Bytes& b) { b.resize(4 * PassTableHeaderWords - 1); }, "shorter than its header"},
      {"another magic", [](Bytes& b) { b[0] ^= 1; }, "not a table of the pass's states"},
      {"a later version", [](Bytes& b) { SetWord(b, 4, PassTableVersion + 1); },
       "a version this program does not read"},
      {"no entries", [](Bytes& b) { SetWord(b, 8, 0); }, "no entries"},
      {"a spacing of 0", [](Bytes& b) { SetWord(b, 20, 0); }, "no spacing of the checkpoints"},
      {"RC4 entries past the entries' count", [](Bytes& b) { SetWord(b, 12, Entries + 1); },
       "more RC4 entries than entries"},
      {"lists past the end", [](Bytes& b) { SetWord(b, 8, 1u << 28); }, "its lists cut short"},
      {"a first entry past block 0", [](Bytes& b) { SetWord(b, Blocks, 1); },
       "entries whose blocks do not rise from 0"},
      {"two entries at one block", [](Bytes& b) { SetWord(b, Blocks + 4, 9); },
       "entries whose blocks do not rise from 0"},
      {"RC4 entries falling",
       [](Bytes& b) {
         SetWord(b, Rc4List, 2);
         SetWord(b, Rc4List + 4, 1);
       },
       "RC4 entries that do not rise within the entries"},
      {"an RC4 entry twice", [](Bytes& b) { SetWord(b, Rc4List, 2); },
       "RC4 entries that do not rise within the entries"},
      {"an RC4 entry past the entries", [](Bytes& b) { SetWord(b, Rc4List + 4, Entries); },
       "RC4 entries that do not rise within the entries"},
      {"cut inside a record's header", [](Bytes& b) { b.resize(SecondRecord + 8); }, "a record's header cut short"},
      {"one byte short", [](Bytes& b) { b.pop_back(); }, "a record cut short"},
      {"more checkpoints than bytes", [](Bytes& b) { SetWord(b, FirstRecord + 16, 1000); }, "a record cut short"},
      {"a chain without a cycle", [](Bytes& b) { SetWord(b, FirstRecord + 12, 0); },
       "a record whose keystream chain has no cycle"},
      {"a cycle one past the checkpoints", [](Bytes& b) { SetWord(b, FirstRecord + 12, 6); },
       "a record whose checkpoints stop short of its cycle's return"},
      {"one byte more", [](Bytes& b) { b.push_back(0); }, "bytes past its last record"},
      {"a password fewer in the header", [](Bytes& b) { SetWord(b, 16, 1); }, "bytes past its last record"},
  };
  for (const Case& c : cases) {
    Bytes bytes = SmallTable();
    c.Corrupt(bytes);
    PassTable table;
    const char* problem = ReadPassTable(bytes.data(), bytes.size(), table);
    EXPECT_EQ(problem == nullptr ? "(read)" : std::string(problem), c.Problem) << c.What;
  }
}

}  // namespace
