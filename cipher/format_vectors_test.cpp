// Runs every successful vector of tests/vectors: a password, a plaintext,
// the blocks the pass takes and the encrypted file, whose ciphertext the
// pass must give. The pass is done in memory with the real block routines,
// the way the file processing drives them. The trailer after the ciphertext,
// and the vectors of refusals, concern the file processing, whose loop runs
// the whole files.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/pass_fixture.h"
#include "tests/support/vector_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// One pass over `data` under `password` with `transform` per block: the
/// schedule's length, the bytes there are, the shuffle, the transform; it ends
/// after a block that took nothing at the end of the data. The length of each
/// block taken goes to `blocks`.
Bytes RunPass(const std::string& password, const Bytes& data, void (*transform)(uint16_t), std::vector<int>& blocks) {
  StartPass(password);
  Bytes in(BlockCapacity), out(BlockCapacity), result;
  blocks.clear();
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
    blocks.push_back(got);
    if (got == 0 && position == data.size()) break;
  }
  InBuffer = OutBuffer = nullptr;
  return result;
}

/// Where two byte strings part, for a short failure message.
std::string Difference(const Bytes& got, const Bytes& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at byte " +
         std::to_string(g - got.begin());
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
    const Bytes encrypted = RunPass(vector.Password, plaintext, EncryptBlock, blocks);
    EXPECT_EQ(blocks, vector.Blocks) << "encrypting";
    EXPECT_TRUE(encrypted == ciphertext) << "encrypting: " << Difference(encrypted, ciphertext);

    const Bytes decrypted = RunPass(vector.Password, ciphertext, DecryptBlock, blocks);
    EXPECT_EQ(blocks, vector.Blocks) << "decrypting";
    EXPECT_TRUE(decrypted == plaintext) << "decrypting: " << Difference(decrypted, plaintext);
  }
}

}  // namespace
