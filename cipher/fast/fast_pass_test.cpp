// The fast pass against the plain block loop: the same output and the same
// cipher state left behind, at every thread setting, with and without the
// table of the pass's states, and with a wrong entry in it; and the table
// itself against the plain procedures.

#include "cipher/fast/fast_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cipher/fast/pass_table.h"
#include "cipher/fast/segment.h"
#include "platform/process.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/plain_pass.h"
#include "tests/support/test_knobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// What a pass gives and leaves behind.
struct PassResult {
  Bytes Output;
  uint32_t Blocks = 0;
  uint32_t Generator = 0;
  int32_t Keystream = 0;
  Rc4State Rc4After{};
  int32_t Schedule = 0;

  bool operator==(const PassResult& other) const {
    return Output == other.Output && Blocks == other.Blocks && Generator == other.Generator &&
           Keystream == other.Keystream && Rc4After.S == other.Rc4After.S && Rc4After.I == other.Rc4After.I &&
           Rc4After.J == other.Rc4After.J && Schedule == other.Schedule;
  }
};

Bytes Pseudorandom(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

PassResult StatesAfter(PassResult result) {
  result.Generator = GeneratorSeed;
  result.Keystream = KeystreamState;
  result.Rc4After = Rc4;
  result.Schedule = BlockLengthState;
  return result;
}

/// The plain block loop over `data`, as the file processing ran it before
/// the fast pass.
PassResult PlainPass(const std::string& password, const Bytes& data, bool encrypting) {
  StartPass(password);
  PassResult result;
  const uint8_t* next = data.data();
  result.Blocks = RunPlainPass(
      static_cast<int64_t>(data.size()), encrypting,
      [&](uint8_t* to, size_t count) {
        std::copy_n(next, count, to);
        next += count;
      },
      [&](const uint8_t* from, size_t count) { result.Output.insert(result.Output.end(), from, from + count); });
  return StatesAfter(result);
}

/// The pass's files, in memory.
struct MemoryFiles {
  const Bytes* Source = nullptr;
  size_t ReadAt = 0;
  PassResult* Result = nullptr;
};
MemoryFiles Files;

void ReadMemory(uint8_t* to, size_t count) {
  ASSERT_LE(Files.ReadAt + count, Files.Source->size());
  if (count == 0) return;  // an empty source has no bytes to point at
  std::memcpy(to, Files.Source->data() + Files.ReadAt, count);
  Files.ReadAt += count;
}
void SeekMemory(int64_t position) { Files.ReadAt = static_cast<size_t>(position); }
void WriteMemory(const uint8_t* data, size_t count) {
  EXPECT_GT(count, 0u);
  Files.Result->Output.insert(Files.Result->Output.end(), data, data + count);
}
void CountBlocks(uint32_t count) { Files.Result->Blocks += count; }

PassResult FastPass(const std::string& password, const Bytes& data, bool encrypting) {
  StartPass(password);
  PassResult result;
  Files = {&data, 0, &result};
  RunFastPass(static_cast<int64_t>(data.size()), encrypting, 1,
              {ReadMemory, SeekMemory, WriteMemory, CountBlocks, StartHelperThread});
  EXPECT_EQ(Files.ReadAt, data.size()) << "the pass reads exactly its bytes";
  return StatesAfter(result);
}

/// The plain pass of each case, made once.
const PassResult& PlainOf(const std::string& password, const Bytes& data, bool encrypting) {
  static std::map<std::tuple<std::string, Bytes, bool>, PassResult> made;
  auto key = std::make_tuple(password, data, encrypting);
  auto found = made.find(key);
  if (found == made.end()) found = made.emplace(key, PlainPass(password, data, encrypting)).first;
  return found->second;
}

/// Plain and fast, in both directions, with the thread setting given.
void ExpectSamePasses(const std::string& password, const Bytes& data, int threads) {
  FastPassThreads = threads;
  for (bool encrypting : {true, false}) {
    SCOPED_TRACE(testing::Message() << "password '" << password << "', " << data.size() << " bytes, "
                                    << (encrypting ? "encrypting" : "decrypting") << ", threads " << threads
                                    << (PassTableAllowed ? "" : ", no table"));
    EXPECT_TRUE(FastPass(password, data, encrypting) == PlainOf(password, data, encrypting));
  }
  FastPassThreads = 0;
}

TEST(PassTable, IsBuiltInAndHoldsEveryPasswordOfTheField) {
  const PassTable* table = BuiltInPassTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Passwords, 111u);
  for (const std::string& password : FieldPasswords()) {
    StartPass(password);
    PasswordStates states;
    EXPECT_TRUE(FindPassword(*table, Digests.Seed, Digests.Check, states)) << password;
  }
  StartPass("123");
  PasswordStates states;
  EXPECT_FALSE(FindPassword(*table, Digests.Seed, Digests.Check, states)) << "a password outside the field";
}

