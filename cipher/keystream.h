#pragma once
// The keystream every data byte of a pass is combined with: the next RC4
// output byte, keyed with the password, and the low byte of a 32-bit state
// that is stirred with the seed digest at every step. Both run on through the
// whole pass, across block boundaries.

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/text.h"

/// RC4's permutation of the 256 byte values and its two indices.
struct Rc4State {
  std::array<uint8_t, 256> S;
  uint8_t I, J;
};

/// The one RC4 state of the process.
extern Rc4State Rc4;

/// Keys `Rc4` from scratch with the password's characters, used cyclically;
/// an empty password keys with the single byte 0. Leaves both indices at 0.
void Rc4Setup(const Text& password);

/// One step of RC4's output generator on the permutation S and indices i, j
/// (0..255). S holds the 256 byte values as bytes (an Rc4State's own) or as
/// wider words (Rc4Fill's); the step is the same.
template <class Entry>
[[gnu::always_inline]] inline uint8_t Rc4Step(Entry* S, unsigned& i, unsigned& j) {
  i = (i + 1) & 0xFF;
  const unsigned si = S[i];
  j = (j + si) & 0xFF;
  const unsigned sj = S[j];
  S[i] = static_cast<Entry>(sj);
  S[j] = static_cast<Entry>(si);
  return static_cast<uint8_t>(S[(si + sj) & 0xFF]);
}

/// One step of the RC4 output generator on `Rc4`.
uint8_t Rc4Next();

/// The same step on an RC4 state of the caller's own.
uint8_t Rc4Next(Rc4State& state);

/// The next `count` RC4 output bytes of `state` into `out`, advancing `state`
/// exactly as `count` calls of Rc4Next would advance `Rc4`.
void Rc4Fill(Rc4State& state, uint8_t* out, size_t count);

/// The 32-bit step shared by the keystream and the block schedule: any
/// signed 32-bit value to 0..2147483646. Inline: the fast pass takes it once
/// per byte.
inline int32_t StreamStep(int32_t x) {
  // C++ division truncates toward zero and the remainder takes the
  // dividend's sign, as the step requires. r and q share x's sign, so
  // b stays within +-2147453951 and never wraps.
  const int32_t q = x / 127742;
  const int32_t r = x % 127742;
  int32_t b = r * 16811 - q * 1288;
  if (b <= 0) b += 2147483647;
  return b - 1;
}

/// The 32-bit half of the keystream; the pass starts it at
/// CheckDigest XOR SeedDigest.
extern int32_t KeystreamState;

/// The 32-bit half's step on a state of the caller's own, stirred with the
/// seed digest `seed`: state := StreamStep(state XOR seed); returns its low
/// byte, the half's keystream byte.
inline uint8_t KeystreamNext(int32_t& state, int32_t seed) {
  state = StreamStep(state ^ seed);
  return static_cast<uint8_t>(state);
}

/// Gives the keystream's state its start values: an RC4 state and a 32-bit
/// half of zero, as before any key.
void ResetKeystream();

/// Combines `b` with the next keystream byte (serves both directions);
/// advances `KeystreamState` and `Rc4` once each and reads `Digests.Seed`.
uint8_t CipherByte(uint8_t b);
