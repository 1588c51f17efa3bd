// Other programs that write to the file, each a process of its own, on a
// real file system. One that has the file open for writing when the run
// starts (a descriptor it holds, a shared mapping with a page written) is
// waited for, then refused before any change; one that opens it for writing
// or cuts it during the run stops the run before its wipe, the file as that
// program left it, and is let go at once instead of being held up by the
// system.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/let_go_bound.h"
#include "tests/support/test_knobs.h"
#include "tests/support/whole_run.h"

namespace {

using OtherWriters = ScratchDirectory;

/// Another program in a child process: it does `first` at once, and `then`
/// each time it is told to, saying when each is done; it ends when its pipe
/// is closed.
struct OtherProgram {
  pid_t Pid = -1;
  int Tell = -1;  // to the program
  int Hear = -1;  // from it
};

OtherProgram StartOtherProgram(const std::function<void()>& first, const std::function<void()>& then) {
  int tell[2], hear[2];
  EXPECT_EQ(pipe(tell), 0);
  EXPECT_EQ(pipe(hear), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(tell[1]);
    close(hear[0]);
    first();
    char word = 'r';
    if (write(hear[1], &word, 1) != 1) _exit(1);
    while (read(tell[0], &word, 1) == 1) {
      then();
      if (write(hear[1], "d", 1) != 1) _exit(1);
    }
    _exit(0);
  }
  close(tell[0]);
  close(hear[1]);
  char ready = 0;
  EXPECT_EQ(read(hear[0], &ready, 1), 1);
  return {pid, tell[1], hear[0]};
}

/// Lets the program end, and waits until it has.
void EndOtherProgram(OtherProgram& program) {
  close(program.Tell);
  waitpid(program.Pid, nullptr, 0);
  close(program.Hear);
  program = OtherProgram{};
}

/// Tells the program to do its `then`; whether it was done within
/// LetGoBound.
bool HaveItDone(const OtherProgram& program) {
  if (write(program.Tell, "g", 1) != 1) return false;
  pollfd done{program.Hear, POLLIN, 0};
  for (;;) {
    const int ready = poll(&done, 1, LetGoBound());
    if (ready < 0 && errno == EINTR) continue;
    char word = 0;
    return ready == 1 && read(program.Hear, &word, 1) == 1 && word == 'd';
  }
}

/// The program the trap action tells, and the pipe on which a run apart
/// tells the test whether it was done in time.
OtherProgram Writer;
int Verdict = -1;

/// The trap action's count: the `Count`-th `Operation` (counting only those
/// that begin while an entry named `While` exists, when given).
const char* PlannedOperation = nullptr;
int PlannedCount = 0;
const char* PlannedWhile = nullptr;

void TellWriterWhenPlanned(const char* operation) {
  if (std::strcmp(operation, PlannedOperation) != 0) return;
  if (PlannedWhile != nullptr && !EntryExists(PlannedWhile)) return;
  if (--PlannedCount > 0) return;
  TrapAction = nullptr;
  const char verdict = HaveItDone(Writer) ? 'D' : 'T';
  if (Verdict >= 0 && write(Verdict, &verdict, 1) != 1) _exit(1);
}

/// Has the writer do its `then` as the `count`-th `operation` begins.
void PlanWrite(const char* operation, int count, const char* whileExists = nullptr) {
  PlannedOperation = operation;
  PlannedCount = count;
  PlannedWhile = whileExists;
  TrapAction = TellWriterWhenPlanned;
}

/// A page's worth at the file's start: what a mapping writes.
constexpr size_t PageBytes = 4096;

/// The mapping the program keeps of data.txt's first page.
char* Mapped = nullptr;

/// Maps data.txt shared and writes `text` at its start through the mapping;
/// the descriptor is closed, the mapping stays.
void MapAndWrite(const char* text) {
  const int fd = open("data.txt", O_RDWR | O_CLOEXEC);
  if (fd < 0) _exit(2);
  void* page = mmap(nullptr, PageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) _exit(3);
  close(fd);
  Mapped = static_cast<char*>(page);
  std::memcpy(Mapped, text, std::strlen(text));
}

/// The descriptor the program holds of data.txt.
int Held = -1;

void OpenAndHold() {
  Held = open("data.txt", O_RDWR | O_CLOEXEC);
  if (Held < 0) _exit(2);
}

/// `before` with `text` over its first bytes.
std::string Overwritten(const std::string& before, const std::string& text) {
  return text + before.substr(text.size());
}

// A program that has the file open for writing as the run starts (a
// descriptor, or a shared mapping it has written a page through: the
// system stamps a mapped page only on its first write, so a second write
// leaves no trace in the file's stamp) would write again while the run
// works, during the pass or during the overwrite. The run waits for it,
// says so once, and refuses before any change; a writer that lets go
// meanwhile is waited for.
TEST_F(OtherWriters, AWriterFromBeforeTheRunIsWaitedForThenRefused) {
  if (!WritersCanBeWatchedHere()) GTEST_SKIP() << "this file system has no leases";
  const std::string plain = SampleBytes(3 * PageBytes);
  struct Case {
    const char* What;
    void (*First)();
    void (*Then)();
    std::string FirstWrite;  // what the first write put at the file's start
    const char* Operation;   // when the second write comes, should the run get there
    int Count;
    const char* While;
  };
  const Case cases[] = {
      {"a descriptor held, written to during the overwrite", OpenAndHold,
       [] {
         if (pwrite(Held, "LATE", 4, 0) != 4) _exit(4);
       },
       "", "WriteFile", 1, "~"},
      {"a shared mapping written before, and again during the pass", [] { MapAndWrite("EARLY"); },
       [] { std::memcpy(Mapped, "LATE!", 5); }, "EARLY", "WriteFile", 1, nullptr},
  };
  const int patience = LockPatience;
  LockPatience = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EmptyCurrentDirectory();
    PutFile("data.txt", plain);
    chmod("data.txt", 0640);
    Writer = StartOtherProgram(c.First, c.Then);
    const std::string before = Overwritten(plain, c.FirstWrite);
    PlanWrite(c.Operation, c.Count, c.While);
    RunEnd end = RunWhole("7", 'E', "data.txt");
    EXPECT_EQ(end.Status, 5) << end.Screen;
    EXPECT_NE(end.Screen.find("Waiting for another program to close DATA.TXT\n"), std::string::npos) << end.Screen;
    EXPECT_NE(end.Screen.find("DATA.TXT is open for writing in another program\n"), std::string::npos);
    EXPECT_EQ(end.Screen.find("Done!"), std::string::npos);
    EXPECT_TRUE(FileBytes("data.txt") == before) << "the file as the other program left it";
    EXPECT_EQ(PermissionBits("data.txt"), 0640u);
    EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"}) << "no temporary file and no wipe name";
    // Let go of meanwhile: the run goes on and ends well (its patience long
    // enough for the writer to end, however slowly).
    LockPatience = 10000;
    std::thread letGo([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EndOtherProgram(Writer);
    });
    end = RunWhole("7", 'E', "data.txt");
    letGo.join();
    EXPECT_EQ(end.Status, 0) << end.Screen;
    EXPECT_NE(end.Screen.find("Waiting for another program to close DATA.TXT\n"), std::string::npos);
    EXPECT_EQ(RunToTheEnd("7", 'D', "data.txt"), 0);
    EXPECT_TRUE(FileBytes("data.txt") == before);
    LockPatience = 400;
  }
  LockPatience = patience;
}

