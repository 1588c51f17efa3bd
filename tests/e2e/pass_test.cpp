// Files encrypted and decrypted through the real program in a terminal: the
// known encrypted files, a round trip of several megabytes, and what keys and
// signals do while a long pass runs.

#include <signal.h>

#include <regex>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"

namespace {

const std::string CheckMark = "\u221A";  // the square-root sign of code page 437's FBh

// Large enough that the pass runs for a good while after its first line.
constexpr size_t LongFileSize = 24u << 20;

// The name of a test of the vector file `info.param`: its name without
// ".vec" and dashes.
std::string VectorTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  std::erase(name, '-');
  return name;
}

class KnownFileTest : public EndToEndTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(KnownFileTest, EncryptsToTheKnownFile) {
  const FileVector vector = LoadVector(GetParam());
  WriteFile(PathOf("data.bin"), vector.Plaintext, 0640);
  Start({"data.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  ExpectLinesFrom(ModeLine + 6, {"Filesize: " + WithCommas(vector.Plaintext.size()) + " bytes", "Mode: Encryption",
                                 "Encrypting" + std::string(vector.Blocks.size(), '.') + " " + CheckMark,
                                 "Writing file... Done!"});
  EXPECT_TRUE(ReadFile(PathOf("data.bin")) == vector.Encrypted) << "not the known encrypted file";
  EXPECT_EQ(FileMode(PathOf("data.bin")), 0640);
  ExpectDirectory({"data.bin"});
}

