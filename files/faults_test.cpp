// Runs that fail part-way: each ends with its runtime error, and what is left
// on disk is exactly what the failing step leaves. Nothing is cleaned up.

#include <grp.h>
#include <sys/resource.h>

#include "tests/support/run_test_support.h"
#include "platform/sim/file_trap.h"

namespace {

using Faults = ScratchDirectory;

const std::string FirstWipeName = "~~~~~~~~.~~~";
const std::string LastWipeName = "~";

/// The number of the runtime error reported on the screen, 0 if none was.
int ReportedError() {
  const std::string screen = ScreenRows();
  const size_t at = screen.find("Runtime Error #");
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + 15);
}

/// A whole run from the dialogue's state to its end: the error it reported
/// (0 for none), or -1 when the program ended otherwise.
int RunToTheEnd(std::string_view password, char mode, const std::string& path) {
  const int status = RunUntilEnd([&] {
    PrepareRun(password, mode, path);
    ProcessFile();
  });
  ForgetWorkFiles();
  return status == 0 ? ReportedError() : -1;
}

/// The encrypted form of `plain` under `password`, made in a side directory.
std::string EncryptedForm(const std::string& plain, std::string_view password) {
  std::filesystem::create_directory("side");
  PutFile("side/x", plain);
  EXPECT_EQ(RunToTheEnd(password, 'E', "side/x"), 0);
  std::string encrypted = FileBytes("side/x").value_or("");
  std::filesystem::remove_all("side");
  return encrypted;
}

TEST_F(Faults, AFullDiskDuringThePassOrTheTrailerIsADiskWriteError) {
  const std::string plain = SampleBytes(50000);
  struct Case {
    const char* What;
    rlim_t Limit;
  };
  const Case cases[] = {
      {"in the first block", 100},
      {"in a later block", 20000},
      {"in the trailer", 50004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PutFile("source.dat", plain);
    chmod("source.dat", 0400);
    const rlim_t limit = c.Limit;
    // The file size limit stands in for the disk: no write may take the
    // temporary file beyond it.
    const ChildEnd end = RunInChild([limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit full{limit, limit};
      setrlimit(RLIMIT_FSIZE, &full);
      return RunToTheEnd("12", 'E', "source.dat");
    });
    ASSERT_FALSE(end.Killed);
    EXPECT_EQ(end.Code, 101);
    EXPECT_TRUE(FileBytes("source.dat") == plain) << "the source is untouched";
    EXPECT_EQ(PermissionBits("source.dat"), 0600u) << "and archive only";
    EXPECT_LE(std::filesystem::file_size(TestTempName), limit) << "what was written so far stays";
    EXPECT_GT(std::filesystem::file_size(TestTempName), 0u);
    std::filesystem::remove(TestTempName);
  }
}

TEST_F(Faults, AnExistingWipeNameStopsTheWipeWithAccessDenied) {
  const std::string plain = SampleBytes(30000);
  const std::string encrypted = EncryptedForm(plain, "8");
  struct Case {
    const std::string& Existing;
    std::string SourceAfter;  // where the untouched source stands afterwards
  };
  const Case cases[] = {
      {FirstWipeName, "data.txt"},
      {LastWipeName, FirstWipeName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Existing);
    PutFile("data.txt", plain);
    chmod("data.txt", 0444);
    PutFile(c.Existing, "in the way");
    EXPECT_EQ(RunToTheEnd("8", 'E', "data.txt"), 5);
    EXPECT_EQ(SimRowText(3), "Error Message: File access denied");
    EXPECT_EQ(FileBytes(c.Existing), "in the way");
    EXPECT_TRUE(FileBytes(c.SourceAfter) == plain);
    EXPECT_EQ(PermissionBits(c.SourceAfter), 0600u) << "made owner-only before it left its directory";
    EXPECT_TRUE(FileBytes(TestTempName) == encrypted) << "the complete result stays";
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
  }
}

TEST_F(Faults, ASourceOnAnotherFileSystemCannotBeRenamedAway) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string away = "/dev/shm/vaultix-source-" + std::to_string(getpid());
  const std::string plain = SampleBytes(9000);
  const std::string encrypted = EncryptedForm(plain, "3");
  PutFile(away, plain);
  EXPECT_EQ(RunToTheEnd("3", 'E', away), 17);
  EXPECT_EQ(SimRowText(3), "Error Message: Cannot rename across drives");
  EXPECT_TRUE(FileBytes(away) == plain);
  EXPECT_TRUE(FileBytes(TestTempName) == encrypted);
  std::filesystem::remove(away);
}

