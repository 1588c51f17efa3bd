// Runs that cannot succeed, refused through the real program before any work:
// the report, the exit status, nothing left behind, the file as it was.

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"
#include "tests/support/let_go_bound.h"

namespace {

constexpr int FourthLine = FirstProgramLine + 3;

struct RefusalCase {
  const char* Name;
  const char* InTheWay;    // an entry of the current directory, or nullptr
  bool AnotherFileSystem;  // the file lies on a file system mounted for the test
  int Error;
  const char* Message;
  const char* Reason;  // the line before the report that says why, or nullptr
};

class EarlyRefusalTest : public EndToEndTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void TearDown() override {
    if (!Mounted.empty()) umount2(Mounted.c_str(), MNT_DETACH);
    EndToEndTest::TearDown();
  }
  std::string Mounted;
};

TEST_P(EarlyRefusalTest, ReportsBeforeAnyWorkAndLeavesEverythingAsItWas) {
  const RefusalCase& test = GetParam();
  std::string name = "data.bin";
  std::vector<std::string> entries = {"data.bin"};
  if (test.AnotherFileSystem) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a second file system needs root";
    const std::string other = PathOf("other");
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    if (mount("vaultix-test", other.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
      GTEST_SKIP() << "no tmpfs could be mounted here";
    }
    Mounted = other;
    name = "other/data.bin";
    entries = {"other"};
  }
  if (test.InTheWay != nullptr) {
    WriteFile(PathOf(test.InTheWay), "someone's");
    entries.push_back(test.InTheWay);
    std::sort(entries.begin(), entries.end());
  }
  const std::string content = SampleBytes(300000, 3);
  WriteFile(PathOf(name), content, 0444);

  Start({name});
  ExpectEndWith(test.Error);
  ExpectBanners(false);
  int report = FourthLine;
  if (test.Reason != nullptr) {
    EXPECT_EQ(LineText(Run, report), test.Reason);
    ++report;
  }
  EXPECT_TRUE(LineText(Run, report).starts_with("Runtime Error #" + std::to_string(test.Error) + "  Address = "))
      << LineText(Run, report);
  EXPECT_EQ(LineText(Run, report + 1), std::string("Error Message: ") + test.Message);
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), report + 2) << "no dialogue, no further line";
  EXPECT_TRUE(ReadFile(PathOf(name)) == content);
  EXPECT_EQ(FileMode(PathOf(name)), 0444) << "the file's permissions as before";
  ExpectDirectory(entries);
  if (test.InTheWay != nullptr) {
    EXPECT_EQ(ReadFile(PathOf(test.InTheWay)), "someone's");
  }
  if (test.AnotherFileSystem) {
    EXPECT_EQ(DirectoryEntries(PathOf("other")), std::vector<std::string>{"data.bin"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EarlyRefusalTest,
    ::testing::Values(RefusalCase{"TildeInCurrentDirectory", "~", false, 5, "File access denied",
                                  "~ already exists in the current directory"},
                      RefusalCase{"FirstWipeNameInCurrentDirectory", "~~~~~~~~.~~~", false, 5, "File access denied",
                                  "~~~~~~~~.~~~ already exists in the current directory"},
                      RefusalCase{"AnotherFileSystem", nullptr, true, 17, "Cannot rename across drives", nullptr}),
    [](const auto& info) { return info.param.Name; });

// A directory whose entries the user may not change, or another user's
// file: the source could not leave its directory or be made owner-only for
// the wipe, nor the result be made, so the run would fail only after its
// whole pass. Refused at once, with a line that says which. Root may change
// any directory and file, so as root the program runs as another user.
struct LockedDirectoryCase {
  const char* Name;
  const char* ReadOnly;  // "." the current directory, "data" the file's, or none
  bool OthersFile;       // the file is root's and writable by all
  bool Sticky;           // the file's directory is root's and sticky, as /tmp is
  const char* Reason;
};

class LockedDirectoryTest : public EndToEndTest, public ::testing::WithParamInterface<LockedDirectoryCase> {
 protected:
  void TearDown() override {
    EndToEndTest::TearDown();
    if (!ProgramCopy.empty()) std::filesystem::remove_all(std::filesystem::path(ProgramCopy).parent_path());
  }
  /// The program where another user may run it (the build tree may lie in a
  /// home directory no one else may enter), or "" for the program itself.
  std::string ProgramCopy;
};

TEST_P(LockedDirectoryTest, IsRefusedBeforeAnyWork) {
  const LockedDirectoryCase& test = GetParam();
  // Another user's file, writable by all, that the wipe may not make
  // owner-only; in a sticky directory only its owner could move it either.
  // Making a file for another user takes root.
  if (test.OthersFile && geteuid() != 0) GTEST_SKIP() << "a file of another user can only be made as root";
  uid_t user = geteuid();
  gid_t group = getegid();
  if (user == 0) {
    const passwd* other = getpwnam("nobody");
    if (other == nullptr) GTEST_SKIP() << "no user 'nobody' to run the program as";
    user = other->pw_uid;
    group = other->pw_gid;
    Run.Setup.User = user;
    Run.Setup.Group = group;
    std::string place = "/tmp/vaultix-program-XXXXXX";
    ASSERT_NE(mkdtemp(place.data()), nullptr);
    ASSERT_EQ(chmod(place.c_str(), 0755), 0);
    ProgramCopy = place + "/vaultix";
    std::filesystem::copy_file(ProgramPath(), ProgramCopy);
    ASSERT_EQ(chmod(ProgramCopy.c_str(), 0755), 0);
  }
  ASSERT_EQ(mkdir(PathOf("data").c_str(), 0755), 0);
  const std::string content = SampleBytes(50000, 5);
  const mode_t mode = test.OthersFile ? 0666 : 0640;
  WriteFile(PathOf("data/data.bin"), content, mode);
  // The other user's file stays root's, and so does a sticky directory.
  if (!test.Sticky) {
    ASSERT_EQ(chown(PathOf("data").c_str(), user, group), 0);
  }
  if (!test.OthersFile) {
    ASSERT_EQ(chown(PathOf("data/data.bin").c_str(), user, group), 0);
  }
  ASSERT_EQ(chown(Dir.c_str(), user, group), 0);
  if (test.Sticky) {
    ASSERT_EQ(chmod(PathOf("data").c_str(), 01777), 0);
  }
  if (test.ReadOnly != nullptr) {
    ASSERT_EQ(chmod(PathOf(test.ReadOnly).c_str(), 0555), 0);
  }

  StartProgram(Run, ProgramCopy.empty() ? ProgramPath() : ProgramCopy, {"data/data.bin"}, Dir);
  ExpectEndWith(5);
  ExpectBanners(false);
  EXPECT_EQ(LineText(Run, FourthLine), test.Reason);
  EXPECT_TRUE(LineText(Run, FourthLine + 1).starts_with("Runtime Error #5  Address = "));
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), FourthLine + 3) << "no dialogue, no further line";
  EXPECT_TRUE(ReadFile(PathOf("data/data.bin")) == content);
  EXPECT_EQ(FileMode(PathOf("data/data.bin")), mode);
  ExpectDirectory({"data"});
  EXPECT_EQ(DirectoryEntries(PathOf("data")), std::vector<std::string>{"data.bin"});
  chmod(Dir.c_str(), 0700);
  chmod(PathOf("data").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, LockedDirectoryTest,
    ::testing::Values(
        LockedDirectoryCase{"FilesDirectory", "data", false, false, "The file's directory may not be written"},
        LockedDirectoryCase{"CurrentDirectory", ".", false, false, "The current directory may not be written"},
        LockedDirectoryCase{"OthersFile", nullptr, true, false, "The file belongs to another user"},
        LockedDirectoryCase{"OthersFileInStickyDirectory", nullptr, true, true, "The file belongs to another user"}),
    [](const auto& info) { return info.param.Name; });

// A "~" that appears after the start is met before the wipe needs the name:
// the run stops with the file whole under its own name and says why.
TEST_F(EndToEndTest, ALateTildeStopsTheRunBeforeTheWipe) {
  const std::string content = SampleBytes(5000, 4);
  ASSERT_TRUE(StartAtModePrompt("data.bin", content, 0644));
  WriteFile(PathOf("~"), "someone's");
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "5"));
  ExpectEndWith(5);
  const int message = FindLine(Run, "Error Message: File access denied");
  ASSERT_GT(message, 0) << DescribeScreen(Run);
  EXPECT_EQ(LineText(Run, message - 2), "Writing file... ~ already exists in the current directory");
  EXPECT_TRUE(ReadFile(PathOf("data.bin")) == content) << "the original, whole";
  EXPECT_EQ(FileMode(PathOf("data.bin")), 0644);
  EXPECT_EQ(ReadFile(PathOf("~")), "someone's");
  ExpectDirectory({"data.bin", "~"});
}