TEST_P(KnownFileTest, DecryptsTheKnownFile) {
  const FileVector vector = LoadVector(GetParam());
  WriteFile(PathOf("data.bin"), vector.Encrypted, 0600);
  Start({"data.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'D', vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  // The size no longer counts the trailer.
  ExpectLinesFrom(ModeLine + 4, {"Filesize: " + WithCommas(vector.Plaintext.size()) + " bytes", "Mode: Decryption",
                                 "Decrypting" + std::string(vector.Blocks.size(), '.') + " " + CheckMark,
                                 "Writing file... Done!"});
  EXPECT_TRUE(ReadFile(PathOf("data.bin")) == vector.Plaintext) << "not the plaintext";
  EXPECT_EQ(FileMode(PathOf("data.bin")), 0600);
  ExpectDirectory({"data.bin"});
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownFileTest, ::testing::ValuesIn(VectorNames(false)), VectorTestName);

class RefusedFileTest : public EndToEndTest, public ::testing::WithParamInterface<std::string> {};

// Esc answers both refusals' prompts with the end of the run.
TEST_P(RefusedFileTest, DecryptionRefusesAndLeavesTheFile) {
  const FileVector vector = LoadVector(GetParam());
  WriteFile(PathOf("data.bin"), vector.Encrypted, 0600);
  Start({"data.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'D', vector.Password));
  const std::vector<std::string> refusal =
      vector.Expect == VectorOutcome::WrongPassword
          ? std::vector<std::string>{"Incorrect Password!", "Press any key to redo, or ESC to quit..."}
          : std::vector<std::string>{"File NOT encrypted with VAULTIX v2.7", "Press any key to quit..."};
  ASSERT_TRUE(WaitForText(Run, refusal.back()));
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
  ExpectLinesFrom(ModeLine + 4, refusal);
  EXPECT_TRUE(ReadFile(PathOf("data.bin")) == vector.Encrypted) << "the file was changed";
  ExpectDirectory({"data.bin"});
}

INSTANTIATE_TEST_SUITE_P(Vectors, RefusedFileTest, ::testing::ValuesIn(VectorNames(true)), VectorTestName);

using PassTest = EndToEndTest;

// The pass line, wrapped over as many rows as its dots need, then the last line.
void ExpectPassLines(TerminalRun& run, const std::string& word) {
  const int line = FindLine(run, word);
  ASSERT_GE(line, 0) << "no line begins with " << word;
  const std::string pass = JoinedLine(run, line);
  EXPECT_TRUE(std::regex_match(pass, std::regex(word + "\\.+ " + CheckMark))) << pass;
  const int last = FindLine(run, "Writing file... ", line);
  EXPECT_EQ(LineText(run, last), "Writing file... Done!");
  EXPECT_EQ(last, static_cast<int>(Transcript(run).size()) - 1) << "the last line";
}

TEST_F(PassTest, RoundTripOfSeveralMegabytes) {
  const std::string original = SampleBytes(6'000'000, 7);
  WriteFile(PathOf("big.bin"), original, 0604);
  Start({"big.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "37"));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_EQ(LineText(Run, ModeLine + 6), "Filesize: 6,000,000 bytes");
  ExpectPassLines(Run, "Encrypting");
  const std::string encrypted = ReadFile(PathOf("big.bin"));
  ASSERT_EQ(encrypted.size(), original.size() + 8);
  EXPECT_EQ(encrypted.substr(original.size(), 4), "\x03VX7");
  EXPECT_NE(encrypted.substr(0, 4096), original.substr(0, 4096));
  EXPECT_EQ(FileMode(PathOf("big.bin")), 0604);
  ExpectDirectory({"big.bin"});

  Restart({"big.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'D', "37"));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_EQ(LineText(Run, ModeLine + 4), "Filesize: 6,000,000 bytes");
  ExpectPassLines(Run, "Decrypting");
  EXPECT_TRUE(ReadFile(PathOf("big.bin")) == original) << "the round trip changed the file";
  EXPECT_EQ(FileMode(PathOf("big.bin")), 0604);
  ExpectDirectory({"big.bin"});
}

// In 12 MiB of address space the system refuses the pass's threads (each
// wants a stack of 8 MiB): the pass runs on the threads it got and gives the
// bytes of a run without the limit.
TEST_F(PassTest, ThreadsTheSystemRefusesLeaveTheSameFile) {
  const std::string original = SampleBytes(3'000'000, 5);
  WriteFile(PathOf("held.bin"), original, 0600);
  WriteFile(PathOf("free.bin"), original, 0600);
  Run.Setup.AddressSpaceLimit = 12L << 20;
  Start({"held.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "7"));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  ExpectPassLines(Run, "Encrypting");

  Restart({"free.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "7"));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_TRUE(ReadFile(PathOf("held.bin")) == ReadFile(PathOf("free.bin"))) << "not the bytes of a run with threads";
  ExpectDirectory({"free.bin", "held.bin"});
}

// Keys typed while the pass runs are dropped: none is echoed, none is read
// as an answer, and none is left over for the shell.
TEST_F(PassTest, KeysTypedDuringThePassAreDiscarded) {
  WriteFile(PathOf("long.bin"), SampleBytes(LongFileSize, 3));
  Start({"long.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "55"));
  ASSERT_TRUE(WaitForText(Run, "Encrypting"));
  SendText(Run, "12x");
  SendNamedKey(Run, "Enter");
  SendNamedKey(Run, "Esc");
  SendNamedKey(Run, "F10");
  ASSERT_EQ(Run.Output.find(CheckMark), std::string::npos) << "the pass ended before the keys were typed";
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  ExpectPassLines(Run, "Encrypting");
  EXPECT_EQ(PendingInput(Run), 0) << "keys left over for the shell";
  EXPECT_EQ(ReadFile(PathOf("long.bin")).size(), LongFileSize + 8);
  ExpectDirectory({"long.bin"});
}

TEST_F(PassTest, TerminatedDuringThePassEndsWith255AndNoReport) {
  const std::string original = SampleBytes(LongFileSize, 5);
  WriteFile(PathOf("long.bin"), original);
  Start({"long.bin"});
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "55"));
  ASSERT_TRUE(WaitForText(Run, "Encrypting."));
  SendText(Run, "ls");  // typed while the keyboard is off: lost, also on this road
  SendNamedKey(Run, "Enter");
  SendSignal(Run, SIGTERM);
  ExpectEndWith(255);
  ExpectFreshLine();
  EXPECT_EQ(PendingInput(Run), 0) << "keys left over for the shell";
  EXPECT_EQ(Run.Output.find(CheckMark), std::string::npos) << "the pass ended before the signal";
  EXPECT_EQ(Run.Output.find("Writing file"), std::string::npos);
  EXPECT_EQ(Run.Output.find("Runtime Error"), std::string::npos);
  EXPECT_TRUE(ReadFile(PathOf("long.bin")) == original) << "the source file was changed";
  ExpectDirectory({"long.bin"});  // the partial result is removed
}

}  // namespace
