// Whole runs of ProcessFile on real files: every vector file, round trips of
// many sizes, the progress transcript, the attributes given back, and a
// source file in another directory.

#include <dirent.h>
#include <signal.h>

#include <fstream>
#include <set>

#include "platform/sim/file_trap.h"
#include "tests/support/run_test_support.h"
#include "tests/support/test_knobs.h"
#include "tests/support/vector_file.h"

namespace {

using Passes = ScratchDirectory;

/// Encrypts `path` under `password`; the test fails unless the run ends well.
void Encrypt(std::string_view password, const std::string& path) {
  ASSERT_EQ(PrepareRun(password, 'E', path), TrailerCheck::TrailerMatch);
  ASSERT_EQ(RunProcessFile(), 0);
}

void Decrypt(std::string_view password, const std::string& path) {
  ASSERT_EQ(PrepareRun(password, 'D', path), TrailerCheck::TrailerMatch);
  ASSERT_EQ(RunProcessFile(), 0);
}

/// Only the named entries are left in the current directory.
void ExpectOnlyEntries(std::initializer_list<std::string> names) {
  std::vector<std::string> wanted(names);
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(CurrentEntries(), wanted);
}

/// What the trailer check answers for the file of a refusing vector.
TrailerCheck CheckFor(VectorOutcome outcome) {
  return outcome == VectorOutcome::WrongPassword ? TrailerCheck::WrongPassword : TrailerCheck::NotEncrypted;
}

// Every vector of tests/vectors on a real file: a success encrypts to the
// vector's file with one dot per block it lists, and decrypts back; for a
// refusal the trailer check gives the vector's answer, and the abandoned
// run leaves the file as it was.
TEST_F(Passes, EveryVectorRunsAsItSays) {
  const std::vector<ReadVector> vectors = ReadVectorFiles(VAULTIX_VECTOR_DIR);
  ASSERT_FALSE(vectors.empty()) << "no vectors in " << VAULTIX_VECTOR_DIR;
  for (const auto& [name, vector, problem] : vectors) {
    SCOPED_TRACE(name);
    ASSERT_EQ(problem, "");
    if (vector.Expect == VectorOutcome::Success) {
      const int dots = static_cast<int>(vector.Blocks.size());
      PutFile("vector.bin", vector.Plaintext);
      Encrypt(vector.Password, "vector.bin");
      EXPECT_EQ(ScreenRows(), ExpectedTranscript('E', dots));
      EXPECT_EQ(FileBytes("vector.bin"), vector.Encrypted);
      Decrypt(vector.Password, "vector.bin");
      EXPECT_EQ(ScreenRows(), ExpectedTranscript('D', dots));
      EXPECT_EQ(FileBytes("vector.bin"), vector.Plaintext);
    } else {
      PutFile("vector.bin", vector.Encrypted);
      EXPECT_EQ(PrepareRun(vector.Password, 'D', "vector.bin"), CheckFor(vector.Expect));
      EXPECT_EQ(RunUntilEnd([] { AbortRun(); }), QuitStatus);
      EXPECT_EQ(FileBytes("vector.bin"), vector.Encrypted);
    }
    ExpectOnlyEntries({"vector.bin"});
  }
}

TEST_F(Passes, RoundTripsGiveBackEveryByteWithOneDotPerBlock) {
  struct Case {
    size_t Size;
    int Dots;  // 0: as many as the block schedule gives
    unsigned Mode;
  };
  const Case cases[] = {
      {0, 1, 0640},
      {1, 2, 0600},
      {7, 2, 0644},
      {8, 2, 0444},
      {9, 2, 0751},
      {3418, 2, 0640},  // exactly the first block
      {3419, 4, 0640},  // the empty second block comes before the end
      {3 * 1024 * 1024 + 5, 0, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string plain = SampleBytes(c.Size, static_cast<uint32_t>(c.Size));
    // A new file each time: the case before may have left it read-only.
    std::filesystem::remove("data.bin");
    PutFile("data.bin", plain);
    chmod("data.bin", c.Mode);
    const int dots = c.Dots != 0 ? c.Dots : BlocksFor(static_cast<int64_t>(c.Size));

    Encrypt("42", "data.bin");
    EXPECT_EQ(ScreenRows(), ExpectedTranscript('E', dots));
    const std::string encrypted = FileBytes("data.bin").value_or("");
    ASSERT_EQ(encrypted.size(), c.Size + 8);
    EXPECT_EQ(encrypted.substr(c.Size), TrailerFor("42"));
    if (c.Size >= 4) {
      EXPECT_NE(encrypted.substr(0, c.Size), plain);
    }
    EXPECT_EQ(PermissionBits("data.bin"), c.Mode);
    ExpectOnlyEntries({"data.bin"});

    Decrypt("42", "data.bin");
    EXPECT_EQ(ScreenRows(), ExpectedTranscript('D', dots));
    EXPECT_TRUE(FileBytes("data.bin") == plain);
    EXPECT_EQ(PermissionBits("data.bin"), c.Mode);
    ExpectOnlyEntries({"data.bin"});
  }
}

TEST_F(Passes, EncryptingTwiceWrapsTheFileTwiceAndUnwrapsOuterLayerFirst) {
  const std::string plain = SampleBytes(5000);
  PutFile("twice", plain);
  Encrypt("1", "twice");
  const std::string once = FileBytes("twice").value_or("");
  Encrypt("2", "twice");
  EXPECT_EQ(FileBytes("twice").value_or("").size(), plain.size() + 16);
  EXPECT_EQ(PrepareRun("1", 'D', "twice"), TrailerCheck::WrongPassword);
  Decrypt("2", "twice");
  EXPECT_TRUE(FileBytes("twice") == once);
  Decrypt("1", "twice");
  EXPECT_TRUE(FileBytes("twice") == plain);
}

TEST_F(Passes, ASourceInAnotherDirectoryIsReplacedThere) {
  std::filesystem::create_directories("work/sub");
  const std::string plain = SampleBytes(40000);
  PutFile("work/sub/notes.txt", plain);
  chmod("work/sub/notes.txt", 0640);

  Encrypt("5", "work/sub/notes.txt");
  EXPECT_EQ(FileBytes("work/sub/notes.txt").value_or("").size(), plain.size() + 8);
  EXPECT_EQ(PermissionBits("work/sub/notes.txt"), 0640u);
  ExpectOnlyEntries({"work"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("work/sub"), {}), 1);

  Decrypt("5", "work/sub/notes.txt");
  EXPECT_TRUE(FileBytes("work/sub/notes.txt") == plain);
  ExpectOnlyEntries({"work"});
}

/// The process's threads, by their ids in /proc/self/task.
std::set<std::string> ProcessThreads() {
  std::set<std::string> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') threads.insert(entry->d_name);
  closedir(tasks);
  return threads;
}

/// Which of the break signals thread `id` blocks, as its SigBlk line shows.
std::string BlockedBreaks(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    std::string blocked;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      if ((mask >> (s - 1) & 1) != 0) blocked += std::to_string(s) + " ";
    return blocked;
  }
  return "no status";
}

std::set<std::string> ThreadsBefore;
std::set<std::string> PassThreadsSeen;
std::set<std::string> Unblocked;  // what a thread of the pass left open, or the run's own thread closed

// A break signal sent to the process runs its routine on any thread that
// does not block it; the pass's threads (its workers and RC4 runner) block
// them all, so that the run's own thread, which holds and defers them, is
// the one that takes them. Looked at as the pass writes, with its threads
// running.
TEST_F(Passes, ThePassThreadsLeaveBreakSignalsToTheRunsOwnThread) {
  const std::string plain = SampleBytes(3 * 1024 * 1024 + 5, 27);
  PutFile("data.bin", plain);
  FastPassThreads = 3;
  ThreadsBefore = ProcessThreads();
  PassThreadsSeen.clear();
  Unblocked.clear();
  TrapAction = [](const char* operation) {
    if (std::string_view(operation) != "WriteFile") return;
    if (BlockedBreaks(std::to_string(gettid())) != "") Unblocked.insert("the run's own thread blocks some");
    for (const std::string& id : ProcessThreads()) {
      if (ThreadsBefore.count(id) != 0) continue;
      PassThreadsSeen.insert(id);
      const std::string blocked = BlockedBreaks(id);
      if (blocked != "2 15 1 3 ") Unblocked.insert("thread " + id + " blocks only " + blocked);
    }
  };
  Encrypt("3", "data.bin");
  TrapAction = nullptr;
  FastPassThreads = 0;
  EXPECT_EQ(Unblocked, std::set<std::string>{});
  EXPECT_GE(PassThreadsSeen.size(), 2u) << "the pass ran no threads of its own";
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGTERM), 0) << "the run's thread got its mask back";
  Decrypt("3", "data.bin");
  EXPECT_TRUE(FileBytes("data.bin") == plain);
}