/// Makes every entry below the test directory belong to `uid`.
void GiveTreeTo(const std::filesystem::path& root, uid_t uid) {
  chown(root.c_str(), uid, uid);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    lchown(entry.path().c_str(), uid, uid);
  }
}

/// A run in a child that, under root, first becomes an ordinary user, for
/// whom permissions hold.
ChildEnd RunAsOrdinaryUser(const std::string& path) {
  return RunInChild([path] {
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 200;
    return RunToTheEnd("4", 'E', path);
  });
}

TEST_F(Faults, DirectoriesAndFilesTheUserMayNotChange) {
  const std::string plain = SampleBytes(12000);
  const std::string encrypted = EncryptedForm(plain, "4");
  const bool root = getuid() == 0;
  const uid_t user = root ? 65534 : getuid();

  {
    SCOPED_TRACE("the current directory is read-only: no temporary file can be made");
    PutFile("mine.txt", plain);
    if (root) GiveTreeTo(Root, user);
    chmod(".", 0555);
    const ChildEnd end = RunAsOrdinaryUser("mine.txt");
    chmod(".", 0755);
    EXPECT_EQ(end.Code, 5);
    EXPECT_TRUE(FileBytes("mine.txt") == plain);
    EXPECT_FALSE(EntryExists(TestTempName));
    std::filesystem::remove("mine.txt");
  }
  {
    SCOPED_TRACE("the source's directory is read-only: the source cannot leave it");
    std::filesystem::create_directory("locked");
    PutFile("locked/mine.txt", plain);
    if (root) GiveTreeTo(Root, user);
    chmod("locked", 0555);
    const ChildEnd end = RunAsOrdinaryUser("locked/mine.txt");
    chmod("locked", 0755);
    EXPECT_EQ(end.Code, 5);
    EXPECT_TRUE(FileBytes("locked/mine.txt") == plain);
    EXPECT_TRUE(FileBytes(TestTempName) == encrypted);
    std::filesystem::remove_all("locked");
    std::filesystem::remove(TestTempName);
  }
  if (root) {
    SCOPED_TRACE("another user's file: no wipe at all, and the result cannot take its name");
    PutFile("theirs.txt", plain);
    GiveTreeTo(Root, user);
    chown("theirs.txt", 0, 0);
    chmod("theirs.txt", 0666);
    const ChildEnd end = RunAsOrdinaryUser("theirs.txt");
    EXPECT_EQ(end.Code, 5);
    EXPECT_TRUE(FileBytes("theirs.txt") == plain);
    EXPECT_EQ(PermissionBits("theirs.txt"), 0666u);
    EXPECT_TRUE(FileBytes(TestTempName) == encrypted);
    EXPECT_FALSE(EntryExists(FirstWipeName));
    EXPECT_FALSE(EntryExists(LastWipeName));
  }
}

}  // namespace

namespace {

TEST_F(Faults, ALinkPutInTheTemporaryFilesPlaceIsNotFollowed) {
  PutFile("source.dat", "the source");
  PutFile("victim", "another file");
  const int status = RunUntilEnd([] {
    PrepareRun("12", 'E', "source.dat");
    // Someone swaps the temporary file for a link before the pass reopens it.
    std::filesystem::remove(TestTempName);
    std::filesystem::create_symlink("victim", TestTempName);
    ProcessFile();
  });
  ForgetWorkFiles();
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReportedError(), 0) << "the run ends with an error instead of writing through the link";
  EXPECT_EQ(FileBytes("victim"), "another file");
  EXPECT_EQ(FileBytes("source.dat"), "the source");
}

}  // namespace