// The table's states for the first few MiB against the plain procedures
// walked block by block and byte by byte: the generator at every entry, RC4
// where an entry has it, KeystreamState at every entry's offset (past the
// chain's return to its cycle for "79", whose tail is 140410 steps and cycle
// 21227).
TEST(PassTable, StatesAreThoseOfThePlainProcedures) {
  const PassTable* table = BuiltInPassTable();
  ASSERT_NE(table, nullptr);
  constexpr int64_t Reach = int64_t{3} << 20;
  for (const char* password : {"", "7", "42", "79", "99"}) {
    SCOPED_TRACE(password);
    StartPass(password);
    PasswordStates states;
    ASSERT_TRUE(FindPassword(*table, Digests.Seed, Digests.Check, states));
    if (std::string(password) == "79") {
      EXPECT_EQ(states.CycleStart, 140410u);
      EXPECT_EQ(states.CycleLength, 21227u);
    }
    int64_t offset = 0;
    uint32_t entry = 0;
    for (uint32_t block = 0; offset < Reach; ++block) {
      if (entry < table->Entries && EntryBlock(*table, entry) == block) {
        SCOPED_TRACE(testing::Message() << "entry " << entry << " at " << offset);
        ASSERT_EQ(EntryGenerator(states, entry), GeneratorSeed);
        int32_t keystream = 0;
        ASSERT_TRUE(KeystreamAt(*table, states, offset, keystream));
        ASSERT_EQ(keystream, KeystreamState);
        if (const int64_t index = Rc4StateIndex(*table, entry); index >= 0) {
          const Rc4State kept = EntryRc4(states, index);
          ASSERT_TRUE(kept.S == Rc4.S && kept.I == Rc4.I && kept.J == Rc4.J);
        }
        ++entry;
      }
      const uint16_t n = NextBlockLength();
      MakePermutation(1, n, PermTable);
      for (int i = 0; i < n; ++i) CipherByte(0);
      offset += n;
    }
    EXPECT_GT(entry, 40u);
  }
}

// The keystream chain over segments far into a pass, walked in lanes from
// the table's checkpoints (16 and 8 lanes, which take the vector step, and
// 3, which do not; with and without the vector step, and with a wrong lane
// start), against the chain walked byte by byte.
TEST(PassTable, KeystreamLanesGiveTheChainsBytes) {
  const PassTable* table = BuiltInPassTable();
  ASSERT_NE(table, nullptr);
  StartPass("42");
  PasswordStates states;
  ASSERT_TRUE(FindPassword(*table, Digests.Seed, Digests.Check, states));
  const int64_t offset = (int64_t{100} << 20) + 12345;
  int32_t start = 0;
  ASSERT_TRUE(KeystreamAt(*table, states, offset, start));
  for (const int64_t count : {int64_t{1} << 20, int64_t{139264}, int64_t{50001}}) {
    Bytes plain = Pseudorandom(static_cast<size_t>(count), 1);
    const Bytes data = plain;
    int32_t x = start;
    for (uint8_t& b : plain) b ^= KeystreamNext(x, static_cast<int32_t>(Digests.Seed));
    for (const bool vectors : {true, false}) {
      for (const bool fault : {false, true}) {
        SCOPED_TRACE(testing::Message() << count << " bytes, vectors " << vectors << ", fault " << fault);
        Bytes lanes = data;
        int32_t state = start;
        const KeystreamSource source{Digests.Seed, table, &states, vectors, fault};
        EXPECT_EQ(XorKeystream(lanes.data(), offset, count, state, source), fault);
        EXPECT_EQ(state, x);
        EXPECT_TRUE(lanes == plain);
      }
    }
  }
}

