// The temporary name, the opening of the work files, the abort, and the wipe
// with its overwrite pattern, observed by stopping a child just before the
// overwritten file is cut.

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "cipher/shared_generator.h"
#include "front/console.h"
#include "platform/sim/file_trap.h"
#include "tests/support/run_test_support.h"

namespace {

using WorkFiles = ScratchDirectory;

TEST_F(WorkFiles, TempNamesHaveTheirShapeAndLeaveTheGeneratorAlone) {
  const std::regex shape("[a-y]{8}\\.[a-y]{3}");
  for (uint32_t seed : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    GeneratorSeed = seed;
    const std::string name = MakeTempName();
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_EQ(GeneratorSeed, seed);
    // The names that follow a taken one: drawn on at once, none repeated.
    std::set<std::string> drawn{name};
    for (int k = 1; k < TempNameTries; ++k) {
      const std::string next = NextTempName();
      EXPECT_TRUE(std::regex_match(next, shape)) << next;
      EXPECT_TRUE(drawn.insert(next).second) << next << " again after " << k << " names";
    }
    EXPECT_EQ(GeneratorSeed, seed);
  }
}

TEST_F(WorkFiles, AnExistingFileIsNeverTakenAsTheTemporaryFile) {
  StartCleanProgram();
  PutFile("source", "s");
  PutFile("abcdefgh.ijk", "someone's file");
  ASSERT_TRUE(PrepareSource("source"));
  TempFile.Name = "abcdefgh.ijk";
  OpenWorkFiles(CurrentRun);
  EXPECT_NE(TempFile.Name, "abcdefgh.ijk");
  EXPECT_EQ(FileBytes("abcdefgh.ijk"), "someone's file");
  EXPECT_EQ(FileBytes(TempFile.Name), "");
  ForgetWorkFiles();
}

TEST_F(WorkFiles, ASourceErasedAfterItsLookUpIsStillTheFileTheRunReads) {
  StartCleanProgram();
  PutFile("source", "the words");
  ASSERT_TRUE(PrepareSource("source"));
  std::filesystem::remove("source");
  PutFile("source", "another file");
  TempFile.Name = TestTempName;
  OpenWorkFiles(CurrentRun);
  char read[16] = {};
  EXPECT_EQ(ReadBlock(SourceFile, read, sizeof read), 9u);
  EXPECT_EQ(std::string(read), "the words");
  ForgetWorkFiles();
}

TEST_F(WorkFiles, AbortErasesTheTemporaryFileAndGivesTheSourceItsAttributesBack) {
  PutFile("keep.txt", "contents");
  chmod("keep.txt", 0444);
  PrepareRun("1", 'E', "keep.txt");
  HideCursor();
  EXPECT_EQ(RunUntilEnd([] { AbortRun(); }), QuitStatus);
  EXPECT_FALSE(EntryExists(TestTempName));
  EXPECT_EQ(FileBytes("keep.txt"), "contents");
  EXPECT_EQ(PermissionBits("keep.txt"), 0444u) << "a read-only file stays read-only";
  EXPECT_EQ(SimCursorShape(), NormalCursorShape);
  EXPECT_EQ(SimScreenText(), "");
  ForgetWorkFiles();
}

/// Opens `name` as the source file of a run, as the dialogue leaves it.
void OpenSourceOnly(const std::string& name) {
  ForgetWorkFiles();
  ASSERT_TRUE(PrepareSource(name));
  ASSERT_EQ(ReopenFileToRead(SourceLock.Handle, SourceFile.Handle), 0);
}

/// The 1024 bytes the wipe draws from `seed`.
std::string FillerFrom(uint32_t seed) {
  GeneratorSeed = seed;
  std::string filler;
  for (int k = 0; k < 1024; ++k) filler += static_cast<char>(RandomBelow(256));
  return filler;
}

TEST_F(WorkFiles, TheWipeCoversTheFileWithOnePatternInWritesOf1MiB) {
  constexpr uint32_t Seed = 0x1234567;
  const std::string filler = FillerFrom(Seed);
  struct Case {
    size_t Size;
    int Writes;
  };
  constexpr size_t MiB = size_t{1} << 20;
  for (const Case c : {Case{0, 1}, Case{1025, 1}, Case{MiB, 1}, Case{MiB + 1, 2}, Case{2 * MiB + 3000, 3}}) {
    SCOPED_TRACE(c.Size);
    PutFile("victim", SampleBytes(c.Size));
    // Stopped just before the cut, "~" shows what the overwrite left.
    const ChildEnd stopped = RunInChild([] {
      OpenSourceOnly("victim");
      GeneratorSeed = Seed;
      TrapOperation = "TruncateFile";
      TrapCountdown = 1;
      WipeSource(CurrentRun);
      return 0;
    });
    ASSERT_TRUE(KilledByTrap(stopped));
    EXPECT_FALSE(EntryExists("victim"));
    EXPECT_FALSE(EntryExists("~~~~~~~~.~~~"));
    std::string expected;
    while (expected.size() < c.Size) expected += filler;
    expected.resize(c.Size);
    EXPECT_TRUE(FileBytes("~") == expected);
    if (c.Size == 1025) {
      EXPECT_EQ(FileBytes("~").value_or("")[1024], filler[0]) << "byte 1025 is byte 1 again";
    }
    std::filesystem::remove("~");

    // The number of writes: the trap on write number Writes fires, one later does not.
    for (int writes : {c.Writes, c.Writes + 1}) {
      PutFile("victim", SampleBytes(c.Size));
      const ChildEnd end = RunInChild([writes] {
        TrapOperation = "WriteFile";
        TrapCountdown = writes;
        try {
          OpenSourceOnly("victim");
          WipeSource(CurrentRun);
        } catch (const SimulatedEnd&) {
          return 1;
        }
        return 0;
      });
      EXPECT_EQ(KilledByTrap(end), writes == c.Writes) << writes << " writes";
      if (!end.Killed) {
        EXPECT_EQ(end.Code, 0) << "the wipe itself failed";
      }
      std::filesystem::remove("~");
    }
  }
}

/// The files this process holds open whose last name is gone, as
/// /proc/self/fd shows them.
std::vector<std::string> OpenErasedFiles() {
  std::vector<std::string> erased;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.ends_with(" (deleted)")) erased.push_back(target);
  }
  return erased;
}