TEST_F(Passes, TheTemporaryFileIsPrivateWhileItIsWritten) {
  PutFile("open.txt", SampleBytes(100));
  chmod("open.txt", 0644);
  PrepareRun("3", 'E', "open.txt");
  EXPECT_EQ(PermissionBits(TestTempName), 0600u);
  ASSERT_EQ(RunProcessFile(), 0);
  EXPECT_EQ(PermissionBits("open.txt"), 0644u);
}

}  // namespace

namespace {

TEST_F(Passes, AFileWithAnotherNameKeepsItsContentsThere) {
  const std::string plain = SampleBytes(3000);
  PutFile("one.dat", plain);
  ASSERT_EQ(link("one.dat", "two.dat"), 0);
  Encrypt("5", "one.dat");
  EXPECT_EQ(FileBytes("two.dat"), plain) << "the wipe must not destroy the data under its other name";
  EXPECT_EQ(FileBytes("one.dat")->size(), plain.size() + 8);
  Decrypt("5", "one.dat");
  EXPECT_EQ(FileBytes("one.dat"), plain);
}

TEST_F(Passes, TheResultKeepsTheSourcesOwnerWhereThatCanBeSet) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  PutFile("theirs.dat", "their data");
  ASSERT_EQ(chown("theirs.dat", 65534, 65534), 0);
  chmod("theirs.dat", 0600);
  Encrypt("7", "theirs.dat");
  struct stat found {};
  ASSERT_EQ(stat("theirs.dat", &found), 0);
  EXPECT_EQ(found.st_uid, 65534u);
  EXPECT_EQ(found.st_gid, 65534u);
  EXPECT_EQ(found.st_mode & 07777, 0600u);
}

}  // namespace