// 3418 is the first block exactly; the second block always asks for nothing,
// so 3419 meets an empty block while a byte remains; 300000 bytes span
// several segments of the table, the last block cut short; 3 MiB + 5 many
// segments, RC4 taken from the table and carried between its states.
TEST(FastPass, SameOutputAndStatesAtEveryThreadCountWithAndWithoutTheTable) {
  for (const bool table : {true, false}) {
    PassTableAllowed = table;
    for (size_t size : {0, 1, 3417, 3418, 3419, 300000, (3 << 20) + 5})
      for (int threads : {1, 2, 3, 4, 8})
        ExpectSamePasses("42", Pseudorandom(size, static_cast<uint32_t>(size)), threads);
    PassTableAllowed = true;
  }
}

// Every password of the field, its segments started from the table (and so
// confirmed), all but the first and the one after the short last block,
// which only the pass itself knows; a password outside it, whose states are all carried; and "79",
// whose keystream chain returns to its cycle within the file.
TEST(FastPass, SameForEveryPasswordAndTakesTheTableForThoseOfTheField) {
  const Bytes data = Pseudorandom(150000, 7);
  for (const std::string& password : FieldPasswords()) {
    ExpectSamePasses(password, data, 4);
    const FastPassReport report = LastFastPass();
    EXPECT_EQ(report.FromTable, report.Segments - 2) << password;
    EXPECT_FALSE(report.Recomputed) << password;
    if (HasFailure()) return;
  }
  ExpectSamePasses("123", data, 4);
  EXPECT_EQ(LastFastPass().FromTable, 0);
  ExpectSamePasses("79", Pseudorandom(400000, 79), 3);
}

// A wrong state in the table never makes a wrong file: the segment that
// started from it is not confirmed by the one before, and the rest of the
// pass is made on one thread from there; a wrong start of a lane of the
// keystream's chain is not confirmed by the lane before it, and the lanes
// from there are walked again. Entry 4 holds an RC4 state, entry 5 none;
// the segment of entry 52 is long enough for two lanes.
TEST(FastPass, AWrongTableEntryStillGivesIdenticalBytes) {
  struct Case {
    int64_t Entry;
    TablePart Part;
  };
  const Case cases[] = {
      {4, TablePart::Generator},      {4, TablePart::Keystream}, {4, TablePart::Rc4},
      {5, TablePart::Generator},      {5, TablePart::Keystream}, {1, TablePart::Generator},
      {52, TablePart::KeystreamLane},
  };
  const Bytes shorter = Pseudorandom(600000, 5), longer = Pseudorandom(3 << 20, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.Entry << ", part " << static_cast<int>(c.Part));
    const bool lane = c.Part == TablePart::KeystreamLane;
    TableFaultToPut = {c.Entry, c.Part};
    for (int threads : {1, 2, 4, 8}) {
      ExpectSamePasses("61", lane ? longer : shorter, threads);
      const FastPassReport report = LastFastPass();
      EXPECT_EQ(report.Recomputed, threads > 1 && !lane);
      EXPECT_EQ(report.LanesWalkedAgain, lane ? 1 : 0);
    }
    TableFaultToPut = {};
  }
}

TEST(FastPass, SameWithoutTheVectorPaths) {
  PassVectorsAllowed = false;
  ExpectSamePasses("7", Pseudorandom(70000, 3), 3);
  PassVectorsAllowed = true;
}

// Threads the system refuses leave the pass with fewer workers, never other
// bytes; with none, the calling thread works alone.
TEST(FastPass, SameWhenTheSystemRefusesThreads) {
  struct Case {
    int Threads;
    uint32_t Refused;  // bit k: the pass's k-th worker
    int Workers;
    const char* What;
  };
  const Case cases[] = {
      {2, 0b10, 1, "the second of two"},
      {8, 0b1000, 3, "the fourth of eight"},
      {8, ~0u, 0, "every start"},
  };
  const Bytes data = Pseudorandom(300000, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RefusedWorkerStarts = c.Refused;
    ExpectSamePasses("79", data, c.Threads);
    EXPECT_EQ(LastFastPass().Workers, c.Workers);
    RefusedWorkerStarts = 0;
  }
}

}  // namespace