// Another program opens the file for writing while the run waits at its
// first prompt: the run's watch for writers tells it, the writer is let go
// at once (its open returns long before the system would take the watch
// away by itself), the dialogue goes on undisturbed, and the run stops
// before the wipe with the file as that program left it.
TEST_F(EndToEndTest, AWriterDuringTheDialogueIsLetGoAndStopsTheRun) {
  const std::string content = SampleBytes(5000, 6);
  ASSERT_TRUE(StartAtModePrompt("data.bin", content, 0644));
  const auto start = std::chrono::steady_clock::now();
  const int writer = open(PathOf("data.bin").c_str(), O_WRONLY | O_CLOEXEC);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_GE(writer, 0);
  EXPECT_LT(waited, std::chrono::milliseconds(LetGoBound())) << "the writer was held up";
  ASSERT_EQ(pwrite(writer, "NEW", 3, 0), 3);
  close(writer);
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "5"));
  ExpectEndWith(100);
  const int message = FindLine(Run, "Error Message: ");
  ASSERT_GT(message, 0) << DescribeScreen(Run);
  EXPECT_EQ(LineText(Run, message - 2), "Writing file... DATA.BIN changed while it was being processed");
  EXPECT_TRUE(ReadFile(PathOf("data.bin")) == "NEW" + content.substr(3)) << "the file as the writer left it";
  EXPECT_EQ(FileMode(PathOf("data.bin")), 0644);
  ExpectDirectory({"data.bin"});
}

// A file named like the wipe's last name is no obstacle to itself: it leaves
// that name first.
TEST_F(EndToEndTest, AFileNamedTildeIsProcessed) {
  WriteFile(PathOf("~"), "plain words", 0640);
  Start({"~"});
  ASSERT_TRUE(WaitForText(Run, ModePrompt));
  ASSERT_TRUE(AnswerDialogue(Run, 'E', "5"));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_EQ(ReadFile(PathOf("~")).size(), 11u + 8u);
  EXPECT_EQ(FileMode(PathOf("~")), 0640);
  ExpectDirectory({"~"});
}

}  // namespace
