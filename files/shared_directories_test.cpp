// Runs among other users and processes. Another user (nobody, when the tests
// run as root; else this user), a second run or the test platform's file trap
// acts on the files at the exact moment of a run, and what is on disk
// afterwards shows that nothing outside the run's own files changed, nothing
// was lost and nothing became readable by others.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "cipher/shared_generator.h"
#include "platform/sim/file_trap.h"
#include "tests/support/test_knobs.h"
#include "tests/support/whole_run.h"

namespace {

using SharedDirectories = ScratchDirectory;

struct stat StatOf(const std::string& name) {
  struct stat found {};
  lstat(name.c_str(), &found);
  return found;
}

// Root encrypts another user's file in a directory that user may write.
// Just before the result takes the file's name, that user moves the
// temporary file away and puts a link to a root-only file in its place.
TEST_F(SharedDirectories, ALinkSwappedForTheResultBeforeItsAttributesChangesNothingOutside) {
  const std::string plain = SampleBytes(20000);
  const std::string encrypted = EncryptedForm(plain, "7");
  std::filesystem::create_directory("private");
  PutFile("private/secret", "root only");
  chmod("private/secret", 0600);
  const struct stat secretBefore = StatOf("private/secret");
  chmod(".", 0777);
  PutFile("doc.txt", plain);
  chmod("doc.txt", 0644);
  GiveToOtherUser("doc.txt");

  TrapAction = [](const char* operation) {
    // The look at the result's name after the wipe, before its rename: the
    // source is gone by then.
    if (std::strcmp(operation, "GetOpenFileIdentity") != 0 || EntryExists("doc.txt") || EntryExists("~")) return;
    TrapAction = nullptr;
    const std::string secret = std::filesystem::absolute("private/secret");
    AsOtherUser([&secret] {
      return rename(TestTempName.c_str(), "stolen") == 0 && symlink(secret.c_str(), TestTempName.c_str()) == 0 ? 0
                                                                                                               : 1;
    });
  };
  const RunEnd end = RunWhole("7", 'E', "doc.txt");

  const struct stat secretAfter = StatOf("private/secret");
  EXPECT_EQ(FileBytes("private/secret"), "root only");
  EXPECT_EQ(secretAfter.st_mode, secretBefore.st_mode);
  EXPECT_EQ(secretAfter.st_uid, secretBefore.st_uid);
  EXPECT_EQ(secretAfter.st_gid, secretBefore.st_gid);
  EXPECT_TRUE(std::filesystem::is_symlink(TestTempName)) << "the link itself is left alone";
  EXPECT_EQ(end.Error, 5);
  EXPECT_NE(end.Screen.find(TestTempName + " no longer names the file this run opened"), std::string::npos);
  const std::string kept = KeptAs(end.Screen);
  ASSERT_FALSE(kept.empty()) << end.Screen;
  EXPECT_TRUE(FileBytes(kept) == encrypted) << "the complete result, under the name shown";
  EXPECT_EQ(PermissionBits(kept), 0600u) << "owner-only while it lies in the current directory";
}

// During the password prompt, the other user replaces the temporary file by
// a hard link to a file of their own: the decrypted text must not reach it.
TEST_F(SharedDirectories, AHardLinkSwappedForTheTemporaryFileGetsNoByteOfTheResult) {
  const std::string plain = SampleBytes(30000, 5);
  const std::string encrypted = EncryptedForm(plain, "12");
  chmod(".", 0777);
  PutFile("secret.dat", encrypted);
  PutFile("theirs", "their own data");
  chmod("theirs", 0644);
  GiveToOtherUser("theirs");

  const RunEnd end = RunWhole("12", 'D', "secret.dat", [] {
    AsOtherUser(
        [] { return unlink(TestTempName.c_str()) == 0 && link("theirs", TestTempName.c_str()) == 0 ? 0 : 1; });
  });

  EXPECT_EQ(FileBytes("theirs"), "their own data");
  EXPECT_EQ(PermissionBits("theirs"), 0644u);
  EXPECT_EQ(StatOf("theirs").st_uid, IsRoot() ? OtherUser : getuid());
  EXPECT_EQ(end.Error, 5);
  const std::string ciphertext = encrypted.substr(0, encrypted.size() - 8);
  EXPECT_TRUE(FileBytes("secret.dat").value_or("").substr(0, ciphertext.size()) == ciphertext)
      << "the source is not wiped: the run stopped before";
  const std::string kept = KeptAs(end.Screen);
  ASSERT_FALSE(kept.empty()) << end.Screen;
  EXPECT_NE(kept, TestTempName);
  EXPECT_TRUE(FileBytes(kept) == plain);
  EXPECT_EQ(PermissionBits(kept), 0600u) << "the plaintext readable by its owner only";
}

// A second run starts on the same file, through another of its names, while
// the first is in its pass. It is refused before it touches anything; the
// first one finishes.
TEST_F(SharedDirectories, OverlappingRunsLeaveOneCompleteResultAndTheOtherRefused) {
  const std::string plain = SampleBytes(200000, 9);
  const std::string encrypted = EncryptedForm(plain, "31");
  struct Case {
    const char* What;
    const char* SecondName;
  };
  const Case cases[] = {
      {"the same name", "doc.txt"},
      {"a hard link", "other.txt"},
      {"a symbolic link", "link.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
    PutFile("doc.txt", plain);
    chmod("doc.txt", 0640);
    std::filesystem::create_hard_link("doc.txt", "other.txt");
    std::filesystem::create_symlink("doc.txt", "link.txt");

    // The second run waits for the first to reach its pass, then runs whole.
    static int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    std::fflush(nullptr);
    const pid_t second = fork();
    if (second == 0) {
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) _exit(10);
      // It waits a moment for the lock, saying so, then gives up.
      LockPatience = 300;
      const RunEnd end = RunWhole("88", 'E', c.SecondName);
      const bool refused = end.Error == 5 && end.Screen.find("Waiting for another run on ") != std::string::npos &&
                           end.Screen.find(" is in use by another process\n") != std::string::npos;
      if (write(done[1], "d", 1) != 1) _exit(11);
      _exit(refused ? 0 : 12);
    }
    const ChildEnd first = RunInChild([] {
      TrapAction = [](const char* operation) {
        if (std::strcmp(operation, "WriteFile") != 0) return;
        TrapAction = nullptr;
        char byte = 0;
        if (write(go[1], "g", 1) != 1 || read(done[0], &byte, 1) != 1) _exit(20);
      };
      return RunWhole("31", 'E', "doc.txt").Error;
    });
    int status = 0;
    waitpid(second, &status, 0);
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
    EXPECT_EQ(first.Code, 0) << "the first run finishes";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second is refused with error 5";
    EXPECT_TRUE(FileBytes("doc.txt") == encrypted) << "one complete result, of the first run";
    EXPECT_EQ(PermissionBits("doc.txt"), 0640u);
    EXPECT_TRUE(FileBytes("other.txt") == plain) << "the other name keeps the file as it was";
    EXPECT_EQ(CurrentEntries(), (std::vector<std::string>{"doc.txt", "link.txt", "other.txt"}))
        << "nothing else is left";
  }
}

// The victim stands in a shared sticky directory, like the system's one for
// temporary files, and encrypts a file of a private directory; as the wipe
// begins, the other user makes "~" there, so the wipe stops after its first
// rename.
TEST_F(SharedDirectories, APlantedWipeNameLeavesThePlaintextReadableByItsOwnerOnly) {
  const std::string plain = SampleBytes(10000, 3);
  chmod(".", 01777);
  std::filesystem::create_directory("private");
  chmod("private", 0700);
  PutFile("private/notes.txt", plain);
  chmod("private/notes.txt", 0644);
  TrapAction = [](const char* operation) {
    if (std::strcmp(operation, "RenameFile") != 0) return;
    TrapAction = nullptr;
    AsOtherUser([] {
      PutFile(LastWipeName, "planted");
      return 0;
    });
  };

  const RunEnd end = RunWhole("5", 'E', "private/notes.txt");

  EXPECT_EQ(end.Error, 5);
  EXPECT_LT(end.Screen.find("~ was taken by another program\n"), end.Screen.find("Runtime Error")) << end.Screen;
  EXPECT_NE(end.Screen.find("Result kept as " + TestTempName + "; original kept as " + FirstWipeName + "\n"),
            std::string::npos)
      << end.Screen;
  EXPECT_EQ(FileBytes(LastWipeName), "planted");
  EXPECT_TRUE(FileBytes(FirstWipeName) == plain) << "the plaintext, intact";
  EXPECT_EQ(PermissionBits(FirstWipeName), 0600u);
  EXPECT_TRUE(EntryExists(TestTempName)) << "the complete result stays";
  if (IsRoot()) {
    EXPECT_EQ(AsOtherUser([] { return open(FirstWipeName.c_str(), O_RDONLY) < 0 ? 0 : 1; }), 0)
        << "the other user cannot read it";
  }
}

// A file that itself has the wipe's first name cannot leave it for that
// name: the run stops with the file whole, and no line blames another
// program for the name.
TEST_F(SharedDirectories, AFileNamedLikeTheFirstWipeNameIsNotTakenByAnother) {
  const std::string plain = SampleBytes(5000, 23);
  PutFile(FirstWipeName, plain);

  const RunEnd end = RunWhole("5", 'E', FirstWipeName);

  EXPECT_EQ(end.Error, 5);
  EXPECT_EQ(end.Screen.find("taken by another program"), std::string::npos) << end.Screen;
  EXPECT_TRUE(FileBytes(FirstWipeName) == plain) << "the file, whole";
  EXPECT_EQ(CurrentEntries(), std::vector<std::string>{FirstWipeName});
}

// As the wipe begins, the other user takes its first name: the file stays
// whole under its own name, and the line names the name taken.
TEST_F(SharedDirectories, AFirstWipeNameTakenAsTheWipeBeginsIsNamed) {
  const std::string plain = SampleBytes(10000, 13);
  chmod(".", 01777);
  PutFile("notes.txt", plain);
  chmod("notes.txt", 0644);
  TrapAction = [](const char* operation) {
    if (std::strcmp(operation, "RenameFile") != 0) return;
    TrapAction = nullptr;
    AsOtherUser([] {
      PutFile(FirstWipeName, "planted");
      return 0;
    });
  };

  const RunEnd end = RunWhole("5", 'E', "notes.txt");

  EXPECT_EQ(end.Error, 5);
  EXPECT_LT(end.Screen.find(FirstWipeName + " was taken by another program\n"), end.Screen.find("Runtime Error"))
      << end.Screen;
  EXPECT_EQ(end.Screen.find("Result kept as"), std::string::npos) << end.Screen;
  EXPECT_TRUE(FileBytes("notes.txt") == plain);
  EXPECT_EQ(PermissionBits("notes.txt"), 0644u);
  EXPECT_EQ(FileBytes(FirstWipeName), "planted");
  EXPECT_EQ(CurrentEntries(), (std::vector<std::string>{"notes.txt", FirstWipeName}));
}

// The victim encrypts a file of a shared sticky directory, standing in it.
// While the original is overwritten under "~" its name is free, and the
// other user takes it as a directory: the run names the name taken, and the
// result stays under its temporary name, owner-only, nothing of it in the
// other user's directory.
TEST_F(SharedDirectories, AFileNameTakenDuringTheOverwriteIsNamed) {
  const std::string plain = SampleBytes(30000, 11);
  const std::string encrypted = EncryptedForm(plain, "6");
  chmod(".", 01777);
  PutFile("notes.txt", plain);
  chmod("notes.txt", 0640);
  TrapAction = [](const char* operation) {
    if (std::strcmp(operation, "WriteFile") != 0 || EntryExists("notes.txt") || !EntryExists(LastWipeName)) return;
    TrapAction = nullptr;
    AsOtherUser([] { return mkdir("notes.txt", 0777) == 0 ? 0 : 1; });
  };

  const RunEnd end = RunWhole("6", 'E', "notes.txt");

  EXPECT_EQ(end.Error, 5);
  EXPECT_LT(end.Screen.find("NOTES.TXT was taken by another program\n"), end.Screen.find("Runtime Error"))
      << end.Screen;
  EXPECT_NE(end.Screen.find("Result kept as " + TestTempName + "; original wiped\n"), std::string::npos)
      << end.Screen;
  EXPECT_TRUE(FileBytes(TestTempName) == encrypted);
  EXPECT_EQ(PermissionBits(TestTempName), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory("notes.txt"));
  EXPECT_TRUE(std::filesystem::is_empty("notes.txt"));
  if (IsRoot()) {
    EXPECT_EQ(StatOf("notes.txt").st_uid, OtherUser);
  }
  EXPECT_EQ(CurrentEntries(), (std::vector<std::string>{"notes.txt", TestTempName}));
}

/// As the directories are flushed after the wipe's renames (`operation`
/// begins, the file away as `~`), a program of the file's owner appends
/// "more" to it, once: whether it did so now.
bool AppendedOnceAway(const char* operation) {
  if (std::strcmp(operation, "FlushDirectory") != 0 || EntryExists("notes.txt") || !EntryExists(LastWipeName))
    return false;
  TrapAction = nullptr;
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(LastWipeName.c_str(), O_WRONLY | O_APPEND);
    _exit(fd >= 0 && write(fd, "more", 4) == 4 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Once the wipe has moved the file to "~", a program of its owner appends to
// it and the other user takes its name: the run cannot put it back, so it
// stays under "~" as that program left it, and the result, which lacks the
// change, goes, so that no one finishes the run by hand over it.
TEST_F(SharedDirectories, AFileChangedAwayWhoseNameIsTakenKeepsTheChangeAndNoResult) {
  const std::string plain = SampleBytes(30000, 17);
  chmod(".", 01777);
  PutFile("notes.txt", plain);
  chmod("notes.txt", 0640);
  TrapAction = [](const char* operation) {
    if (!AppendedOnceAway(operation)) return;
    AsOtherUser([] { return mkdir("notes.txt", 0777) == 0 ? 0 : 1; });
  };

  const RunEnd end = RunWhole("6", 'E', "notes.txt");

  EXPECT_EQ(end.Error, 100);
  EXPECT_LT(end.Screen.find("NOTES.TXT was taken by another program\n"), end.Screen.find("Runtime Error"))
      << end.Screen;
  EXPECT_NE(end.Screen.find("NOTES.TXT kept as ~\n"), std::string::npos) << end.Screen;
  EXPECT_EQ(end.Screen.find("Result kept as"), std::string::npos) << end.Screen;
  EXPECT_TRUE(FileBytes(LastWipeName) == plain + "more") << "the other program's change, whole";
  EXPECT_EQ(PermissionBits(LastWipeName), 0600u) << "owner-only while it lies in the current directory";
  EXPECT_TRUE(std::filesystem::is_directory("notes.txt"));
  EXPECT_EQ(CurrentEntries(), (std::vector<std::string>{"notes.txt", LastWipeName}));
}

// The same change, but the name is free and the rename back fails (an
// input/output error): the change stays whole as `~`, and no result is kept
// that finishing by hand could put over it.
TEST_F(SharedDirectories, AFileChangedAwayThatCannotGoBackKeepsTheChangeAndNoResult) {
  const std::string plain = SampleBytes(30000, 19);
  PutFile("notes.txt", plain);
  chmod("notes.txt", 0640);
  TrapAction = [](const char* operation) {
    if (!AppendedOnceAway(operation)) return;
    // The next rename, the one back to the file's name, fails.
    TrapOperation = "RenameFile";
    TrapFailure = HardwareFailure;
    TrapCountdown = 1;
  };

  const RunEnd end = RunWhole("6", 'E', "notes.txt");
  TrapOperation = nullptr;
  TrapFailure = 0;
  TrapCountdown = 0;

  EXPECT_EQ(end.Error, 100);
  EXPECT_NE(end.Screen.find("NOTES.TXT kept as ~\n"), std::string::npos) << end.Screen;
  EXPECT_EQ(end.Screen.find("Result kept as"), std::string::npos) << end.Screen;
  EXPECT_TRUE(FileBytes(LastWipeName) == plain + "more") << "the other program's change, whole";
  EXPECT_EQ(CurrentEntries(), std::vector<std::string>{LastWipeName});
}

/// How many of the names a run tries the other user takes first, and the
/// names it tried (or, for a kept result, will try).
int NamesToPlant = 0;
std::vector<std::string> NamesTried;

/// The other user makes an empty file named `name`.
void PlantAsOtherUser(const std::string& name) {
  AsOtherUser([&name] {
    const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    return fd >= 0 && close(fd) == 0 ? 0 : 1;
  });
}

// Another user makes an empty file under each temporary name just as the run
// tries it: the next name is tried at once, never the same again, and once
// TempNameTries are taken the run refuses before it changes anything.
TEST_F(SharedDirectories, JammedTemporaryNamesAreFollowedAtOnceThenRefused) {
  const std::string plain = SampleBytes(5000, 12);
  const std::string encrypted = EncryptedForm(plain, "2");
  chmod(".", 01777);
  for (const int planted : {5, TempNameTries}) {
    SCOPED_TRACE(planted);
    PutFile("notes.txt", plain);
    chmod("notes.txt", 0444);
    NamesToPlant = planted;
    NamesTried.clear();
    TrapAction = [](const char* operation) {
      if (std::strcmp(operation, "CreateNewFile") != 0) return;
      NamesTried.push_back(TempFile.Name);
      if (static_cast<int>(NamesTried.size()) <= NamesToPlant) PlantAsOtherUser(TempFile.Name);
    };

    const RunEnd end = RunWhole("2", 'E', "notes.txt");

    EXPECT_EQ(std::set<std::string>(NamesTried.begin(), NamesTried.end()).size(), NamesTried.size())
        << "a name tried twice";
    if (planted < TempNameTries) {
      EXPECT_EQ(end.Error, 0) << end.Screen;
      EXPECT_EQ(NamesTried.size(), static_cast<size_t>(planted + 1));
      EXPECT_TRUE(FileBytes("notes.txt") == encrypted);
    } else {
      EXPECT_EQ(end.Error, 5);
      EXPECT_EQ(NamesTried.size(), static_cast<size_t>(TempNameTries));
      EXPECT_LT(end.Screen.find("No free temporary name in the current directory\n"),
                end.Screen.find("Runtime Error"))
          << end.Screen;
      EXPECT_TRUE(FileBytes("notes.txt") == plain);
    }
    EXPECT_EQ(PermissionBits("notes.txt"), 0444u);
    for (int k = 0; k < planted && k < static_cast<int>(NamesTried.size()); ++k) {
      EXPECT_EQ(FileBytes(NamesTried[k]), "") << NamesTried[k];
    }
    EXPECT_EQ(CurrentEntries().size(), static_cast<size_t>(planted + 1)) << "the source and the planted files only";
    EmptyCurrentDirectory();
  }
}

/// The generator's state `steps` draws before `state`: each step undone.
uint32_t StateBefore(uint32_t state, int steps) {
  // The multiplier's inverse modulo 2^32, by Newton's iteration.
  uint32_t inverse = GeneratorMultiplier;
  for (int k = 0; k < 5; ++k) inverse *= 2u - GeneratorMultiplier * inverse;
  for (int k = 0; k < steps; ++k) state = (state - 1u) * inverse;
  return state;
}

/// Links the run tried for its kept result.
int LinksTried = 0;

// Another program moved the temporary file away and put a file in its
// place, so the run keeps its result under a fresh name; the other user has
// taken the fresh names it will try. The first comes from the clock, so it
// is found from the generator's state it left, eleven letters on.
TEST_F(SharedDirectories, JammedNamesForAKeptResultAreFollowedAtOnceThenRefused) {
  const std::string plain = SampleBytes(5000, 14);
  const std::string encrypted = EncryptedForm(plain, "4");
  chmod(".", 01777);
  for (const int planted : {3, TempNameTries}) {
    SCOPED_TRACE(planted);
    PutFile("notes.txt", plain);
    NamesToPlant = planted;
    NamesTried.clear();
    LinksTried = 0;
    TrapAction = [](const char* operation) {
      if (std::strcmp(operation, "LinkFile") != 0 || ++LinksTried > 1) return;
      const uint32_t after = TempNameState;
      TempNameState = StateBefore(after, 11);
      for (int k = 0; k <= NamesToPlant; ++k) NamesTried.push_back(NextTempName());
      TempNameState = after;
      for (int k = 0; k < NamesToPlant; ++k) PlantAsOtherUser(NamesTried[k]);
    };

    const RunEnd end = RunWhole("4", 'E', "notes.txt", [] {
      std::filesystem::rename(TestTempName, "moved");
      PutFile(TestTempName, "another file");
    });

    EXPECT_EQ(end.Error, 5);
    EXPECT_NE(end.Screen.find(TestTempName + " no longer names the file this run opened\n"), std::string::npos)
        << end.Screen;
    EXPECT_TRUE(FileBytes("notes.txt") == plain) << "the wipe never began";
    EXPECT_TRUE(FileBytes("moved") == encrypted);
    EXPECT_EQ(FileBytes(TestTempName), "another file");
    if (planted < TempNameTries) {
      EXPECT_EQ(LinksTried, planted + 1);
      ASSERT_EQ(NamesTried.size(), static_cast<size_t>(planted + 1));
      EXPECT_EQ(KeptAs(end.Screen), NamesTried.back()) << end.Screen;
      EXPECT_TRUE(FileBytes(NamesTried.back()) == encrypted);
    } else {
      EXPECT_EQ(LinksTried, TempNameTries);
      EXPECT_LT(end.Screen.find("No free temporary name in the current directory\n"),
                end.Screen.find("Runtime Error"))
          << end.Screen;
      EXPECT_EQ(KeptAs(end.Screen), "") << end.Screen;
    }
    for (int k = 0; k < planted; ++k) EXPECT_EQ(FileBytes(NamesTried[k]), "") << NamesTried[k];
    EmptyCurrentDirectory();
  }
}

/// Entries of the current directory the other user could open for reading
/// at some moment of the run.
int ReadableByOtherUser = 0;

// The victim encrypts, or decrypts, a file of a private directory while
// standing in a shared directory; the other user tries to read every entry of
// the run there as each file operation from the wipe on begins. The
// encrypted form counts too: under a password of two digits it is the
// plaintext to anyone who tries them.
TEST_F(SharedDirectories, AnotherUserReadsNothingOfThePlaintextDuringTheWipe) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to act as another user";
  const std::string plain = SampleBytes(50000, 4);
  const std::string encrypted = EncryptedForm(plain, "40");
  chmod(".", 01777);
  std::filesystem::create_directory("private");
  chmod("private", 0700);
  for (const char mode : {'E', 'D'}) {
    SCOPED_TRACE(mode);
    PutFile("private/notes.txt", mode == 'E' ? plain : encrypted);
    chmod("private/notes.txt", 0644);
    ReadableByOtherUser = 0;
    TrapAction = [](const char*) {
      if (EntryExists("private/notes.txt")) return;  // not yet, or no longer, in the shared directory
      ReadableByOtherUser += AsOtherUser([] {
        int readable = 0;
        for (const std::string& name : {FirstWipeName, LastWipeName, TestTempName}) {
          const int fd = open(name.c_str(), O_RDONLY);
          if (fd >= 0) ++readable;
        }
        return readable;
      });
    };

    const RunEnd end = RunWhole("40", mode, "private/notes.txt");

    EXPECT_EQ(end.Error, 0);
    EXPECT_TRUE(FileBytes("private/notes.txt") == (mode == 'E' ? encrypted : plain));
    EXPECT_EQ(PermissionBits("private/notes.txt"), 0644u);
    EXPECT_EQ(ReadableByOtherUser, 0);
  }
}

// Before the wipe, the source's name is given to another file: that file is
// not wiped, and the run stops with the source intact under its new name.
TEST_F(SharedDirectories, ASourceNameTakenByAnotherFileIsNeverWiped) {
  const std::string plain = SampleBytes(8000, 6);
  const std::string encrypted = EncryptedForm(plain, "3");
  PutFile("doc.txt", plain);

  const RunEnd end = RunWhole("3", 'E', "doc.txt", [] {
    std::filesystem::rename("doc.txt", "moved.txt");
    PutFile("doc.txt", "another file");
  });

  EXPECT_EQ(end.Error, 5);
  EXPECT_NE(end.Screen.find("DOC.TXT no longer names the file this run opened"), std::string::npos);
  EXPECT_EQ(FileBytes("doc.txt"), "another file");
  EXPECT_TRUE(FileBytes("moved.txt") == plain);
  EXPECT_EQ(KeptAs(end.Screen), TestTempName);
  EXPECT_TRUE(FileBytes(TestTempName) == encrypted);
}

// During the pass the source's directory is moved away and a link to another
// directory put in its place: the run goes on in the directory it opened.
TEST_F(SharedDirectories, ADirectorySwappedForALinkRedirectsNothing) {
  const std::string plain = SampleBytes(8000, 8);
  const std::string encrypted = EncryptedForm(plain, "9");
  std::filesystem::create_directory("docs");
  std::filesystem::create_directory("elsewhere");
  PutFile("docs/report.txt", plain);
  PutFile("elsewhere/report.txt", "another file");

  const RunEnd end = RunWhole("9", 'E', "docs/report.txt", [] {
    std::filesystem::rename("docs", "moved");
    std::filesystem::create_directory_symlink("elsewhere", "docs");
  });

  EXPECT_EQ(end.Error, 0);
  EXPECT_TRUE(FileBytes("moved/report.txt") == encrypted);
  EXPECT_EQ(FileBytes("elsewhere/report.txt"), "another file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("elsewhere"), std::filesystem::directory_iterator()),
            1);
}

}  // namespace
