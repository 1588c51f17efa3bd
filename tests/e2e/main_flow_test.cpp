// The checks before the dialogue, run through the real program in a terminal:
// the opening banner, the syntax line, a missing file, the file banner.

#include <sys/stat.h>
#include <unistd.h>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"

namespace {

constexpr int FourthLine = FirstProgramLine + 3;

// Once the file banner is shown the dialogue may follow; Esc at its first
// prompt ends the run without touching the file.
void LeaveAtModePrompt(TerminalRun& run) {
  if (WaitForText(run, "ecrypt? ")) SendKey(run, VTERM_KEY_ESCAPE);
}

struct SyntaxCase {
  const char* Name;
  std::vector<std::string> Args;
};

class SyntaxLineTest : public EndToEndTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(SyntaxLineTest, ShowsTheProgramsPathAndTouchesNoFile) {
  // A read-only file that a wrongly accepted argument would make writable.
  WriteFile(PathOf("a.txt"), "keep me", 0444);
  Start(GetParam().Args);
  ExpectEndWith(QuitStatus);
  ExpectBanners(false);
  const std::string expected = "Syntax: " + ProgramPath() + " FILE.EXT";
  EXPECT_EQ(JoinedLine(Run, FourthLine), expected);
  for (int c = 0; c < 8; ++c) EXPECT_FALSE(CellAt(Run, {FourthLine, c}).Bold);
  const int rows = static_cast<int>((expected.size() + ScreenColumns - 1) / ScreenColumns);
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), FourthLine + rows) << "nothing follows the syntax line";
  EXPECT_EQ(CursorAt(Run).Column, 0);
  EXPECT_EQ(DirectoryEntries(Dir), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadFile(PathOf("a.txt")), "keep me");
  EXPECT_EQ(FileMode(PathOf("a.txt")), 0444);
}

INSTANTIATE_TEST_SUITE_P(ArgumentCounts, SyntaxLineTest,
                         ::testing::Values(SyntaxCase{"NoArgument", {}},
                                           SyntaxCase{"TwoArguments", {"a.txt", "b.txt"}},
                                           SyntaxCase{"ThreeArguments", {"a.txt", "a.txt", "a.txt"}}),
                         [](const auto& info) { return info.param.Name; });

struct MissingCase {
  const char* Name;
  std::string Given;
  std::string Shown;
};

class MissingFileTest : public EndToEndTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFileTest, NamesItInCapitals) {
  Start({GetParam().Given});
  ExpectEndWith(QuitStatus);
  ExpectBanners(false);
  EXPECT_EQ(LineText(Run, FourthLine), GetParam().Shown + " does not exist in current path!");
  for (int c = 0; c < ScreenColumns; ++c) EXPECT_FALSE(CellAt(Run, {FourthLine, c}).Bold) << "column " << c + 1;
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), FourthLine + 1) << "nothing follows the message";
  EXPECT_EQ(CursorAt(Run).Line, FourthLine + 1);
  EXPECT_EQ(CursorAt(Run).Column, 0);
  EXPECT_TRUE(DirectoryEntries(Dir).empty()) << "no file may be created";
}

// Digits, punctuation and bytes above 7Fh stay as they are; the terminal
// shows the name's bytes as the PC would, in code page 437.
INSTANTIATE_TEST_SUITE_P(Names, MissingFileTest,
                         ::testing::Values(MissingCase{"LowerCase", "nothere.txt", "NOTHERE.TXT"},
                                           MissingCase{"MixedWithDigitsAndPunctuation", "Mixed-Case_9.Txt",
                                                       "MIXED-CASE_9.TXT"},
                                           MissingCase{"BytesAbove7Fh", "caf\xC3\xA9.txt", "CAF\xC3\xA9.TXT"},
                                           MissingCase{"InMissingDirectory", "sub/none.txt", "SUB/NONE.TXT"}),
                         [](const auto& info) { return info.param.Name; });

using MainFlowTest = EndToEndTest;

