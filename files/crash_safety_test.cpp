// A real run on a multi-megabyte file is killed (SIGKILL, no clean-up) as its
// file operations begin: at every operation other than a read or a write, and
// at many of those. The file trap relays the run, so one pass is killed again
// and again. After every kill the data must still be whole somewhere: the
// source under its name or under the first wipe name, or the complete result
// under the temporary name or the source's name.

#include <sys/prctl.h>

#include <algorithm>
#include <sstream>

#include "cipher/fast/fast_pass.h"
#include "platform/sim/file_trap.h"
#include "tests/support/run_test_support.h"
#include "tests/support/test_knobs.h"

namespace {

using CrashSafety = ScratchDirectory;

const std::string SourcePathUsed = "docs/report.bin";

bool Holds(const std::string& name, const std::string& content) {
  const std::optional<std::string> bytes = FileBytes(name);
  return bytes.has_value() && *bytes == content;
}

/// Where the whole data was found, or "" when it was lost.
std::string Survivor(const std::string& source, const std::string& result) {
  if (Holds(SourcePathUsed, source)) return "source";
  if (Holds("~~~~~~~~.~~~", source)) return "source renamed for the wipe";
  if (Holds(TestTempName, result)) return "result under the temporary name";
  if (Holds(SourcePathUsed, result)) return "result";
  return "";
}

/// Empties the test directory and puts the source file back.
void PutBackSource(const std::string& content) {
  EmptyCurrentDirectory();
  std::filesystem::create_directory("docs");
  PutFile(SourcePathUsed, content);
}

/// The relayed run of one mode: forks the first runner, then after each kill
/// checks the disk and lets the next copy go on. Returns the kills seen.
int RelayedRun(char mode, const std::string& source, const std::string& result) {
  int go[2];
  if (pipe(go) != 0) return 0;
  std::fflush(nullptr);
  if (fork() == 0) {
    close(go[1]);
    if (PrepareRun("61", mode, SourcePathUsed) != TrailerCheck::TrailerMatch) _exit(3);
    TrapRelayPipe = go[0];
    TrapRelayStride = 1;
    // Each relay point forks, and a fork copies only the calling thread: the
    // pass runs on this one.
    FastPassThreads = 1;
    _exit(RunProcessFile() == 0 ? 0 : 4);
  }
  close(go[0]);
  int kills = 0;
  for (;;) {
    int status = 0;
    if (waitpid(-1, &status, 0) < 0) {
      ADD_FAILURE() << "the run was lost after kill " << kills;
      break;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++kills;
      const std::string survivor = Survivor(source, result);
      EXPECT_NE(survivor, "") << "the data is lost at kill " << kills;
      if (survivor.empty() || write(go[1], "g", 1) != 1) break;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed by itself";
    EXPECT_EQ(Survivor(source, result), "result");
    break;
  }
  close(go[1]);  // a copy still waiting gives up
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return kills;
}

TEST_F(CrashSafety, NoKillEverLosesTheData) {
  const std::string plain = SampleBytes(2 * 1024 * 1024 + 321);
  PutBackSource(plain);
  ASSERT_EQ(PrepareRun("61", 'E', SourcePathUsed), TrailerCheck::TrailerMatch);
  ASSERT_EQ(RunProcessFile(), 0);
  const std::string encrypted = FileBytes(SourcePathUsed).value_or("");
  ForgetWorkFiles();

  // Copies whose parent was killed become this process's children.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Mode {
    char Key;
    const std::string& Source;  // the file as the user has it; a decryption keeps its trailer
    const std::string& Result;
  };
  const Mode modes[] = {{'E', plain, encrypted}, {'D', encrypted, plain}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.Key);
    PutBackSource(mode.Source);
    // Every read and write: the pass's (a read and a write per segment,
    // some 110), the wipe's 3 writes of 1 MiB, and every one of the
    // twenty-odd other operations.
    EXPECT_GT(RelayedRun(mode.Key, mode.Source, mode.Result), 100);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

namespace {

/// The file operations of one run, in order, as the trap's journal saw them.
std::vector<std::string> JournalOfRun(char mode, const std::string& path) {
  std::string journal;
  const int status = RunUntilEnd([&] {
    PrepareRun("42", mode, path);
    TrapJournal = &journal;
    ProcessFile(CurrentRun);
  });
  TrapJournal = nullptr;
  ForgetWorkFiles();
  EXPECT_EQ(status, 0);
  std::vector<std::string> operations;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) operations.push_back(line);
  return operations;
}

size_t FirstOf(const std::vector<std::string>& operations, const std::string& name, size_t from = 0) {
  const auto at = std::find(operations.begin() + static_cast<long>(from), operations.end(), name);
  return static_cast<size_t>(at - operations.begin());
}

size_t LastOf(const std::vector<std::string>& operations, const std::string& name, size_t before) {
  for (size_t k = before; k-- > 0;) {
    if (operations[k] == name) return k;
  }
  return operations.size();
}

// A run is only as safe as the order of its flushes: each must come before
// the step whose failure or interruption it guards against.
TEST_F(CrashSafety, EveryFlushComesBeforeWhatItProtects) {
  std::filesystem::create_directory("docs");
  PutFile(SourcePathUsed, SampleBytes(5000));
  for (const char mode : {'E', 'D'}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> ops = JournalOfRun(mode, SourcePathUsed);
    const size_t firstRename = FirstOf(ops, "RenameFile");
    ASSERT_LT(firstRename, ops.size());
    EXPECT_LT(FirstOf(ops, "FlushFile"), firstRename) << "the result reaches the disk before the source is touched";
    EXPECT_LT(LastOf(ops, "FlushDirectory", firstRename), firstRename) << "and so does its entry";
    const size_t truncate = FirstOf(ops, "TruncateFile", firstRename);
    ASSERT_LT(truncate, ops.size());
    EXPECT_GT(LastOf(ops, "FlushFile", truncate), LastOf(ops, "WriteFile", truncate))
        << "the wipe's overwrite reaches the disk before the file is cut";
    const size_t finalRename = LastOf(ops, "RenameFile", ops.size());
    EXPECT_LT(FirstOf(ops, "FlushDirectory", finalRename), ops.size()) << "the final rename is flushed";
  }
}

}  // namespace
