// The trailer check on a table of real files: what it answers, and that it
// leaves the file as it was.

#include "tests/support/run_test_support.h"

namespace {

using Trailers = ScratchDirectory;

// The four bytes all differ, so a digest stored or read in the wrong byte order cannot pass as the
// right one: reversed, it is 0xD4C3B2A1.
constexpr uint32_t Digest = 0xA1B2C3D4;

/// Opens `name` of the current directory as `file`, the directories of a
/// run opened first.
void OpenHere(WorkFile& file, const std::string& name) {
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(OpenDirectory(".", CurrentDirectory), 0);
  OpenWorkFile(file, CurrentDirectory, name);
}

// Stores `length` unchecked, so it can disagree with the text. `magic` needs at least 3
// characters, since the loop reads three whatever `length` says.
std::string TrailerWith(uint8_t length, std::string_view magic, uint32_t digest) {
  Trailer record;
  record.MagicLength = length;
  for (size_t k = 0; k < 3; ++k) record.Magic[k] = static_cast<uint8_t>(magic[k]);
  record.Digest = digest;
  const auto bytes = TrailerBytes(record);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(Trailers, TheCheckAnswersAndNeverChangesTheFile) {
  const std::string good = TrailerWith(3, "VX7", Digest);
  struct Case {
    const char* What;
    std::string Content;
    TrailerCheck Outcome;
  };
  // Contents under 8 bytes end at the size check, and a wrong length byte or letter ends at the
  // magic, before the digest counts. Only a whole magic can give WrongPassword: `Digest ^ 0x100`
  // flips one bit of the second stored byte, C3 to C2.
  const Case cases[] = {
      {"empty", "", TrailerCheck::NotEncrypted},
      {"one byte", good.substr(0, 1), TrailerCheck::NotEncrypted},
      {"seven bytes of a trailer", good.substr(0, 7), TrailerCheck::NotEncrypted},
      {"seven bytes of its end", good.substr(1), TrailerCheck::NotEncrypted},
      {"a bare trailer", good, TrailerCheck::TrailerMatch},
      {"data and a trailer", std::string("some ciphertext") + good, TrailerCheck::TrailerMatch},
      {"length byte 0", TrailerWith(0, "VX7", Digest), TrailerCheck::NotEncrypted},
      {"length byte 2", TrailerWith(2, "VX7", Digest), TrailerCheck::NotEncrypted},
      {"length byte 4", std::string("x") + TrailerWith(4, "VX7", Digest), TrailerCheck::NotEncrypted},
      {"lower-case magic", TrailerWith(3, "vx7", Digest), TrailerCheck::NotEncrypted},
      {"another password's digest", std::string("data") + TrailerWith(3, "VX7", Digest ^ 0x100),
       TrailerCheck::WrongPassword},
      {"digest bytes reversed", TrailerWith(3, "VX7", __builtin_bswap32(Digest)), TrailerCheck::WrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    StartCleanProgram();
    PutFile("source", c.Content);
    OpenHere(SourceFile, "source");
    EXPECT_EQ(CheckTrailer(SourceFile, Digest), c.Outcome);
    EXPECT_GE(SourceFile.Handle, 0) << "still open";
    EXPECT_EQ(FileBytes("source"), c.Content) << "the trailer stays until the result is complete";
  }
  ForgetWorkFiles();
}

TEST_F(Trailers, TheReadBackRecordHoldsWhatWasRead) {
  StartCleanProgram();
  // Zeroed so that a length byte of 0 afterwards shows the early return; had the text been read,
  // it would hold the character '1', 49.
  TrailerRead = Trailer{};
  PutFile("short", "1234567");
  OpenHere(SourceFile, "short");
  CheckTrailer(SourceFile, Digest);
  EXPECT_EQ(TrailerRead.MagicLength, 0) << "nothing is read from a file under 8 bytes";
  // The length byte 2 makes the check answer NotEncrypted, but the record is filled before the
  // magic is compared, so the digest 77 still arrives.
  PutFile("other", TrailerWith(2, "VX7", 77));
  OpenHere(SourceFile, "other");
  CheckTrailer(SourceFile, Digest);
  EXPECT_EQ(TrailerRead.MagicLength, 2);
  EXPECT_EQ(TrailerRead.Digest, 77u);
  ForgetWorkFiles();
}

TEST_F(Trailers, FilesBeyondFourGiBAreReadAtTheirTrueEnd) {
  // The size is 4294967307, so the trailer starts at 4294967299. Cut to 32 bits these would be 11
  // and 3, and the check would read zeros near the start.
  const int64_t size = (int64_t{1} << 32) + 11;
  const std::string good = TrailerWith(3, "VX7", Digest);
  StartCleanProgram();
  // A sparse file: only its last bytes take space.
  PutFile("huge", "");
  // Growing the file leaves a hole that reads as zeros; the append then puts the trailer exactly
  // at `size - 8`.
  std::filesystem::resize_file("huge", size - 8);
  std::ofstream("huge", std::ios::binary | std::ios::app) << good;
  ASSERT_TRUE(PrepareSource("huge"));
  ASSERT_EQ(ReopenFileToRead(SourceLock.Handle, SourceFile.Handle), 0);
  EXPECT_EQ(CheckTrailer(SourceFile, Digest), TrailerCheck::TrailerMatch);
  EXPECT_EQ(PassLength(false), size - 8) << "decryption reads all but the trailer";
  EXPECT_EQ(PassLength(true), size);
  ForgetWorkFiles();
}

TEST_F(Trailers, TheWrittenTrailerIsTheRecordToBeWritten) {
  StartCleanProgram();
  SetTrailerMagic(TrailerToWrite);
  // Each byte has its own value, so the expected 01 02 03 04 proves the least significant byte
  // comes first.
  TrailerToWrite.Digest = 0x04030201;
  ASSERT_EQ(OpenDirectory(".", CurrentDirectory), 0);
  CreateWorkFile(TempFile, CurrentDirectory, "out");
  WriteBlock(TempFile, "ab", 2);
  WriteTrailer(TempFile);
  CloseWorkFile(TempFile);
  // The explicit length, 2 data bytes plus 8 of trailer, makes the comparison cover the whole
  // file.
  EXPECT_EQ(FileBytes("out"), std::string("ab\x03VX7\x01\x02\x03\x04", 10));
}

}  // namespace