TEST_F(MainFlowTest, SyntaxLineShowsThePathAsTyped) {
  ASSERT_EQ(symlink(ProgramPath().c_str(), PathOf("vx").c_str()), 0);
  StartProgram(Run, "./vx", {}, Dir);
  ExpectEndWith(QuitStatus);
  EXPECT_EQ(LineText(Run, FourthLine), "Syntax: ./vx FILE.EXT");
}

TEST_F(MainFlowTest, DirectoryIsNoFile) {
  ASSERT_EQ(mkdir(PathOf("folder").c_str(), 0555), 0);
  Start({"folder"});
  ExpectEndWith(QuitStatus);
  EXPECT_EQ(LineText(Run, FourthLine), "FOLDER does not exist in current path!");
  EXPECT_EQ(DirectoryEntries(Dir), std::vector<std::string>{"folder"});
  EXPECT_EQ(FileMode(PathOf("folder")), 0555) << "a directory named on the command line is never changed";
}

struct FoundCase {
  const char* Name;
  std::string OnDisk;
  std::string Given;
  mode_t Mode;
};

class FoundFileTest : public EndToEndTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(FoundFileTest, ReachesTheFileBannerAndLeavesTheFileAsItWas) {
  const FoundCase& test = GetParam();
  WriteFile(PathOf(test.OnDisk), "content", test.Mode);
  Start({test.Given});
  ASSERT_TRUE(WaitForText(Run, FileBannerLines()[4], 2)) << DescribeScreen(Run);
  // The banner stands, complete, before any answer is asked for.
  ASSERT_TRUE(WaitForQuiet(Run));
  ExpectBanners();
  LeaveAtModePrompt(Run);
  ExpectEndWith(QuitStatus);
  EXPECT_EQ(DirectoryEntries(Dir), std::vector<std::string>{test.OnDisk});
  EXPECT_EQ(ReadFile(PathOf(test.OnDisk)), "content");
  EXPECT_EQ(FileMode(PathOf(test.OnDisk)), static_cast<int>(test.Mode));
}

INSTANTIATE_TEST_SUITE_P(Files, FoundFileTest,
                         ::testing::Values(FoundCase{"SameCase", "notes.txt", "notes.txt", 0644},
                                           FoundCase{"GivenInCapitals", "notes.txt", "NOTES.TXT", 0640},
                                           FoundCase{"MixedCaseOnDisk", "Report.Doc", "report.doc", 0600},
                                           FoundCase{"ReadOnly", "locked.txt", "locked.txt", 0444}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace

namespace {

// A second run on a file that a first run holds (at its mode prompt) waits
// before it touches anything, says why, and goes on once the first ends.
TEST_F(MainFlowTest, ASecondRunOnAFileInUseWaitsForTheFirst) {
  ASSERT_TRUE(StartAtModePrompt("notes.txt", "the text", 0444));
  TerminalRun second;
  StartProgram(second, ProgramPath(), {"notes.txt"}, Dir);
  EXPECT_TRUE(WaitForText(second, "Waiting for another run on NOTES.TXT")) << DescribeScreen(second);
  EXPECT_FALSE(WaitForExit(second, 1000)) << "it waits while the first holds the file";
  EXPECT_LT(FindLine(second, "Encrypt/Decrypt?"), 0) << DescribeScreen(second);
  ExpectSourceAndEmptyTempFile("notes.txt");
  LeaveAtModePrompt(Run);
  EXPECT_TRUE(WaitForExit(Run));
  EXPECT_TRUE(WaitForText(second, "Encrypt/Decrypt?")) << DescribeScreen(second);
  SendChar(second, '\x1b');
  EXPECT_TRUE(WaitForExit(second));
  StopProgram(second);
  EXPECT_EQ(DirectoryEntries(Dir), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(ReadFile(PathOf("notes.txt")), "the text");
  EXPECT_EQ(FileMode(PathOf("notes.txt")), 0444);
}

}  // namespace