namespace {

// A decryption cuts the trailer off as soon as the password is accepted; a
// failure after that leaves the bare ciphertext, which decrypts again once
// its trailer is put back (the recovery the format notes describe).
TEST_F(Faults, AFullDiskDuringADecryptionLeavesTheCiphertextToMend) {
  const std::string plain = SampleBytes(40000);
  const std::string encrypted = EncryptedForm(plain, "61");
  PutFile("secret.dat", encrypted);
  const ChildEnd end = RunInChild([] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit full{10000, 10000};
    setrlimit(RLIMIT_FSIZE, &full);
    return RunToTheEnd("61", 'D', "secret.dat");
  });
  ASSERT_FALSE(end.Killed);
  EXPECT_EQ(end.Code, 101);
  const std::string ciphertext = encrypted.substr(0, encrypted.size() - 8);
  EXPECT_TRUE(FileBytes("secret.dat") == ciphertext) << "the ciphertext is whole, without its trailer";
  EXPECT_TRUE(EntryExists(TestTempName)) << "nothing is cleaned up";
  std::filesystem::remove(TestTempName);

  PutFile("secret.dat", ciphertext + TrailerFor("61"));
  EXPECT_EQ(RunToTheEnd("61", 'D', "secret.dat"), 0);
  EXPECT_TRUE(FileBytes("secret.dat") == plain);
}

}  // namespace

namespace {

// Failures after the result is complete, each at its own step of the
// replacement: the run ends with that error, nothing is cleaned up, and the
// complete result is always there under the temporary name.
TEST_F(Faults, FailuresLateInTheReplacementLeaveTheCompleteResult) {
  const std::string plain = SampleBytes(5000);
  const std::string encrypted = EncryptedForm(plain, "3");
  struct Case {
    const char* What;
    const char* Operation;
    int Countdown;  // which call of the operation fails, counted from the dialogue's
    int Error;
    const char* WipeNameHolds;  // "plain", "filler" or nullptr: what WipedAs is left holding
    const std::string& WipedAs;
  };
  // The temporary file is emptied once through its handle before the pass:
  // the wipe's cut is the second.
  const Case cases[] = {
      {"the second wipe rename fails", "RenameFile", 2, 5, "plain", FirstWipeName},
      {"the wipe cannot cut its file", "TruncateFile", 2, 162, "filler", LastWipeName},
      {"the wipe cannot erase its file", "EraseFile", 1, 5, nullptr, LastWipeName},
      {"the final rename fails", "RenameFile", 3, 5, nullptr, LastWipeName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PutFile("data.txt", plain);
    const ChildEnd end = RunInChild([&c] {
      TrapOperation = c.Operation;
      TrapCountdown = c.Countdown;
      TrapFailure = c.Error;
      return RunToTheEnd("3", 'E', "data.txt");
    });
    ASSERT_FALSE(end.Killed);
    EXPECT_EQ(end.Code, c.Error);
    EXPECT_TRUE(FileBytes(TestTempName) == encrypted) << "the complete result stays";
    EXPECT_FALSE(EntryExists("data.txt")) << "the source had already left its name";
    const std::optional<std::string> wiped = FileBytes(c.WipedAs);
    if (c.WipeNameHolds == nullptr) {
      EXPECT_FALSE(wiped.has_value() && !wiped->empty()) << "nothing of the source is left";
    } else if (std::string(c.WipeNameHolds) == "plain") {
      EXPECT_TRUE(wiped == plain) << "the source, intact, under the wipe's name";
    } else {
      ASSERT_TRUE(wiped.has_value());
      EXPECT_EQ(wiped->size(), plain.size());
      EXPECT_FALSE(*wiped == plain) << "overwritten, not yet cut";
    }
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
  }
}

}  // namespace
