/*
 * Checks the keystream against published RC4 vectors and hand-computable values of the 32-bit
 * step, then checks the byte cipher that joins the two. The functions under test work on
 * process-wide state: `Rc4`, `KeystreamState` and the seed in `Digests`. Each draw advances that
 * state, so a test has to key or set it before drawing and again before repeating a sequence.
 */
#include "cipher/keystream.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/pass_fixture.h"

#include "tests/support/vector_file.h"

namespace {

// Draws from the global `Rc4` and leaves it advanced, so consecutive calls return consecutive
// stretches of one keystream.
std::string DrawRc4(size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) out += char(Rc4Next());
  return out;
}

// Key and Keystream are hexadecimal text, two digits per byte. Offset counts output bytes since
// keying, so 0x0010 starts at the 17th byte.
struct Rfc6229Case {
  const char* Key;
  int Offset;
  const char* Keystream;  // 16 bytes from Offset on
};

// RFC 6229, section 2: keystream bytes of RC4 for the given keys and offsets.
const Rfc6229Case Rfc6229[] = {
    {"0102030405", 0x0000, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 0x0010, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 0x00f0, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 0x0100, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 0x01f0, "42b7d0cdd918a8a33dd51781c81f4041"},
    {"0102030405", 0x0200, "6459844432a7da923cfb3eb4980661f6"},
    {"0102030405", 0x02f0, "ec10327bde2beefd18f9277680457e22"},
    {"0102030405", 0x0300, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
    {"0102030405", 0x03f0, "45129048e6a0ed0b56b490338f078da5"},
    {"0102030405", 0x0400, "30abbcc7c20b01609f23ee2d5f6bb7df"},
    {"0102030405", 0x05f0, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 0x0600, "d8729db41882259bee4f825325f5a130"},
    {"0102030405", 0x07f0, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
    {"0102030405", 0x0800, "cc582f8ba9f265e2b1be9112e975d2d7"},
    {"0102030405", 0x0bf0, "f2e30f9bd102ecbf75aaade9bc35c43c"},
    {"0102030405", 0x0c00, "ec0e11c479dc329dc8da7968fe965681"},
    {"0102030405", 0x0ff0, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 0x1000, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708", 0x0000, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708", 0x1000, "3fb46e2c8f0f068edce8cdcd7dfc5862"},
    {"0102030405060708090a0b0c0d0e0f10", 0x0000, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 0x1000, "a36a4c301ae8ac13610ccbc12256cacc"},
    {"833222772a", 0x0000, "80ad97bdc973df8a2e879e92a497efda"},
};

TEST(Rc4, MatchesRfc6229Keystreams) {
  for (const Rfc6229Case& c : Rfc6229) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << " offset " << c.Offset);
    // Rows sharing a key still key again, because Offset counts from a fresh state.
    Rc4Setup(MakeText(FromHex(c.Key)));
    // Drawn only to be dropped: for offset 0x1000 this skips 4096 bytes.
    DrawRc4(c.Offset);
    EXPECT_EQ(DrawRc4(16), FromHex(c.Keystream));
  }
}

// Rc4Fill works on a copy of the permutation; pieces of every length mod 8,
// one after the other, give the per-byte bytes and leave the same state.
TEST(Rc4, FillGivesTheBytesAndStateOfSingleSteps) {
  Rc4Setup(MakeText("42"));
  // Copied before any draw, so both generators start from the same permutation and indices.
  Rc4State filled = Rc4;
  std::string expected, got;
  // On a little-endian machine 7 takes only the single-byte loop, 8 only the eight-byte store, and
  // 15 one store plus seven single bytes. A piece of 0 must change nothing.
  for (size_t piece : {0, 1, 7, 8, 9, 15, 16, 1000, 3}) {
    expected += DrawRc4(piece);
    std::vector<uint8_t> out(piece);
    Rc4Fill(filled, out.data(), piece);
    got.append(out.begin(), out.end());
  }
  EXPECT_EQ(got, expected);
  // Equal bytes alone would not show that the last piece's state was written back, as nothing is
  // drawn after it.
  EXPECT_TRUE(filled.S == Rc4.S && filled.I == Rc4.I && filled.J == Rc4.J);
}

struct ClassicCase {
  const char* Key;
  const char* Plaintext;
  const char* Ciphertext;
};

