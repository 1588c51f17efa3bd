// What other processes do to the run's files while it works: the directory
// swapped between look-ups, the file written or cut during the pass, a break
// request during the replacement, a lock held by a reader, a name that would
// break a line, and a kill while a read-only file is open. The test
// platform's file trap acts at the exact moment; what is on disk afterwards
// shows that nothing was lost, nothing became readable and no failure was
// reported as success.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "platform/sim/sim.h"
#include "tests/support/test_knobs.h"
#include "tests/support/whole_run.h"

namespace {

using OutsideChanges = ScratchDirectory;

/// A trap action that counts the operations that begin and acts once the
/// chosen one (by name, the Nth since the trap was set, counting only those
/// that begin while an entry named `While` exists, when it is given) begins.
struct ActAt {
  const char* Operation;
  int Count;
  void (*Act)();
  const char* While = nullptr;
};
ActAt Planned;

void ActWhenPlanned(const char* operation) {
  if (std::strcmp(operation, Planned.Operation) != 0) return;
  if (Planned.While != nullptr && !EntryExists(Planned.While)) return;
  if (--Planned.Count > 0) return;
  TrapAction = nullptr;
  Planned.Act();
}

/// Sets the trap to run `act` as the `count`-th `operation` begins (while
/// `whileExists` names an entry, when given).
void PlanAt(const char* operation, int count, void (*act)(), const char* whileExists = nullptr) {
  Planned = {operation, count, act, whileExists};
  TrapAction = ActWhenPlanned;
}

/// The other program's handle of the file, opened before the run, through
/// which it changes the file whatever names the file has meanwhile.
int Held = -1;

/// Makes the next run's watch for writers fail, as where the system cannot
/// watch the file (a file system without leases): the run has only the
/// file's stamp to go by.
void LeaveWritersUnwatched() {
  TrapOperation = "WatchForWriters";
  TrapCountdown = 1;
  TrapFailure = CannotWatchError;
}

void ClearTrap() {
  TrapOperation = nullptr;
  TrapCountdown = 0;
  TrapFailure = 0;
}

// Where no writer can be watched for, another program that holds the file
// open appends a line to it, cuts it, rewrites a byte, or rewrites it at the
// same size and puts its time of writing back, while the pass is at its
// second block, or once the wipe has made it owner-only and moved it to its
// wipe names (when no one else may open it, but a handle opened before
// still writes). The run must not wipe what it never read: the file stays,
// under its own name, as the other program made it.
TEST_F(OutsideChanges, AFileChangedDuringTheRunIsLeftAsTheOtherProgramMadeIt) {
  const std::string plain = SampleBytes(60000);
  const std::string encrypted = EncryptedForm(plain, "4");
  struct Change {
    const char* What;
    void (*Make)();
    std::string (*After)(const std::string& before);
  };
  const auto RewrittenFirstByte = [](const std::string& before) {
    std::string after = before;
    after[0] = 'X';
    return after;
  };
  const Change changes[] = {
      {"appended", [] { EXPECT_EQ(pwrite(Held, "one more line\n", 14, lseek(Held, 0, SEEK_END)), 14); },
       [](const std::string& before) { return before + "one more line\n"; }},
      {"truncated", [] { EXPECT_EQ(ftruncate(Held, 1000), 0); },
       [](const std::string& before) { return before.substr(0, 1000); }},
      {"rewritten in place", [] { EXPECT_EQ(pwrite(Held, "X", 1, 0), 1); }, RewrittenFirstByte},
      {"rewritten at the same size, its time of writing put back",
       [] {
         struct stat found;
         ASSERT_EQ(fstat(Held, &found), 0);
         EXPECT_EQ(pwrite(Held, "X", 1, 0), 1);
         const timespec times[2] = {{0, UTIME_OMIT}, found.st_mtim};
         EXPECT_EQ(futimens(Held, times), 0);
       },
       RewrittenFirstByte},
  };
  struct Moment {
    const char* What;
    const char* Operation;
    int Count;
  };
  const Moment moments[] = {{"in the pass", "WriteFile", 2}, {"after the wipe's renames", "FlushDirectory", 2}};
  for (const Moment& m : moments) {
    for (const Change& c : changes) {
      for (const char mode : {'E', 'D'}) {
        SCOPED_TRACE(std::string(c.What) + " " + m.What + " " + mode);
        EmptyCurrentDirectory();
        const std::string& before = mode == 'E' ? plain : encrypted;
        PutFile("data.txt", before);
        chmod("data.txt", 0640);
        Held = open("data.txt", O_RDWR | O_CLOEXEC);
        ASSERT_GE(Held, 0);
        PlanAt(m.Operation, m.Count, c.Make);
        LeaveWritersUnwatched();
        const RunEnd end = RunWholeApart("4", mode, "data.txt");
        ClearTrap();
        close(Held);
        EXPECT_EQ(end.Status, SourceChangedError);
        EXPECT_EQ(end.Error, SourceChangedError);
        EXPECT_NE(end.Screen.find("DATA.TXT changed while it was being processed\n"), std::string::npos)
            << end.Screen;
        EXPECT_EQ(end.Screen.find("Done!"), std::string::npos);
        EXPECT_EQ(end.Screen.find("Result kept as"), std::string::npos) << end.Screen;
        EXPECT_TRUE(FileBytes("data.txt") == c.After(before)) << "the file as the other program left it";
        EXPECT_EQ(PermissionBits("data.txt"), 0640u);
        EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"}) << "no temporary file and no wipe name";
      }
    }
  }
}

// Another user flips a directory of the path between a directory of their
// own and a private one, at every file operation after the look-up. The
// run works on the file the one look-up found, and on nothing else.
TEST_F(OutsideChanges, ADirectorySwappedAfterTheLookUpRedirectsNothing) {
  std::filesystem::create_directory("private");
  std::filesystem::create_directory("theirs");
  PutFile("private/shadow", "root's secret words");
  chmod("private/shadow", 0600);
  PutFile("theirs/shadow", "their own words");
  chmod("theirs/shadow", 0666);
  std::filesystem::create_symlink("private", "d");
  static bool lookedUp;
  lookedUp = false;
  TrapAction = [](const char* operation) {
    // From the moment the look-up has been made.
    if (!lookedUp) {
      lookedUp = std::strcmp(operation, "OpenTypedFile") == 0;
      return;
    }
    const bool toPrivate = std::filesystem::read_symlink("d") == "theirs";
    std::filesystem::remove("d");
    std::filesystem::create_symlink(toPrivate ? "private" : "theirs", "d");
  };
  const RunEnd end = RunWhole("12", 'E', "d/shadow");
  EXPECT_EQ(end.Status, 0) << end.Screen;
  EXPECT_EQ(FileBytes("theirs/shadow"), "their own words") << "the other file is untouched";
  EXPECT_EQ(PermissionBits("theirs/shadow"), 0666u);
  EXPECT_TRUE(FileBytes("private/shadow") == EncryptedForm("root's secret words", "12"));
  EXPECT_EQ(PermissionBits("private/shadow"), 0600u) << "its own mode, not the other file's";
}

// A read-only file is never made writable before its wipe, so no kill, at
// any moment before it, can leave it so.
TEST_F(OutsideChanges, AReadOnlyFileStaysReadOnlyUntilItsWipe) {
  PutFile("data.txt", SampleBytes(30000));
  chmod("data.txt", 0444);
  static bool resultOnDisk;
  static bool wipeBegun;
  static int looked;
  resultOnDisk = wipeBegun = false;
  looked = 0;
  TrapAction = [](const char* operation) {
    // The wipe begins, once the result and its entry are on disk, with the
    // flush of the file's owner-only mode.
    if (std::strcmp(operation, "FlushDirectory") == 0) resultOnDisk = true;
    if (resultOnDisk && std::strcmp(operation, "FlushFile") == 0) wipeBegun = true;
    if (wipeBegun || !EntryExists("data.txt")) return;
    ++looked;
    EXPECT_EQ(PermissionBits("data.txt"), 0444u) << "as " << operation << " begins";
  };
  const RunEnd end = RunWhole("3", 'E', "data.txt");
  EXPECT_EQ(end.Status, 0) << end.Screen;
  EXPECT_GT(looked, 10);
  EXPECT_EQ(PermissionBits("data.txt"), 0444u);
}

// A break request (SIGTERM, a closed terminal) once the source has left its
// name waits until the result has that name; the overwrite is cut short.
// One that comes earlier puts everything back.
TEST_F(OutsideChanges, ABreakRequestNeverTakesTheFileNameAway) {
  const std::string plain = SampleBytes(3 << 20);
  const std::string encrypted = EncryptedForm(plain, "9");
  struct Case {
    const char* What;
    const char* Operation;
    int Count;
    bool InPlace;  // the result has the name afterwards, else the source untouched
    const char* While = nullptr;
  };
  const Case cases[] = {
      {"in the pass", "WriteFile", 2, false},          {"at the first rename of the wipe", "RenameFile", 1, true},
      {"at the second rename", "RenameFile", 2, true}, {"in the overwrite", "WriteFile", 2, true, "~"},
      {"at the erase of ~", "EraseFile", 1, true},     {"at the final rename", "RenameFile", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EmptyCurrentDirectory();
    PutFile("data.txt", plain);
    chmod("data.txt", 0640);
    PlanAt(
        c.Operation, c.Count, [] { SimRequestBreak(); }, c.While);
    const RunEnd end = RunWholeApart("9", 'E', "data.txt");
    EXPECT_EQ(end.Status, 255);
    EXPECT_EQ(end.Screen.find("Done!"), std::string::npos);
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"}) << "no wipe name and no temporary file left";
    EXPECT_TRUE(FileBytes("data.txt") == (c.InPlace ? encrypted : plain));
    EXPECT_EQ(PermissionBits("data.txt"), 0640u);
  }
}

/// Takes a shared lock of `name` as a reader would, in this process but
/// through an open of its own; closed by the caller.
int HoldReaderLock(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_SH), 0);
  return fd;
}