// A program that opens the file for writing (and writes, or maps it shared
// and writes through the mapping) or cuts it by its name while the run
// works: during the pass, or once the wipe has moved the file to `~`. The
// run stops before it destroys anything, the file under its own name as
// that program made it, and the program is let go at once: its open or
// cut returns while the run still waits for it, long before the system
// would have taken the run's hold away by itself.
TEST_F(OtherWriters, AWriterWhoComesDuringTheRunStopsItAndIsLetGoAtOnce) {
  if (!WritersCanBeWatchedHere()) GTEST_SKIP() << "this file system has no leases";
  const std::string plain = SampleBytes(60000);
  struct Writing {
    const char* What;
    void (*Write)();
    std::string (*After)(const std::string& before);
  };
  // The name the writer reaches the file by, as the moment has it.
  static const char* name;
  const Writing writings[] = {
      {"opened for writing",
       [] {
         const int fd = open(name, O_WRONLY | O_CLOEXEC);
         if (fd < 0 || pwrite(fd, "NEW", 3, 0) != 3) _exit(4);
         close(fd);
       },
       [](const std::string& before) { return Overwritten(before, "NEW"); }},
      {"mapped shared and written",
       [] {
         const int fd = open(name, O_RDWR | O_CLOEXEC);
         void* page = fd < 0 ? MAP_FAILED : mmap(nullptr, PageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         if (page == MAP_FAILED) _exit(4);
         std::memcpy(page, "MAP", 3);
         munmap(page, PageBytes);
         close(fd);
       },
       [](const std::string& before) { return Overwritten(before, "MAP"); }},
      {"cut by its name",
       [] {
         if (truncate(name, 1000) != 0) _exit(4);
       },
       [](const std::string& before) { return before.substr(0, 1000); }},
  };
  struct Moment {
    const char* What;
    const char* Operation;
    int Count;
    const char* Name;
  };
  const Moment moments[] = {{"in the pass", "WriteFile", 1, "data.txt"},
                            {"after the wipe's renames", "FlushDirectory", 2, "~"}};
  for (const Moment& m : moments) {
    for (const Writing& w : writings) {
      SCOPED_TRACE(std::string(w.What) + " " + m.What);
      EmptyCurrentDirectory();
      PutFile("data.txt", plain);
      chmod("data.txt", 0640);
      name = m.Name;
      Writer = StartOtherProgram([] {}, w.Write);
      int verdict[2];
      ASSERT_EQ(pipe(verdict), 0);
      Verdict = verdict[1];
      PlanWrite(m.Operation, m.Count);
      const RunEnd end = RunWholeApart("4", 'E', "data.txt");
      close(verdict[1]);
      Verdict = -1;
      char said = 0;
      EXPECT_EQ(read(verdict[0], &said, 1), 1);
      close(verdict[0]);
      EndOtherProgram(Writer);
      EXPECT_EQ(said, 'D') << "the writer was let go while the run went on";
      EXPECT_EQ(end.Status, SourceChangedError) << end.Screen;
      EXPECT_NE(end.Screen.find("DATA.TXT changed while it was being processed\n"), std::string::npos) << end.Screen;
      EXPECT_EQ(end.Screen.find("Done!"), std::string::npos);
      EXPECT_TRUE(FileBytes("data.txt") == w.After(plain)) << "the file as the other program left it";
      EXPECT_EQ(PermissionBits("data.txt"), 0640u);
      EXPECT_EQ(CurrentEntries(), std::vector<std::string>{"data.txt"}) << "no temporary file and no wipe name";
    }
  }
}

}  // namespace