// Classic published RC4 vectors: the ciphertext is plaintext XOR keystream.
const ClassicCase Classic[] = {
    {"0123456789abcdef", "0123456789abcdef", "75b7878099e0c596"},
    {"0123456789abcdef", "0000000000000000", "7494c2e7104b0879"},
    {"00", "00000000000000000000000000000000", "de188941a3375d3a8a061e67576e926d"},
    {"ef012345", "00000000000000000000", "d6a141a7ec3c38dfbd61"},
    {"4b6579", "506c61696e74657874", "bbf316e8d940af0ad3"},
    {"536563726574", "41747461636b206174206461776e", "45a01f645fc35b383552544b9bf5"},
};

TEST(Rc4, MatchesClassicVectors) {
  for (const ClassicCase& c : Classic) {
    SCOPED_TRACE(c.Key);
    Rc4Setup(MakeText(FromHex(c.Key)));
    std::string out = FromHex(c.Plaintext);
    // In the first row, plaintext 01h XOR keystream byte 74h gives 75h. The second row's zero
    // plaintext shows that keystream bare.
    for (char& b : out) b = char(uint8_t(b) ^ Rc4Next());
    EXPECT_EQ(out, FromHex(c.Ciphertext));
  }
}

// The empty password keys with one zero byte: the classic key 00h.
TEST(Rc4, EmptyPasswordKeysWithOneZeroByte) {
  Rc4Setup(MakeText(FromHex("00")));
  const std::string zeroKey = DrawRc4(300);
  Rc4Setup(MakeText(""));
  EXPECT_EQ(DrawRc4(300), zeroKey);
}

TEST(Rc4, SetupStartsAfreshWithIndicesAtZero) {
  Rc4Setup(MakeText("42"));
  const std::string first = DrawRc4(64);
  Rc4Setup(MakeText("42"));
  EXPECT_EQ(Rc4.I, 0);
  EXPECT_EQ(Rc4.J, 0);
  EXPECT_EQ(DrawRc4(64), first);
}

TEST(StreamStep, KnownValues) {
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 16810},
      {-1, 2147466835},
      {127742, 2147482358},  // b = -1288, raised by 2147483647
      {INT32_MIN, 1952509668},
      {0, 2147483646},  // b = 0 is raised too
      {INT32_MAX, 194957166},
  };
  for (auto [x, result] : cases) EXPECT_EQ(StreamStep(x), result) << x;
}

// The state is stirred with the seed digest before the step, and the byte
// uses the low byte of the new state; RC4 advances alongside.
TEST(CipherByte, StepsFromStateXorSeedAndUsesTheNewLowByte) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0}, {-5, 0x5174}, {INT32_MIN, 0xFFFF}, {123456789, 0x5701}};
  for (auto [state, seed] : cases) {
    SCOPED_TRACE(state);
    Rc4Setup(MakeText("7"));
    const uint8_t rc4Byte = Rc4Next();
    // Keys again because the draw above used up the first RC4 byte, the one CipherByte must now
    // draw itself.
    Rc4Setup(MakeText("7"));
    Digests.Seed = seed;
    KeystreamState = state;
    const int32_t stepped = StreamStep(state ^ int32_t(seed));
    // A zero input byte leaves the bare keystream byte. For state 0 and seed 0 the step gives
    // 7FFFFFFEh, so FEh is combined with the RC4 byte.
    EXPECT_EQ(CipherByte(0x00), uint8_t(stepped ^ rc4Byte));
    EXPECT_EQ(KeystreamState, stepped);
    EXPECT_EQ(Rc4.I, 1);
  }
}

TEST(CipherByte, SecondRunFromTheSameStatesGivesTheInputBack) {
  std::vector<uint8_t> data(5000);
  // 31 is odd, so each run of 256 bytes holds every byte value once.
  for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 31 + 7);
  for (const char* password : {"", "3", "99"}) {
    StartPass(password);
    std::vector<uint8_t> enciphered;
    for (uint8_t b : data) enciphered.push_back(CipherByte(b));
    EXPECT_NE(enciphered, data);
    // The keystream does not depend on the data, so restarting from the same states yields the
    // same bytes, and the second XOR cancels the first.
    StartPass(password);
    for (uint8_t& b : enciphered) b = CipherByte(b);
    EXPECT_EQ(enciphered, data) << '"' << password << '"';
  }
}

}  // namespace