// Anyone who may read the file, or the current directory, can take a lock
// of it. The run waits for it, says so once, goes on when it is let go, and
// gives up after its patience with a line that says why.
TEST_F(OutsideChanges, ALockAReaderHoldsIsWaitedForThenRefused) {
  PutFile("data.txt", SampleBytes(5000));
  struct Case {
    const char* Locked;
    const char* Waiting;
    const char* Refusal;
  };
  const Case cases[] = {
      {"data.txt", "Waiting for another run on DATA.TXT\n", "DATA.TXT is in use by another process\n"},
      {".", "Waiting for another run in this directory\n", "The current directory is in use by another process\n"},
  };
  const int patience = LockPatience;
  LockPatience = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Locked);
    const std::string before = FileBytes("data.txt").value_or("");
    // Held for ever: refused, the file as it was.
    int held = HoldReaderLock(c.Locked);
    RunEnd end = RunWhole("5", 'E', "data.txt");
    EXPECT_EQ(end.Status, 5);
    EXPECT_NE(end.Screen.find(c.Waiting), std::string::npos) << end.Screen;
    EXPECT_NE(end.Screen.find(c.Refusal), std::string::npos) << end.Screen;
    EXPECT_TRUE(FileBytes("data.txt") == before);
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"});
    // Let go of meanwhile: the run goes on and ends well.
    std::thread letGo([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      close(held);
    });
    end = RunWhole("5", 'E', "data.txt");
    letGo.join();
    EXPECT_EQ(end.Status, 0) << end.Screen;
    EXPECT_NE(end.Screen.find(c.Waiting), std::string::npos) << end.Screen;
    ASSERT_EQ(RunToTheEnd("5", 'D', "data.txt"), 0);
  }
  LockPatience = patience;
}

