// Runs that fail part-way, at each step of an encryption and of a
// decryption: killed there, out of disk space there, or an I/O error there.
// For each the table says what is left on disk, with which exit status the
// run ends, and what the user is told; where the data is still whole under
// the file's name, a second run on the file must succeed.

#include <grp.h>
#include <sys/resource.h>

#include <cstring>

#include "platform/sim/file_trap.h"
#include "platform/sim/sim.h"
#include "tests/support/run_test_support.h"

namespace {

using Faults = ScratchDirectory;

/// The screen row that follows the error report, "" when there is none.
std::string LineAfterReport(const std::string& screen) {
  const size_t report = screen.find("Error Message: ");
  if (report == std::string::npos) return "";
  const size_t start = screen.find('\n', report) + 1;
  return screen.substr(start, screen.find('\n', start) - start);
}

enum class Fault { Kill, FullDisk, IoError };

/// Where a file's data stands after the run.
enum class Place { Nowhere, FileName, TempName, FirstWipe, LastWipe };

struct FailurePoint {
  const char* Step;
  char Mode;
  Fault How;
  const char* Operation;  // the trapped operation (Kill, IoError)
  int Count;              // which call of it since the processing began; FullDisk: the size limit
  int Error;              // IoError: the error number it fails with
  // What the run leaves:
  int Status;                    // the exit status; -1 when killed
  Place Original;                // where the untouched original is
  Place Result;                  // where the complete result is
  const char* Line;              // the line after the report, nullptr for none
  const char* Beside = nullptr;  // a further entry left in the current directory
  mode_t ResultMode = 0;         // the result's permission bits under the file's name, 0 for the source's
};

const std::string& NameOf(Place place) {
  static const std::string names[] = {"", "data.txt", TestTempName, FirstWipeName, LastWipeName};
  return names[static_cast<int>(place)];
}

/// How a run in a child process ended, and what its screen showed.
struct ChildRun {
  bool Killed = false;
  int Status = 0;
  std::string Screen;
};

/// The run of `point` on data.txt in a process of its own: the kill and the
/// size limit must not reach the test.
ChildRun RunFailing(const FailurePoint& point) {
  int screen[2];
  if (pipe(screen) != 0) return {};
  const ChildEnd end = RunInChild([&point, &screen] {
    close(screen[0]);
    if (point.How == Fault::FullDisk) {
      // The file size limit stands in for the disk: no write may take the
      // temporary file beyond it.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit full{static_cast<rlim_t>(point.Count), static_cast<rlim_t>(point.Count)};
      setrlimit(RLIMIT_FSIZE, &full);
    }
    const int status = RunUntilEnd([&point] {
      PrepareRun("61", point.Mode, "data.txt");
      if (point.How != Fault::FullDisk) {
        TrapOperation = point.Operation;
        TrapCountdown = point.Count;
        TrapFailure = point.How == Fault::IoError ? point.Error : 0;
      }
      ProcessFile(CurrentRun);
    });
    const std::string rows = ScreenRows();
    if (write(screen[1], rows.data(), rows.size()) != static_cast<ssize_t>(rows.size())) return 250;
    return status;
  });
  close(screen[1]);
  ChildRun run{end.Killed, end.Killed ? -1 : end.Code, ""};
  char buffer[4096];
  for (ssize_t n; (n = read(screen[0], buffer, sizeof buffer)) > 0;)
    run.Screen.append(buffer, static_cast<size_t>(n));
  close(screen[0]);
  return run;
}

TEST_F(Faults, EveryFailurePointLeavesTheDataWholeAndSaysWhere) {
  // 5000 bytes: pass blocks of 3418 and 1582 bytes written as one segment, an overwrite in one write. The source is read-only, so that an attribute not given back shows.
  const std::string plain = SampleBytes(5000);
  const std::string encrypted = EncryptedForm(plain, "61");
  constexpr mode_t SourceMode = 0440;
  using enum Fault;
  using enum Place;
  const FailurePoint points[] = {
      // Encryption, before the source is touched: everything is put back.
      {"emptying the temporary file", 'E', IoError, "TruncateFile", 1, 162, 162, FileName, Nowhere, nullptr},
      {"reading the first block", 'E', IoError, "ReadFile", 1, 100, 100, FileName, Nowhere, nullptr},
      {"the disk full in the first block", 'E', FullDisk, nullptr, 100, 0, 101, FileName, Nowhere, nullptr},
      {"the disk full in a later block", 'E', FullDisk, nullptr, 4000, 0, 101, FileName, Nowhere, nullptr},
      {"the disk full at the trailer", 'E', FullDisk, nullptr, 5004, 0, 101, FileName, Nowhere, nullptr},
      {"killed in the pass", 'E', Kill, "WriteFile", 1, 0, -1, FileName, Nowhere, nullptr},
      {"flushing the result", 'E', IoError, "FlushFile", 1, 162, 162, FileName, Nowhere, nullptr},
      {"flushing the result's entry", 'E', IoError, "FlushDirectory", 1, 162, 162, FileName, Nowhere, nullptr},
      {"killed with the result complete", 'E', Kill, "FlushDirectory", 1, 0, -1, FileName, TempName, nullptr},
      // The source's attributes cannot be changed: no wipe, and the result
      // cannot take the name the source still holds. (The first change of
      // attributes is the result's own, to owner-only.)
      {"making the source owner-only", 'E', IoError, "SetOpenFileAttributes", 2, 5, 5, FileName, Nowhere, nullptr},
      {"the first rename of the wipe", 'E', IoError, "RenameFile", 1, 17, 17, FileName, Nowhere, nullptr},
      // The source has left its name: the complete result stays.
      {"the second rename of the wipe", 'E', IoError, "RenameFile", 2, 5, 5, FirstWipe, TempName,
       "Result kept as tempfile.tmp; original kept as ~~~~~~~~.~~~"},
      {"killed at the second rename", 'E', Kill, "RenameFile", 2, 0, -1, FirstWipe, TempName, nullptr},
      {"flushing the wipe's names", 'E', IoError, "FlushDirectory", 2, 162, 162, LastWipe, TempName,
       "Result kept as tempfile.tmp; original kept as ~"},
      {"killed with the wipe's names on disk", 'E', Kill, "OpenFile", 1, 0, -1, LastWipe, TempName, nullptr},
      {"placing the overwrite", 'E', IoError, "SeekFile", 3, 162, 162, Nowhere, FileName,
       "Result kept as data.txt; original erased without a full overwrite"},
      {"killed as the overwrite begins", 'E', Kill, "WriteFile", 3, 0, -1, LastWipe, TempName, nullptr},
      // Once the overwrite has begun, the wipe goes on and the result takes
      // the file's name before the error is told.
      {"the overwrite cannot write", 'E', IoError, "WriteFile", 3, 101, 101, Nowhere, FileName,
       "Result kept as data.txt; original erased without a full overwrite"},
      {"the overwrite cannot reach the disk", 'E', IoError, "FlushFile", 3, 162, 162, Nowhere, FileName,
       "Result kept as data.txt; original erased without a full overwrite"},
      {"killed before the overwritten file is cut", 'E', Kill, "TruncateFile", 2, 0, -1, Nowhere, TempName, nullptr},
      {"cutting the wiped file", 'E', IoError, "TruncateFile", 2, 162, 162, Nowhere, FileName,
       "Result kept as data.txt; original wiped"},
      {"erasing the wiped file", 'E', IoError, "EraseFile", 1, 5, 5, Nowhere, FileName,
       "Result kept as data.txt; original overwritten but left as ~", "~"},
      {"the final rename", 'E', IoError, "RenameFile", 3, 5, 5, Nowhere, TempName,
       "Result kept as tempfile.tmp; original wiped"},
      {"killed at the final rename", 'E', Kill, "RenameFile", 3, 0, -1, Nowhere, TempName, nullptr},
      // The final rename reaches the disk before the result gets its
      // permission bits, and they reach it too.
      {"flushing the final entry", 'E', IoError, "FlushDirectory", 4, 162, 162, Nowhere, FileName,
       "Result kept as data.txt; original wiped", nullptr, 0600},
      {"flushing the result's permissions", 'E', IoError, "FlushFile", 4, 162, 162, Nowhere, FileName,
       "Result kept as data.txt; original wiped"},
      // Decryption: the encrypted file keeps its trailer until the wipe, so
      // every stop before it leaves a file that decrypts again.
      {"reading the first block", 'D', IoError, "ReadFile", 1, 100, 100, FileName, Nowhere, nullptr},
      {"the disk full in the first block", 'D', FullDisk, nullptr, 100, 0, 101, FileName, Nowhere, nullptr},
      {"the disk full in a later block", 'D', FullDisk, nullptr, 4000, 0, 101, FileName, Nowhere, nullptr},
      {"killed in the pass", 'D', Kill, "WriteFile", 1, 0, -1, FileName, Nowhere, nullptr},
      {"killed with the result complete", 'D', Kill, "FlushDirectory", 1, 0, -1, FileName, TempName, nullptr},
      {"the first rename of the wipe", 'D', IoError, "RenameFile", 1, 17, 17, FileName, Nowhere, nullptr},
      {"the second rename of the wipe", 'D', IoError, "RenameFile", 2, 5, 5, FirstWipe, TempName,
       "Result kept as tempfile.tmp; original kept as ~~~~~~~~.~~~"},
      {"the overwrite cannot write", 'D', IoError, "WriteFile", 2, 101, 101, Nowhere, FileName,
       "Result kept as data.txt; original erased without a full overwrite"},
      {"the final rename", 'D', IoError, "RenameFile", 3, 5, 5, Nowhere, TempName,
       "Result kept as tempfile.tmp; original wiped"},
  };
  for (const FailurePoint& point : points) {
    SCOPED_TRACE(std::string(1, point.Mode) + ": " + point.Step);
    const bool encrypting = point.Mode == 'E';
    const std::string& source = encrypting ? plain : encrypted;
    const std::string& result = encrypting ? encrypted : plain;
    EmptyCurrentDirectory();
    PutFile("data.txt", source);
    chmod("data.txt", SourceMode);

    const ChildRun run = RunFailing(point);
    EXPECT_EQ(run.Status, point.Status);
    const bool killed = run.Status < 0;
    if (point.Original != Nowhere) {
      EXPECT_TRUE(FileBytes(NameOf(point.Original)) == source)
          << "the original, untouched, as " << NameOf(point.Original);
      // A kill allows no clean-up; every other end gives the attributes back,
      // in the current directory the owner's alone.
      const mode_t mode = point.Original == FileName ? SourceMode : SourceMode & 0700;
      if (!killed) {
        EXPECT_EQ(PermissionBits(NameOf(point.Original)), mode);
      }
    }
    if (point.Result != Nowhere) {
      EXPECT_TRUE(FileBytes(NameOf(point.Result)) == result) << "the complete result as " << NameOf(point.Result);
    }
    if (point.Result == FileName) {
      EXPECT_EQ(PermissionBits("data.txt"), point.ResultMode != 0 ? point.ResultMode : SourceMode);
    }
    if (!killed) {
      // Exactly what the table names, nothing beside it.
      std::vector<std::string> expected;
      for (const Place place : {point.Original, point.Result}) {
        if (place != Nowhere) expected.push_back(NameOf(place));
      }
      if (point.Beside != nullptr) expected.push_back(point.Beside);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(CurrentEntries(), expected);
      EXPECT_EQ(LineAfterReport(run.Screen), point.Line == nullptr ? "" : point.Line) << run.Screen;
    }

    // Where the data is whole under the file's name, a second run succeeds:
    // the same mode on an untouched original, the other on a result.
    const bool original = point.Original == FileName;
    if (original || point.Result == FileName) {
      // An entry the line named as left behind is the user's to remove first.
      if (point.Beside != nullptr) std::filesystem::remove(point.Beside);
      const char mode = original == encrypting ? 'E' : 'D';
      EXPECT_EQ(RunToTheEnd("61", mode, "data.txt"), 0) << "the second run";
      EXPECT_TRUE(FileBytes("data.txt") == (original ? result : source)) << "after the second run";
    }
  }
}

/// The file operations a run began, one a line, as the trap journals them.
std::string Journal;

/// The trap as it is between tests: off.
void ClearTrap() {
  TrapOperation = nullptr;
  TrapCountdown = 0;
  TrapFailure = 0;
  TrapAction = nullptr;
  TrapJournal = nullptr;
}

// A break request as the temporary file is created waits until the file is
// recorded as the run's: the end of the run then removes it, and nothing is
// left beside the file, which is as it was.
TEST_F(Faults, ABreakAsTheTemporaryFileIsCreatedLeavesNothingBeside) {
  PutFile("data.txt", "the words");
  chmod("data.txt", 0444);
  Journal.clear();
  TrapJournal = &Journal;
  TrapAction = [](const char* operation) {
    if (std::strcmp(operation, "CreateNewFile") != 0) return;
    TrapAction = nullptr;
    SimRequestBreak();
  };

  const int status = RunUntilEnd([] { PrepareRun("1", 'E', "data.txt"); });
  ClearTrap();
  ForgetWorkFiles();

  EXPECT_EQ(status, BreakStatus);
  EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"});
  EXPECT_EQ(FileBytes("data.txt"), "the words");
  EXPECT_EQ(PermissionBits("data.txt"), 0444u);
  const size_t created = Journal.find("CreateNewFile\n");
  EXPECT_NE(Journal.find("EraseFile\n", created), std::string::npos) << "the break did not wait for the file\n"
                                                                     << Journal;
}

// The result lost its name before the wipe, and has no other to link a fresh
// name to, so it is copied; a break request during the copy waits for the
// end of the run: the copy is whole, and the line names it.
TEST_F(Faults, ABreakDuringTheCopyOfAKeptResultWaitsForTheWholeCopy) {
  const std::string plain = SampleBytes(300000);
  const std::string encrypted = EncryptedForm(plain, "3");
  PutFile("data.txt", plain);

  const int status = RunUntilEnd([] {
    PrepareRun("3", 'E', "data.txt");
    std::filesystem::rename(TestTempName, "moved");
    PutFile(TestTempName, "another file");
    TrapOperation = "LinkFile";
    TrapCountdown = 1;
    TrapFailure = FileNotFoundError;
    TrapAction = [](const char* operation) {
      // The first write after the failed link is the copy's.
      if (std::strcmp(operation, "WriteFile") != 0 || TrapCountdown != 0) return;
      TrapAction = nullptr;
      SimRequestBreak();
    };
    ProcessFile(CurrentRun);
  });
  ClearTrap();
  ForgetWorkFiles();

  const std::string screen = ScreenRows();
  EXPECT_EQ(status, 5) << screen;
  const std::string kept = KeptAs(screen);
  ASSERT_FALSE(kept.empty()) << screen;
  EXPECT_NE(kept, TestTempName);
  EXPECT_TRUE(FileBytes(kept) == encrypted) << "the copy is not whole";
  EXPECT_EQ(PermissionBits(kept), 0600u);
  EXPECT_TRUE(FileBytes("data.txt") == plain);
  EXPECT_EQ(CurrentEntries().size(), 4u) << "the file, the moved result, the other file and the copy";
}

TEST_F(Faults, AWipeNameTakenAfterTheStartStopsTheRunBeforeTheWipe) {
  // The early refusal of the main flow did not see them: they came later.
  // The run looks again, with the directory locked, before the source
  // leaves its name: the source stays whole where it was.
  const std::string plain = SampleBytes(30000);
  for (const std::string* existing : {&FirstWipeName, &LastWipeName}) {
    SCOPED_TRACE(*existing);
    PutFile("data.txt", plain);
    chmod("data.txt", 0444);
    PutFile(*existing, "in the way");
    EXPECT_EQ(RunToTheEnd("8", 'E', "data.txt"), 5);
    const std::string screen = SimScreenText();
    EXPECT_NE(screen.find(*existing + " already exists in the current directory\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error Message: File access denied"), std::string::npos) << screen;
    EXPECT_EQ(FileBytes(*existing), "in the way");
    EXPECT_TRUE(FileBytes("data.txt") == plain);
    EXPECT_EQ(PermissionBits("data.txt"), 0444u);
    EXPECT_FALSE(EntryExists(TestTempName)) << "the source never left its name";
    EXPECT_EQ(screen.find("Result kept as"), std::string::npos);
    EmptyCurrentDirectory();
  }
}

TEST_F(Faults, ASourceOnAnotherFileSystemCannotBeRenamedAway) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string away = "/dev/shm/vaultix-source-" + std::to_string(getpid());
  const std::string plain = SampleBytes(9000);
  PutFile(away, plain);
  chmod(away.c_str(), 0400);
  EXPECT_EQ(RunToTheEnd("3", 'E', away), 17);
  EXPECT_EQ(SimRowText(3), "Error Message: Cannot rename across drives");
  EXPECT_TRUE(FileBytes(away) == plain);
  EXPECT_EQ(PermissionBits(away), 0400u);
  EXPECT_TRUE(CurrentEntries().empty()) << "nothing is left behind";
  std::filesystem::remove(away);
}

