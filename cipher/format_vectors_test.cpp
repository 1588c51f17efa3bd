// Runs every successful vector of tests/vectors: a password, a plaintext,
// the blocks the pass takes and the encrypted file, whose ciphertext the
// pass must give. The pass is done in memory with the real block routines,
// the plain block loop (tests/support/plain_pass.h). The trailer after the ciphertext,
// and the vectors of refusals, concern the file processing, whose loop runs
// the whole files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/pass_fixture.h"
#include "tests/support/plain_pass.h"
#include "tests/support/vector_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// The plain pass over `data` under `password`; the length of each block
/// taken goes to `blocks`.
Bytes RunPass(const std::string& password, const Bytes& data, bool encrypting, std::vector<int>& blocks) {
  StartPass(password);
  Bytes result;
  blocks.clear();
  const uint8_t* next = data.data();
  RunPlainPass(
      static_cast<int64_t>(data.size()), encrypting,
      [&](uint8_t* to, size_t count) {
        std::copy_n(next, count, to);
        next += count;
      },
      [&](const uint8_t* from, size_t count) {
        result.insert(result.end(), from, from + count);
        blocks.push_back(static_cast<int>(count));
      });
  return result;
}

/// Where two byte strings part, for a short failure message.
std::string Difference(const Bytes& got, const Bytes& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(g - got.begin());
}

TEST(FormatVectors, EncryptAndDecryptEverySuccessfulVector) {
  const std::vector<ReadVector> vectors = ReadVectorFiles(VAULTIX_VECTOR_DIR);
  ASSERT_FALSE(vectors.empty()) << "no vectors in " << VAULTIX_VECTOR_DIR;
  for (const auto& [name, vector, problem] : vectors) {
    SCOPED_TRACE(name);
    ASSERT_EQ(problem, "");
    if (vector.Expect != VectorOutcome::Success) continue;
    const Bytes plaintext(vector.Plaintext.begin(), vector.Plaintext.end());
    const Bytes ciphertext(vector.Encrypted.begin(), vector.Encrypted.end() - 8);

    std::vector<int> blocks;
    const Bytes encrypted = RunPass(vector.Password, plaintext, true, blocks);
    EXPECT_EQ(blocks, vector.Blocks) << "encrypting";
    EXPECT_TRUE(encrypted == ciphertext) << "encrypting: " << Difference(encrypted, ciphertext);

    const Bytes decrypted = RunPass(vector.Password, ciphertext, false, blocks);
    EXPECT_EQ(blocks, vector.Blocks) << "decrypting";
    EXPECT_TRUE(decrypted == plaintext) << "decrypting: " << Difference(decrypted, plaintext);
  }
}

}  // namespace