// The wait for a lock is measured on a clock that runs on while the run is
// stopped: a run stopped (SIGSTOP) for longer than its patience gives up at
// its first try once it goes on.
TEST_F(OutsideChanges, ALockWaitCountsTheTimeTheRunWasStopped) {
  const std::string before = SampleBytes(5000);
  PutFile("data.txt", before);
  const int patience = LockPatience;
  LockPatience = 1000;
  static int tries[2];
  ASSERT_EQ(pipe(tries), 0);
  const int held = HoldReaderLock("data.txt");
  std::fflush(nullptr);
  const pid_t run = fork();
  if (run == 0) {
    close(held);  // the lock stays with the test's own open of the file
    close(tries[0]);
    // Each try of a lock says so.
    TrapAction = [](const char* operation) {
      if (std::strcmp(operation, "LockFile") == 0 && write(tries[1], "t", 1) != 1) _exit(1);
    };
    _exit(RunWhole("5", 'E', "data.txt").Status);
  }
  close(tries[1]);
  char tried = 0;
  EXPECT_EQ(read(tries[0], &tried, 1), 1) << "the first try";
  kill(run, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * LockPatience));
  // What it tried before it stopped is past.
  fcntl(tries[0], F_SETFL, O_NONBLOCK);
  while (read(tries[0], &tried, 1) == 1) {
  }
  fcntl(tries[0], F_SETFL, 0);
  kill(run, SIGCONT);
  int triedSince = 0;
  while (read(tries[0], &tried, 1) == 1) ++triedSince;
  int status = 0;
  waitpid(run, &status, 0);
  close(tries[0]);
  close(held);
  LockPatience = patience;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "status " << status;
  EXPECT_LE(triedSince, 1) << "it went on waiting after it was stopped longer than its patience";
  EXPECT_TRUE(FileBytes("data.txt") == before);
  EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"});
}

