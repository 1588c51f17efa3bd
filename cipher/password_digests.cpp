#include "cipher/password_digests.h"

PasswordDigests Digests;

void ResetPasswordDigests() { Digests = PasswordDigests{}; }

namespace {

/// The byte at `position` widened to 32 bits; the byte before the length
/// (position -1) is not part of the text and reads as 0, like every other
/// position the text does not supply (TextAt gives 0 for all of them).
uint32_t ByteAt(const Text& text, int position) { return TextAt(text, position); }

/// A product of two bytes read as a signed 16-bit number, sign-extended.
uint32_t SignedProduct(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(a * b)));
}

}  // namespace

uint32_t DigestPolynomial(const Text& password) {
  const int length = password.Length;
  const uint32_t first = ByteAt(password, 1);
  uint32_t v = 0;
  for (int i = 1; i <= length; ++i) v = (v + ByteAt(password, i)) ^ first;
  // 255 - byte is the byte's complement; for length 1 the first factor is the
  // length byte itself.
  v += SignedProduct(ByteAt(password, length - 1), 255 - ByteAt(password, length));
  v *= 1000;
  for (int i = 1; i <= length; ++i) v += SignedProduct(ByteAt(password, i), static_cast<uint32_t>(i));
  const uint32_t m = ByteAt(password, length / 2) | ByteAt(password, 2);
  return v * m * 10;
}

void DigestTable(uint32_t polynomial, std::array<uint32_t, 256>& table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
    table[i] = c;
  }
}

uint32_t CheckDigest(const Text& password) {
  const uint32_t polynomial = DigestPolynomial(password);
  std::array<uint32_t, 256> table;
  DigestTable(polynomial, table);
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 1; i <= password.Length; ++i) {
    const uint32_t c = ByteAt(password, i);
    // Not the CRC-32 update: the shift goes left, by the character's own low
    // five bits, and only the low 24 bits of the shifted value survive.
    crc = table[(c ^ crc) & 0xFF] ^ ((crc << (c & 31)) & 0x00FFFFFFu);
  }
  crc = ~crc;
  const uint32_t length = password.Length;
  return ((crc ^ polynomial) | length) ^ length;
}

uint32_t SeedDigest(const Text& password) {
  uint16_t h = 0;
  for (int i = 1; i <= password.Length; ++i) {
    h = static_cast<uint16_t>(h + 7 * (ByteAt(password, i) ^ static_cast<uint32_t>(i)));
    h = static_cast<uint16_t>((h << 8) | (h >> 8));
  }
  return h;
}
