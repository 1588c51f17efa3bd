#pragma once
// The two numbers derived from a password: the check digest stored in every
// encrypted file, and the seed digest that seeds the shuffle and stirs the
// keystream. Both are pure functions of the text.

#include <array>
#include <cstdint>

#include "text/text.h"

/// The polynomial a password's check digest is computed with. Bytes the text
/// does not supply (position -1, and 2 beyond the end) read as 0.
uint32_t DigestPolynomial(const Text& password);

/// Fills `table` with the reflected (least-significant-bit-first) CRC table
/// of `polynomial`.
void DigestTable(uint32_t polynomial, std::array<uint32_t, 256>& table);

/// The 32-bit check digest of `password`; every bit set in its length is clear.
uint32_t CheckDigest(const Text& password);

/// The 16-bit seed digest of `password`, widened with zeros (0..65535).
uint32_t SeedDigest(const Text& password);

/// Both digests of one password.
struct PasswordDigests {
  uint32_t Check = 0;
  uint32_t Seed = 0;
};

/// The digests of the password last typed, set by the dialogue for the run.
extern PasswordDigests Digests;

/// Gives the digests their start values: zero, as before any password.
void ResetPasswordDigests();
