// Signals and limits from outside through the real program in a terminal:
// every end leaves the terminal as it was, and no core file is ever written.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/fixture.h"

namespace {

using SignalTest = EndToEndTest;

// Whether the terminal got autowrap back after the program last turned it off.
bool AutowrapBack(const TerminalRun& run) {
  const size_t off = run.Output.rfind("\x1b[?7l");
  return off == std::string::npos || run.Output.find("\x1b[?7h", off) != std::string::npos;
}

// The run stands in the password field: cursor shape changed, autowrap off,
// the terminal raw.
bool StartInPasswordField(TerminalRun& run) {
  if (!WaitForText(run, ModePrompt)) return false;
  SendNamedKey(run, "E");
  if (!WaitForText(run, "Enter Password: ")) return false;
  SendText(run, "4");
  return WaitForText(run, "Enter Password: *") && WaitForQuiet(run);
}

class FatalSignalTest : public EndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalTest, PutsTheTerminalBackAndDiesWithoutCore) {
  const int signal = GetParam();
  WriteFile(PathOf("plain.txt"), "untouched", 0444);
  Start({"plain.txt"});
  ASSERT_TRUE(StartInPasswordField(Run));
  // Started with core files allowed: the program itself turns them off.
  const std::string limit = ProcessInfoLine(Run, "limits", "Max core file size");
  EXPECT_NE(limit.find(" 0 "), std::string::npos) << limit;
  SendSignal(Run, signal);
  ASSERT_TRUE(WaitForExit(Run)) << DescribeScreen(Run);
  EXPECT_EQ(ExitSignal(Run), signal) << "the signal's own end";
  EXPECT_FALSE(WCOREDUMP(Run.Status)) << "a core file was written";
  EXPECT_TRUE(SameModes(Run.ModesBefore, Run.ModesAfter))
      << "before: " << DescribeModes(Run.ModesBefore) << "\nafter:  " << DescribeModes(Run.ModesAfter);
  EXPECT_TRUE(Run.CursorVisible) << "the cursor is left hidden";
  EXPECT_TRUE(AutowrapBack(Run)) << "autowrap left off";
  ExpectFreshLine();
  EXPECT_EQ(Run.Output.find("Runtime Error"), std::string::npos);
  // Nothing was done, so the file is as the user had it, read-only still,
  // and the empty temporary file is gone.
  EXPECT_EQ(ReadFile(PathOf("plain.txt")), "untouched");
  EXPECT_EQ(FileMode(PathOf("plain.txt")), 0444);
  ExpectDirectory({"plain.txt"});
}

// A kill cannot be caught, so nothing can be put back after it; but a
// read-only file is writable only for the moment the run opens it, never
// while the run waits for a key or makes its pass.
TEST_F(SignalTest, KillAtThePromptLeavesAReadOnlyFileReadOnly) {
  WriteFile(PathOf("plain.txt"), "untouched", 0444);
  Start({"plain.txt"});
  ASSERT_TRUE(StartInPasswordField(Run));
  SendSignal(Run, SIGKILL);
  ASSERT_TRUE(WaitForExit(Run)) << DescribeScreen(Run);
  EXPECT_EQ(ReadFile(PathOf("plain.txt")), "untouched");
  EXPECT_EQ(FileMode(PathOf("plain.txt")), 0444);
}