/// Makes every entry below the test directory belong to `uid`.
void GiveTreeTo(const std::filesystem::path& root, uid_t uid) {
  EXPECT_EQ(chown(root.c_str(), uid, uid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    EXPECT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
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
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"mine.txt"});
    std::filesystem::remove("mine.txt");
  }
  {
    SCOPED_TRACE("the source's directory is read-only: the source cannot leave it");
    std::filesystem::create_directory("locked");
    PutFile("locked/mine.txt", plain);
    chmod("locked/mine.txt", 0640);
    if (root) GiveTreeTo(Root, user);
    chmod("locked", 0555);
    const ChildEnd end = RunAsOrdinaryUser("locked/mine.txt");
    chmod("locked", 0755);
    EXPECT_EQ(end.Code, 5);
    EXPECT_TRUE(FileBytes("locked/mine.txt") == plain);
    EXPECT_EQ(PermissionBits("locked/mine.txt"), 0640u);
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"locked"}) << "the result goes with the abandoned run";
    std::filesystem::remove_all("locked");
  }
  if (root) {
    SCOPED_TRACE("another user's file: no wipe at all, and the result cannot take its name");
    PutFile("theirs.txt", plain);
    GiveTreeTo(Root, user);
    EXPECT_EQ(chown("theirs.txt", 0, 0), 0);
    chmod("theirs.txt", 0666);
    const ChildEnd end = RunAsOrdinaryUser("theirs.txt");
    EXPECT_EQ(end.Code, 5);
    EXPECT_TRUE(FileBytes("theirs.txt") == plain);
    EXPECT_EQ(PermissionBits("theirs.txt"), 0666u);
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"theirs.txt"});
  }
}

TEST_F(Faults, ALinkPutInTheTemporaryFilesPlaceIsNotFollowed) {
  const std::string encrypted = EncryptedForm("the source", "12");
  PutFile("source.dat", "the source");
  PutFile("victim", "another file");
  const int status = RunUntilEnd([] {
    PrepareRun("12", 'E', "source.dat");
    // Someone swaps the temporary file for a link before the pass writes it.
    std::filesystem::remove(TestTempName);
    std::filesystem::create_symlink("victim", TestTempName);
    ProcessFile(CurrentRun);
  });
  ForgetWorkFiles();
  const std::string screen = ScreenRows();
  EXPECT_EQ(status, 5) << "the run ends with an error instead of writing through the link";
  EXPECT_EQ(status, ReportedError(screen));
  EXPECT_EQ(FileBytes("victim"), "another file");
  EXPECT_EQ(FileBytes("source.dat"), "the source");
  const std::string kept = KeptAs(screen);
  ASSERT_FALSE(kept.empty()) << screen;
  EXPECT_TRUE(FileBytes(kept) == encrypted) << "the complete result is where the screen says";
}

}  // namespace
