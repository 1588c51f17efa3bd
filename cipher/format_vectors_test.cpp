// Runs every encrypted-file vector in tests/vectors: each holds a password,
// a plaintext and the whole encrypted file it must give (ciphertext, then the
// 8-byte trailer). The pass is done in memory with the real block routines,
// the way the file processing drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/pass_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Vector {
  bool HasPassword = false, HasEncrypted = false;
  std::string Password;
  Bytes Plaintext, Encrypted;
};

void AppendHex(std::string_view hex, Bytes& out) {
  ASSERT_EQ(hex.size() % 2, 0u) << hex;
  for (size_t k = 0; k < hex.size(); k += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

/// Lines of `key: value`; `#` lines are comments; repeated hex lines join.
void ReadVector(const std::filesystem::path& path, Vector& vector) {
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t colon = text.find(':');
    ASSERT_NE(colon, std::string_view::npos) << line;
    const std::string_view key = text.substr(0, colon), value = Trim(text.substr(colon + 1));
    if (key == "password") {
      vector.Password = value;
      vector.HasPassword = true;
    } else if (key == "plaintext") {
      AppendHex(value, vector.Plaintext);
    } else if (key == "encrypted") {
      AppendHex(value, vector.Encrypted);
      vector.HasEncrypted = true;
    } else {
      FAIL() << "unknown key in " << line;
    }
  }
  ASSERT_TRUE(vector.HasPassword && vector.HasEncrypted) << path;
}

/// One pass over `data` under `password` with `transform` per block: the
/// schedule's length, the bytes there are, the shuffle, the transform; it ends
/// after a block that took nothing at the end of the data.
Bytes RunPass(const std::string& password, const Bytes& data, void (*transform)(uint16_t)) {
  StartPass(password);
  Bytes in(BlockCapacity), out(BlockCapacity), result;
  InBuffer = in.data();
  OutBuffer = out.data();
  size_t position = 0;
  for (;;) {
    const uint16_t asked = NextBlockLength();
    const auto got = uint16_t(std::min<size_t>(asked, data.size() - position));
    std::copy_n(data.begin() + position, got, in.begin());
    MakePermutation(1, got, PermTable);
    transform(got);
    result.insert(result.end(), out.begin(), out.begin() + got);
    position += got;
    if (got == 0 && position == data.size()) break;
  }
  InBuffer = OutBuffer = nullptr;
  return result;
}

Bytes TrailerFor(const std::string& password) {
  const uint32_t check = CheckDigest(MakeText(password));
  return {3, 'V', 'X', '7', uint8_t(check), uint8_t(check >> 8), uint8_t(check >> 16), uint8_t(check >> 24)};
}

/// Where two byte strings part, for a short failure message.
std::string Difference(const Bytes& got, const Bytes& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at byte " +
         std::to_string(g - got.begin());
}

TEST(FormatVectors, EncryptAndDecryptEveryVector) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(VAULTIX_VECTOR_DIR))
    if (entry.path().extension() == ".vec") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty()) << "no vectors in " << VAULTIX_VECTOR_DIR;

  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    Vector vector;
    ReadVector(path, vector);
    if (HasFatalFailure()) return;

    Bytes encrypted = RunPass(vector.Password, vector.Plaintext, EncryptBlock);
    const Bytes trailer = TrailerFor(vector.Password);
    encrypted.insert(encrypted.end(), trailer.begin(), trailer.end());
    EXPECT_TRUE(encrypted == vector.Encrypted) << "encrypting: " << Difference(encrypted, vector.Encrypted);

    ASSERT_GE(vector.Encrypted.size(), 8u);
    const Bytes ciphertext(vector.Encrypted.begin(), vector.Encrypted.end() - 8);
    const Bytes decrypted = RunPass(vector.Password, ciphertext, DecryptBlock);
    EXPECT_TRUE(decrypted == vector.Plaintext) << "decrypting: " << Difference(decrypted, vector.Plaintext);
  }
}

}  // namespace