// A break request that arrives the moment the temporary file is created, as
// the creating call returns: the run ends with 255 and leaves nothing beside
// the file, which is as the user had it.
TEST_F(SignalTest, ABreakAsTheTemporaryFileIsCreatedLeavesNothingBeside) {
  WriteFile(PathOf("plain.txt"), "untouched", 0444);
  StartProgram(Run, VAULTIX_BREAK_AT_CREATE, {ProgramPath(), "plain.txt"}, Dir);
  ASSERT_TRUE(WaitForExit(Run)) << DescribeScreen(Run);
  if (ExitCode(Run) == 77) GTEST_SKIP() << "the system lets no process be traced here";
  EXPECT_EQ(ExitCode(Run), 255) << DescribeScreen(Run);
  EXPECT_EQ(ReadFile(PathOf("plain.txt")), "untouched");
  EXPECT_EQ(FileMode(PathOf("plain.txt")), 0444);
  ExpectDirectory({"plain.txt"});
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A terminal that closes is a break request, also where the hang-up signal
// is ignored (nohup): the program then learns it only from the terminal,
// which no longer reads nor writes. Before the result is complete
// everything is put back; once the run has gone for its wipe, the
// replacement completes. Either way the status is 255 and nothing is left
// beside the file.
TEST_F(SignalTest, AClosedTerminalIsABreakRequestWithTheHangUpSignalIgnored) {
  const FileVector vector = LoadVector("several-blocks.vec");
  struct Case {
    const char* Name;
    bool AtTheWipe;  // closed while the run waits to begin its wipe, else in the password field
  };
  for (const Case c : {Case{"in the password field", false}, Case{"at the wipe", true}}) {
    SCOPED_TRACE(c.Name);
    StopProgram(Run);
    Run = TerminalRun{};
    Run.Setup.HangUpIgnored = true;
    ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext));
    // The hang-up signal never reaches the program (its bit in the mask of
    // ignored signals).
    const std::string ignored = ProcessInfoLine(Run, "status", "SigIgn");
    ASSERT_TRUE(std::stoull(ignored.substr(ignored.find('\t') + 1), nullptr, 16) & (1ull << (SIGHUP - 1)))
        << ignored;
    // A lock of the current directory, as another run's wipe holds it, keeps
    // the run waiting just before its wipe, with the result complete.
    const int directory = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    if (c.AtTheWipe) {
      ASSERT_EQ(flock(directory, LOCK_SH), 0);
    }
    SendNamedKey(Run, "E");
    if (c.AtTheWipe) {
      ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
      ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
      ASSERT_TRUE(WaitForText(Run, "Waiting for another run in this directory")) << DescribeScreen(Run);
      // The whole line out (the run writes nothing more while it waits): a
      // write that fails before then is a break before the wipe.
      const int waiting = FindLine(Run, "Writing file... Waiting");
      while (CursorAt(Run).Line == waiting) ASSERT_TRUE(WaitForQuiet(Run, 1)) << DescribeScreen(Run);
    } else {
      ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
    }
    CloseTerminal(Run);
    close(directory);  // lets the run go on to its wipe
    ASSERT_TRUE(WaitForExit(Run)) << DescribeScreen(Run);
    EXPECT_EQ(ExitCode(Run), 255) << DescribeScreen(Run);
    const std::string& expected = c.AtTheWipe ? vector.Encrypted : vector.Plaintext;
    EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == expected) << (c.AtTheWipe ? "not the result" : "not the original");
    ExpectDirectory({"plain.txt"});
  }
}

// A file size limit below the file's size: the write past it fails (the
// signal it would raise is ignored) and ends as a disk write error.
TEST_F(SignalTest, FileSizeLimitEndsWithDiskWriteError) {
  const std::string original = SampleBytes(200000, 7);
  WriteFile(PathOf("big.bin"), original);
  Run.Setup.FileSizeLimit = 65536;
  Start({"big.bin"});
  ASSERT_TRUE(WaitForText(Run, ModePrompt));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "12"));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", "12"));
  ASSERT_TRUE(WaitForText(Run, "Error Message: Disk write error")) << DescribeScreen(Run);
  EXPECT_TRUE(WaitForText(Run, "Runtime Error #101  Address = ")) << DescribeScreen(Run);
  ExpectEndWith(101);
  EXPECT_TRUE(AutowrapBack(Run)) << "autowrap left off";
  EXPECT_TRUE(ReadFile(PathOf("big.bin")) == original) << "the source file was changed";
  ExpectDirectory({"big.bin"});  // the partial result is removed
}

}  // namespace
