// The fast pass against the plain one: the same output and the same cipher
// state left behind, block by block as the file processing drives them.

#include "cipher/fast/fast_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/pass_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// What a pass gives and leaves behind.
struct PassResult {
  Bytes Output;
  uint32_t Generator = 0;
  int32_t Keystream = 0;
  Rc4State Rc4After{};
  int32_t Schedule = 0;

  bool operator==(const PassResult& other) const {
    return Output == other.Output && Generator == other.Generator && Keystream == other.Keystream &&
           Rc4After.S == other.Rc4After.S && Rc4After.I == other.Rc4After.I && Rc4After.J == other.Rc4After.J &&
           Schedule == other.Schedule;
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

/// One pass over `data` in the schedule's blocks; `fast` takes the fast
/// routines, else the plain ones.
PassResult RunPass(const std::string& password, const Bytes& data, bool encrypting, bool fast) {
  StartPass(password);
  Bytes in(BlockCapacity), out(BlockCapacity);
  InBuffer = in.data();
  OutBuffer = out.data();
  PassResult result;
  if (fast) StartFastPass(1);  // the thread count is FastPassThreads
  size_t position = 0;
  for (;;) {
    const uint16_t asked = NextBlockLength();
    const auto got = static_cast<uint16_t>(std::min<size_t>(asked, data.size() - position));
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(position), got, in.begin());
    if (fast) {
      RunFastBlock(got, encrypting);
    } else {
      MakePermutation(1, got, PermTable);
      encrypting ? EncryptBlock(got) : DecryptBlock(got);
    }
    result.Output.insert(result.Output.end(), out.begin(), out.begin() + got);
    position += got;
    if (got == 0 && position == data.size()) break;
  }
  if (fast) FinishFastPass();
  InBuffer = OutBuffer = nullptr;
  result.Generator = GeneratorSeed;
  result.Keystream = KeystreamState;
  result.Rc4After = Rc4;
  result.Schedule = BlockLengthState;
  return result;
}

/// Plain and fast, in both directions, with the thread setting given.
void ExpectSamePasses(const std::string& password, const Bytes& data, int threads) {
  FastPassThreads = threads;
  SearchAlwaysShared = threads > 3;
  for (bool encrypting : {true, false}) {
    SCOPED_TRACE(testing::Message() << "password '" << password << "', " << data.size() << " bytes, "
                                    << (encrypting ? "encrypting" : "decrypting") << ", threads " << threads);
    const PassResult plain = RunPass(password, data, encrypting, false);
    const PassResult fast = RunPass(password, data, encrypting, true);
    EXPECT_TRUE(fast == plain);
  }
  FastPassThreads = 0;
  SearchAlwaysShared = false;
}

// 3418 is the first block exactly; the second block always asks for nothing,
// so 3419 meets an empty block while a byte remains; 300000 bytes are many
// blocks and several keystream chunks, the last block cut short; 65536
// bytes end exactly with the first keystream chunk.
TEST(FastPass, SameOutputAndStatesAcrossBlockBoundaries) {
  for (size_t size : {0, 1, 3417, 3418, 3419, 65536, 300000})
    for (int threads : {1, 2, 3, 4, 8}) ExpectSamePasses("42", Pseudorandom(size, static_cast<uint32_t>(size)), threads);
}

TEST(FastPass, SameForEveryPasswordOfTheField) {
  std::vector<std::string> passwords = {""};
  for (char a = '0'; a <= '9'; ++a) passwords.push_back(std::string(1, a));
  for (char a = '0'; a <= '9'; ++a)
    for (char b = '0'; b <= '9'; ++b) passwords.push_back(std::string{a, b});
  ASSERT_EQ(passwords.size(), 111u);
  const Bytes data = Pseudorandom(5000, 7);
  for (const std::string& password : passwords) {
    ExpectSamePasses(password, data, 3);
    if (HasFailure()) return;
  }
}

// Under "79" the StreamStep chain enters a cycle of 21227 states after
// 140410 steps, and the search finds it by byte 283370: the rest of the file
// is replayed from the recorded cycle.
TEST(FastPass, ReplaysTheKeystreamCycleExactly) {
  const Bytes data = Pseudorandom(400000, 79);
  for (int threads : {1, 2, 3}) {
    ExpectSamePasses("79", data, threads);
    const StreamCycleReport cycle = LastStreamCycle();
    EXPECT_TRUE(cycle.Found);
    EXPECT_EQ(cycle.Length, 21227u);
    EXPECT_EQ(cycle.FoundAt, 262143 + 21227);
  }
}

// A run on one thread, one with the keystream made ahead and one that also
// finds the permutations ahead give the same bytes, also without the
// shuffle's vector path.
TEST(FastPass, ThreadSettingsAndShufflePathsAgree) {
  const Bytes data = Pseudorandom(70000, 3);
  FastPassThreads = 1;
  const PassResult single = RunPass("7", data, true, true);
  FastPassThreads = 2;
  const PassResult helped = RunPass("7", data, true, true);
  FastPassThreads = 3;
  const PassResult ahead = RunPass("7", data, true, true);
  ShuffleVectorsAllowed = false;
  const PassResult portable = RunPass("7", data, true, true);
  ShuffleVectorsAllowed = true;
  FastPassThreads = 0;
  EXPECT_TRUE(single == helped);
  EXPECT_TRUE(single == ahead);
  EXPECT_TRUE(single == portable);
}

// Threads the system refuses leave the pass with fewer, never other bytes:
// the keystream maker refused (it is made on the pass's thread), the finder
// ahead refused after its team started (the team stops, the pass searches),
// a team that got only some of its helpers, and every start refused.
TEST(FastPass, SameWhenTheSystemRefusesThreads) {
  struct Case {
    int Threads;
    uint32_t Refused;  // bit k: the pass's k-th thread start
    const char* What;
  };
  const Case cases[] = {
      {2, 0b1, "keystream maker"},
      {3, 0b10, "finder ahead"},
      {8, 0b10, "first of five helpers"},
      {8, 0b1000, "third of five helpers"},
      {8, 0b1000000, "finder of a full team"},
      {8, ~0u, "every start"},
  };
  const Bytes data = Pseudorandom(70000, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RefusedThreadStarts = c.Refused;
    ExpectSamePasses("79", data, c.Threads);
    RefusedThreadStarts = 0;
  }
}

}  // namespace