// A name from outside is shown as the console shows names, on every line
// that names it: a control character in it can neither break the line nor
// forge another, and a format character cannot turn the line around, hide
// itself or end the line (each is one '?' on the simulated screen).
TEST_F(OutsideChanges, ANameCannotBreakALine) {
  struct Case {
    std::string Name;
    std::string Shown;
  };
  const Case cases[] = {
      {"a\nb\rc", "A?B?C"},
      {"esc\x1b[2J", "ESC?[2J"},
      {"c1\xc2\x85\xc2\x9b\x9b.", "C1???."},                                   // NEL and CSI as UTF-8, CSI as a byte
      {"rlo\xe2\x80\xaetxt.exe", "RLO?TXT.EXE"},                               // U+202E
      {"marks\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "MARKS???"},                   // U+200E, U+200F, U+061C
      {"embed\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "EMBED????"},  // U+202A..U+202D
      {"iso\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "ISO????"},      // U+2066..U+2069
      {"bom\xef\xbb\xbf", "BOM?"},                                             // U+FEFF
      {"sep\xe2\x80\xa8\xe2\x80\xa9", "SEP??"},                                // U+2028, U+2029
      {"keep\xc3\xa9\xe2\x80\x90", "KEEP\xc3\xa9\xe2\x80\x90"},                // é and a hyphen stay
  };
  const int patience = LockPatience;
  LockPatience = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    PutFile(c.Name, "x");
    const int held = HoldReaderLock(c.Name);
    const RunEnd end = RunWhole("5", 'E', c.Name);
    close(held);
    EXPECT_EQ(end.Status, 5);
    EXPECT_NE(end.Screen.find("Waiting for another run on " + c.Shown + "\n"), std::string::npos) << end.Screen;
    EXPECT_NE(end.Screen.find("\n" + c.Shown + " is in use by another process\n"), std::string::npos) << end.Screen;
  }
  LockPatience = patience;
}

}  // namespace
