#include "cipher/keystream.h"

#include <bit>
#include <cstring>
#include <utility>

#include "cipher/password_digests.h"

Rc4State Rc4;
int32_t KeystreamState = 0;

void ResetKeystream() {
  Rc4 = Rc4State{};
  KeystreamState = 0;
}

void Rc4Setup(const Text& password) {
  for (int k = 0; k < 256; ++k) Rc4.S[k] = static_cast<uint8_t>(k);
  // The key schedule needs at least one key byte; an empty password supplies
  // none and keys with one zero byte instead.
  const int length = password.Length;
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    const uint8_t key = length == 0 ? 0 : password.Chars[k % length];
    j = static_cast<uint8_t>(j + Rc4.S[k] + key);
    std::swap(Rc4.S[k], Rc4.S[j]);
  }
  Rc4.I = 0;
  Rc4.J = 0;
}

uint8_t Rc4Next() { return Rc4Next(Rc4); }

uint8_t Rc4Next(Rc4State& state) {
  unsigned i = state.I, j = state.J;
  const uint8_t k = Rc4Step(state.S.data(), i, j);
  state.I = static_cast<uint8_t>(i);
  state.J = static_cast<uint8_t>(j);
  return k;
}

void Rc4Fill(Rc4State& state, uint8_t* out, size_t count) {
  // The permutation is worked on as 32-bit words: byte stores into a table
  // that the next step loads from again stall on this kind of processor,
  // word stores do not. It goes back into the state's bytes at the end.
  uint32_t S[256];
  for (int k = 0; k < 256; ++k) S[k] = state.S[k];
  unsigned i = state.I, j = state.J;
  size_t k = 0;
  // Eight output bytes go out in one store: the swaps already keep the
  // store unit busy, and RC4's chain of dependent loads leaves room for the
  // packing (byte b of the word is the b-th byte in memory order).
  for (; std::endian::native == std::endian::little && k + 8 <= count; k += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= uint64_t{Rc4Step(S, i, j)} << (8 * b);
    std::memcpy(out + k, &word, 8);
  }
  for (; k < count; ++k) out[k] = Rc4Step(S, i, j);
  for (int m = 0; m < 256; ++m) state.S[m] = static_cast<uint8_t>(S[m]);
  state.I = static_cast<uint8_t>(i);
  state.J = static_cast<uint8_t>(j);
}

uint8_t CipherByte(uint8_t b) {
  const uint8_t half = KeystreamNext(KeystreamState, static_cast<int32_t>(Digests.Seed));
  const uint8_t k = Rc4Next();
  return static_cast<uint8_t>(b ^ half ^ k);
}
