// Runs every encrypted-file vector in tests/vectors: each holds a password,
// a plaintext and the whole encrypted file it must give (ciphertext, then the
// 8-byte trailer). The pass is done in memory with the real block routines,
// the way the file processing drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pass_fixture.h"
#include "tests/vector_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// The vector file at `path`, its bytes as Bytes.
struct Vector {
  std::string Password;
  Bytes Plaintext, Encrypted;
};

void ReadVector(const std::filesystem::path& path, Vector& vector) {
  FileVector file;
  std::string problem;
  ReadVectorFile(path.string(), file, problem);
  ASSERT_EQ(problem, "");
  vector.Password = file.Password;
  vector.Plaintext.assign(file.Plaintext.begin(), file.Plaintext.end());
  vector.Encrypted.assign(file.Encrypted.begin(), file.Encrypted.end());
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