std::optional<std::vector<std::string>> ErasedAtFinalRename;

TEST_F(WorkFiles, TheWipedOriginalIsClosedBeforeTheResultTakesItsName) {
  // An erased file keeps its blocks while a handle is open on it. On a full
  // copy-on-write file system the wipe's writes fail for want of space and
  // the final rename needs room too: it fails unless the original's blocks
  // are given back first, and the result stays under the temporary name.
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to list open files";
  PutFile("doc", SampleBytes(5000));
  PrepareRun("7", 'E', "doc");
  ErasedAtFinalRename.reset();
  TrapAction = [](const char* operation) {
    // The final rename: the source has left its name and the wipe's names are gone.
    if (std::strcmp(operation, "RenameFile") != 0 || EntryExists("doc") || EntryExists("~") ||
        EntryExists("~~~~~~~~.~~~"))
      return;
    TrapAction = nullptr;
    ErasedAtFinalRename = OpenErasedFiles();
  };
  EXPECT_EQ(RunProcessFile(), 0);
  TrapAction = nullptr;
  ForgetWorkFiles();
  ASSERT_TRUE(ErasedAtFinalRename.has_value()) << "the run made no final rename";
  EXPECT_EQ(*ErasedAtFinalRename, std::vector<std::string>{}) << "erased files still open as the result is renamed";
  EXPECT_EQ(FileBytes("doc").value_or("").size(), 5008u) << "the result under the file's name";
}

/// How many times `operation` begins in `journal` between line `from` and
/// line `to` (the first line is 0).
int CountBetween(const std::vector<std::string>& journal, const std::string& operation, size_t from, size_t to) {
  return static_cast<int>(std::count(journal.begin() + static_cast<ptrdiff_t>(from),
                                     journal.begin() + static_cast<ptrdiff_t>(std::min(to, journal.size())),
                                     operation));
}

// The result's writes and the wipe's overwrite are started on their way to
// the disk as they go, each before the flush that waits for them; that start
// is only a hint, so its failure ends nothing.
TEST_F(WorkFiles, WritesStartOnTheirWayToTheDiskBeforeTheirFlush) {
  const std::string plain = SampleBytes(9u << 20);  // one step of writes and more, in the pass and in the wipe
  for (const int failure : {0, HardwareFailure}) {
    SCOPED_TRACE(failure);
    PutFile("doc", plain);
    PrepareRun("7", 'E', "doc");
    std::string journal;
    TrapJournal = &journal;
    TrapOperation = "StartFlushing";
    TrapCountdown = failure == 0 ? 0 : 1;
    TrapFailure = failure;
    EXPECT_EQ(RunProcessFile(), 0);
    TrapJournal = nullptr;
    TrapCountdown = TrapFailure = 0;
    ForgetWorkFiles();
    EXPECT_EQ(FileBytes("doc").value_or("").size(), plain.size() + 8) << "the result under the file's name";
    std::vector<std::string> lines;
    for (std::istringstream in(journal); std::getline(in, lines.emplace_back());) {
    }
    const size_t resultFlush = std::find(lines.begin(), lines.end(), "FlushFile") - lines.begin();
    // The wipe's flush is the last before the wiped file is cut (the one
    // between is the source's owner-only mode).
    const auto cut = std::find(lines.rbegin(), lines.rend(), "TruncateFile");
    const size_t wipeFlush = lines.rend() - std::find(cut, lines.rend(), "FlushFile") - 1;
    ASSERT_LT(wipeFlush, lines.size()) << "no flush of the wipe";
    EXPECT_GE(CountBetween(lines, "StartFlushing", 0, resultFlush), 1) << "the result's writes";
    EXPECT_GE(CountBetween(lines, "StartFlushing", resultFlush, wipeFlush), 1) << "the wipe's overwrite";
  }
}

TEST_F(WorkFiles, TheWipeLeavesNothingAndTheGeneratorAsItWas) {
  StartCleanProgram();
  std::filesystem::create_directory("elsewhere");
  for (const char* name : {"plain", "elsewhere/deep"}) {
    SCOPED_TRACE(name);
    PutFile(name, SampleBytes(5000));
    OpenSourceOnly(name);
    GeneratorSeed = 0xCAFEF00D;
    WipeSource(CurrentRun);
    EXPECT_EQ(GeneratorSeed, 0xCAFEF00Du);
    EXPECT_FALSE(EntryExists(name));
    EXPECT_FALSE(EntryExists("~"));
    EXPECT_FALSE(EntryExists("~~~~~~~~.~~~"));
  }
  ForgetWorkFiles();
  EXPECT_EQ(SimScreenText(), "") << "the wipe says nothing";
}

}  // namespace
