// The POSIX file services: error numbers, links never followed, the no-replace
// rename, directory handles, work through a file's handle whatever its name,
// locks, the watch for writers, 64-bit sizes, short writes on a full disk,
// attributes and the case-insensitive name.

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <csignal>

#include "platform/files.h"
#include "tests/support/file_test_support.h"
#include "tests/support/let_go_bound.h"
#include "tests/support/whole_run.h"

namespace {

/// The current directory as a directory handle, closed at the end of the test.
class PlatformFiles : public ScratchDirectory {
 protected:
  // The base class sets up first because "." means whatever directory is current at the time of
  // the call; opened earlier, Here would refer to the directory the test program was started in.
  void SetUp() override {
    ScratchDirectory::SetUp();
    ASSERT_EQ(OpenDirectory(".", Here), 0);
  }
  // The reverse order of SetUp: the handle on the scratch directory is given up before the base
  // class takes its own steps back.
  void TearDown() override {
    CloseFile(Here);
    ScratchDirectory::TearDown();
  }
  // -1 is no valid descriptor, so if SetUp fails before the directory is open, the close in
  // TearDown only returns an error, which is ignored there.
  int Here = -1;
};

TEST_F(PlatformFiles, FailuresGiveTheirErrorNumbers) {
  std::filesystem::create_directory("dir");
  PutFile("plain", "x");
  PutFile("target", "someone's");
  std::filesystem::create_symlink("target", "link");
  std::filesystem::create_symlink("nowhere", "dangling");
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  struct Case {
    const char* What;
    int Got;
    int Expected;
  };
  int handle = -1;
  int directory = -1;
  int open = -1;
  ASSERT_EQ(OpenFile(Here, "plain", open), 0);
  const Case cases[] = {
      {"open a missing file", OpenFile(Here, "missing", handle), 2},
      {"a missing directory", OpenDirectory("nowhere", directory), 2},
      {"a plain file as a directory", OpenDirectory("plain", directory), 3},
      {"open a directory", OpenFile(Here, "dir", handle), 5},
      {"read a directory", OpenFileToRead(Here, "dir", handle), 5},
      {"open through a link", OpenFile(Here, "link", handle), 5},
      {"read through a link", OpenFileToRead(Here, "link", handle), 5},
      {"read a pipe (without waiting for a writer)", OpenFileToRead(Here, "pipe", handle), 5},
      {"create new over a file", CreateNewFile(Here, "plain", handle), 5},
      {"create new over a directory", CreateNewFile(Here, "dir", handle), 5},
      {"create new through a dangling link", CreateNewFile(Here, "dangling", handle), 5},
      {"erase a missing file", EraseFile(Here, "missing"), 2},
      {"erase a directory", EraseFile(Here, "dir"), 5},
      {"rename a missing file", RenameFile(Here, "missing", Here, "other"), 2},
      {"link under an existing name", LinkFile(open, Here, "target"), 5},
      {"identity of a missing entry",
       [&] {
         FileIdentity id;
         return GetEntryIdentity(Here, "missing", id);
       }(),
       2},
      {"close a bad handle", CloseFile(9999), 6},
      {"start flushing a bad handle", StartFlushing(9999), 6},
      {"attributes of a missing entry",
       [] {
         FileAttributes found;
         return GetFileAttributes("missing", found);
       }(),
       2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.What;
  EXPECT_EQ(CloseFile(open), 0);
  EXPECT_EQ(FileBytes("plain"), "x");
  EXPECT_EQ(FileBytes("target"), "someone's");
  EXPECT_FALSE(EntryExists("nowhere")) << "nothing was made through the dangling link";
}

// A new file is readable by its owner alone from the start, and a name already in use is refused
// with 5 instead of the file being opened or emptied.
TEST_F(PlatformFiles, CreatedFilesArePrivateAndNeverReplaceAFile) {
  int handle = -1;
  ASSERT_EQ(CreateNewFile(Here, "new", handle), 0);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(PermissionBits("new"), 0600u);

  PutFile("kept", "user data");
  EXPECT_EQ(CreateNewFile(Here, "kept", handle), 5);
  EXPECT_EQ(FileBytes("kept"), "user data");
}

TEST_F(PlatformFiles, ReadSeekTruncateAndSize) {
  PutFile("f", "0123456789");
  int handle = -1;
  ASSERT_EQ(OpenFile(Here, "f", handle), 0);
  char buffer[16] = {};
  size_t got = 0;
  ASSERT_EQ(SeekFile(handle, 6), 0);
  // Asks for 16 bytes from position 6 of a 10-byte file: the 4 that are left come back as a
  // success with a short count.
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "6789");  // fewer only at the end
  // The end of the file is no error either: the call succeeds and the count of 0 alone tells it.
  // Loops such as the one in CopyResultTo end on that count.
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(SeekFile(handle, 4), 0);
  // TruncateFile takes no length; it cuts at the current position. After the seek to 4, "0123" is
  // what stays, which is why callers that empty a file seek to 0 first.
  ASSERT_EQ(TruncateFile(handle), 0);
  int64_t size = -1;
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(StartFlushing(handle), 0);
  EXPECT_EQ(FlushFile(handle), 0);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(FileBytes("f"), "0123");
}

TEST_F(PlatformFiles, PositionsAndSizesBeyondFourGiB) {
  // 4294967301, just past what 32 bits hold. Cut to 32 bits it would be 5, and the file would end
  // up 6 bytes long, which the size check below would show.
  const int64_t far = (int64_t{1} << 32) + 5;
  int handle = -1;
  ASSERT_EQ(CreateNewFile(Here, "big", handle), 0);
  size_t taken = 0;
  ASSERT_EQ(SeekFile(handle, far), 0);
  ASSERT_EQ(WriteFile(handle, "z", 1, taken), 0);  // a sparse file: no real space
  ASSERT_EQ(taken, 1u);
  int64_t size = 0;
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, far + 1);
  char c = 0;
  size_t got = 0;
  ASSERT_EQ(SeekFile(handle, far), 0);
  ASSERT_EQ(ReadFile(handle, &c, 1, got), 0);
  EXPECT_EQ(c, 'z');
  ASSERT_EQ(SeekFile(handle, far), 0);
  // Cuts off exactly the "z": the size falls from far + 1 to far, so the truncation must use the
  // full 64-bit position as well.
  ASSERT_EQ(TruncateFile(handle), 0);
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, far);
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST_F(PlatformFiles, AFullDiskGivesAShortCountNotAnError) {
  // The file size limit stands in for a full disk: the system refuses to let
  // the file grow past it, as it would with no space left.
  const int here = Here;
  // The limit holds for a whole process, and lowering its hard value cannot in general be undone,
  // so a child takes it on. Each exit code from 1 to 4 names the step that went wrong.
  const ChildEnd end = RunInChild([here] {
    // Growing a file past the limit raises SIGXFSZ, whose default action kills the process. Once
    // it is ignored, the write returns to its caller and WriteFile can give its answer.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int handle = -1;
    if (CreateNewFile(here, "full", handle) != 0) return 1;
    const std::string data(1500, 'd');
    size_t taken = 0;
    if (WriteFile(handle, data.data(), data.size(), taken) != 0) return 2;
    // Of 1500 bytes, 1000 fit under the limit: the call still returns 0, and only the count shows
    // that 500 are missing.
    if (taken != 1000) return 3;
    // With the file already at its limit not one byte fits, and the result is still 0 with a count
    // of 0. A caller that loops until everything is written must treat that count as a failure, as
    // Overwrite does, or it would loop forever.
    if (WriteFile(handle, data.data(), 10, taken) != 0 || taken != 0) return 4;
    return 0;
  });
  EXPECT_FALSE(end.Killed);
  EXPECT_EQ(end.Code, 0);
}

TEST_F(PlatformFiles, RenameNeverReplacesAndMovesBetweenDirectories) {
  PutFile("a", "A");
  PutFile("b", "B");
  // A plain POSIX rename would silently replace `b`. ReplaceSource relies on this refusal: an
  // entry that takes the source's name during the wipe is not lost to the final rename.
  EXPECT_EQ(RenameFile(Here, "a", Here, "b"), 5);
  EXPECT_EQ(FileBytes("a"), "A");
  EXPECT_EQ(FileBytes("b"), "B");

  std::filesystem::create_directory("sub");
  int sub = -1;
  ASSERT_EQ(OpenDirectory("sub", sub), 0);
  // Each name is looked up in the directory of its own handle, so one call can move a file and
  // give it a new name.
  ASSERT_EQ(RenameFile(Here, "a", sub, "a2"), 0);
  EXPECT_FALSE(EntryExists("a"));
  EXPECT_EQ(FileBytes("sub/a2"), "A");
  EXPECT_EQ(FlushDirectory(sub), 0);
  EXPECT_EQ(FlushDirectory(Here), 0);
  EXPECT_EQ(CloseFile(sub), 0);
}

// Both directories hold an entry `mine`, so work done by path after the swap would succeed too,
// but on the wrong file. Only the contents and entries checked at the end tell the two apart.
TEST_F(PlatformFiles, ADirectoryHandleKeepsItsDirectoryWhenItsNameIsTaken) {
  std::filesystem::create_directory("work");
  std::filesystem::create_directory("elsewhere");
  PutFile("work/mine", "mine");
  PutFile("elsewhere/mine", "theirs");
  int work = -1;
  ASSERT_EQ(OpenDirectory("work", work), 0);
  std::filesystem::rename("work", "moved");
  // From here the path `work` leads to `elsewhere`, while the handle still refers to the directory
  // now called `moved`.
  std::filesystem::create_directory_symlink("elsewhere", "work");
  EXPECT_EQ(EraseFile(work, "mine"), 0);
  int handle = -1;
  EXPECT_EQ(CreateNewFile(work, "new", handle), 0);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_FALSE(EntryExists("moved/mine"));
  EXPECT_TRUE(EntryExists("moved/new"));
  EXPECT_EQ(FileBytes("elsewhere/mine"), "theirs");
  EXPECT_FALSE(EntryExists("elsewhere/new"));
  EXPECT_EQ(CloseFile(work), 0);
}

TEST_F(PlatformFiles, AnOpenFileIsKnownAndChangedThroughItsHandleWhateverItsName) {
  PutFile("mine", "mine");
  PutFile("theirs", "theirs");
  chmod("theirs", 0600);
  int handle = -1;
  ASSERT_EQ(OpenFile(Here, "mine", handle), 0);
  FileIdentity open, named;
  ASSERT_EQ(GetOpenFileIdentity(handle, open), 0);
  ASSERT_EQ(GetEntryIdentity(Here, "mine", named), 0);
  EXPECT_EQ(open, named);

  // Someone moves the file away and puts a link to another in its place.
  std::filesystem::rename("mine", "moved");
  std::filesystem::create_symlink("theirs", "mine");
  ASSERT_EQ(GetEntryIdentity(Here, "mine", named), 0);
  // An identity is that of the entry itself. Had the lookup followed the link it would have given
  // the identity of `theirs`, and a swapped name could pass for whatever it points to.
  EXPECT_FALSE(open == named) << "the link is not the file, nor is it followed";
  // The mode must land on the file now called `moved`. Set by the name `mine`, it would go through
  // the link and change `theirs` from 0600 to 0640.
  EXPECT_EQ(SetOpenFileAttributes(handle, FileAttributes{0, true, 0640}), 0);
  EXPECT_EQ(PermissionBits("moved"), 0640u);
  EXPECT_EQ(PermissionBits("theirs"), 0600u);
  FileAttributes found;
  ASSERT_EQ(GetOpenFileAttributes(handle, found), 0);
  EXPECT_EQ(found.Mode, 0640u);

  // The file gets a name again through its handle alone.
  EXPECT_EQ(LinkFile(handle, Here, "back"), 0);
  EXPECT_EQ(FileBytes("back"), "mine");
  ASSERT_EQ(GetEntryIdentity(Here, "back", named), 0);
  EXPECT_EQ(open, named);
  // A file without any name left cannot be given one.
  std::filesystem::remove("back");
  std::filesystem::remove("moved");
  // The case CopyResultTo exists for: KeepResult first tries to link the result under a fresh
  // name, and when the file has lost its last name it has to copy the contents instead.
  EXPECT_NE(LinkFile(handle, Here, "again"), 0);
  EXPECT_FALSE(EntryExists("again"));
  EXPECT_EQ(CloseFile(handle), 0);
}

// The lock belongs to one open of the file, not to a process or a name: a hard link leads to the
// same file and so meets the same lock. A handle opened only for reading is enough to take it.
TEST_F(PlatformFiles, ALockHoldsAgainstEveryOtherOpenOfTheFile) {
  std::filesystem::create_directory("real");
  PutFile("real/data", "d");
  std::filesystem::create_hard_link("real/data", "hard");
  int real = -1;
  ASSERT_EQ(OpenDirectory("real", real), 0);
  int first = -1;
  ASSERT_EQ(OpenFileToRead(real, "data", first), 0);
  ASSERT_EQ(LockFile(first), 0);
  int second = -1;
  ASSERT_EQ(OpenFile(Here, "hard", second), 0);
  // Classic POSIX record locks belong to the process and would let this second open through.
  EXPECT_EQ(LockFile(second), FileInUseError) << "another open in this process, under another name";
  const ChildEnd child = RunInChild([real] {
    int handle = -1;
    if (OpenFile(real, "data", handle) != 0) return 1;
    return LockFile(handle) == FileInUseError ? 0 : 2;
  });
  EXPECT_EQ(child.Code, 0) << "another process";
  EXPECT_EQ(CloseFile(first), 0);
  // The earlier refusal did not spoil the handle: the same one gets the lock once the first is
  // closed.
  EXPECT_EQ(LockFile(second), 0) << "free once the holder is closed";
  EXPECT_EQ(CloseFile(second), 0);
  EXPECT_EQ(CloseFile(real), 0);
}

/// Drops CAP_LEASE from this process's effective capabilities: root then
/// takes leases only on its own files, as any user does.
bool DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// The watch for writers is refused while the file is open for writing (a
// descriptor, or a shared mapping alone) and can be had only on a file of
// one's own, or with the privilege; a writer who comes afterwards is told
// of and let go at once, and once the watch ends this process may write.
TEST_F(PlatformFiles, AWatchForWritersSeesEveryWriterAndHoldsNoneUp) {
  if (!WritersCanBeWatchedHere()) GTEST_SKIP() << "this file system has no leases";
  PutFile("data", std::string(4096, 'd'));
  int file = -1;
  ASSERT_EQ(OpenFileToRead(Here, "data", file), 0);
  bool came = true;
  {
    const int writer = open("data", O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(WatchForWriters(file), FileInUseError) << "a descriptor open for writing";
    close(writer);
    const int mapped = open("data", O_RDWR | O_CLOEXEC);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mapped, 0);
    ASSERT_NE(page, MAP_FAILED);
    close(mapped);
    EXPECT_EQ(WatchForWriters(file), FileInUseError) << "a shared mapping, its descriptor closed";
    munmap(page, 4096);
  }
  // Another user's file, without the privilege to watch any file.
  PutFile("theirs", "t");
  GiveToOtherUser("theirs");
  const ChildEnd other = RunInChild([this] {
    if (IsRoot() && !DropLeaseCapability()) return 1;
    int theirs = -1;
    if (OpenFileToRead(Here, IsRoot() ? "theirs" : "/etc/passwd", theirs) != 0) return 2;
    return WatchForWriters(theirs) == CannotWatchError ? 0 : 3;
  });
  EXPECT_EQ(other.Code, 0) << "another user's file";
  // Watched: a writer in another process opens the file and is let go.
  ASSERT_EQ(WatchForWriters(file), 0);
  EXPECT_EQ(WriterCame(file, came), 0);
  EXPECT_FALSE(came);
  // The watch's own signal queued by a process, carrying the handle's
  // number, is no writer, and the watch goes on.
  sigval forged{};
  forged.sival_int = file;
  ASSERT_EQ(sigqueue(getpid(), SIGRTMIN, forged), 0);
  EXPECT_EQ(WriterCame(file, came), 0);
  EXPECT_FALSE(came) << "a queued signal is taken for a writer";
  EXPECT_EQ(fcntl(file, F_GETLEASE), F_RDLCK) << "a queued signal ended the watch";
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open("data", O_WRONLY | O_CLOEXEC);
    _exit(fd >= 0 && write(opened[1], "o", 1) == 1 ? 0 : 1);
  }
  close(opened[1]);
  pollfd open{opened[0], POLLIN, 0};
  int ready = -1;
  while ((ready = poll(&open, 1, LetGoBound())) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(ready, 1) << "the writer's open returned at once";
  waitpid(writer, nullptr, 0);
  close(opened[0]);
  EXPECT_EQ(WriterCame(file, came), 0);
  EXPECT_TRUE(came);
  EXPECT_EQ(StopWatchingForWriters(file, came), 0);
  EXPECT_TRUE(came);
  // Watched again, and the watch ended before this process writes.
  ASSERT_EQ(WatchForWriters(file), 0);
  EXPECT_EQ(StopWatchingForWriters(file, came), 0);
  EXPECT_FALSE(came);
  int own = -1;
  EXPECT_EQ(OpenFile(Here, "data", own), 0) << "the process's own open for writing, at once";
  EXPECT_EQ(WriterCame(file, came), 0);
  EXPECT_FALSE(came) << "no longer watched";
  CloseFile(own);
  CloseFile(file);
}

TEST_F(PlatformFiles, RenameAcrossFileSystemsIsRefused) {
  struct stat here, shm;
  // Different device numbers are what makes this a rename between file systems; on a single one it
  // would simply succeed.
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // /dev/shm is shared by the whole system, so the process number keeps test runs at the same time
  // apart. The file lies outside the scratch directory and is removed by hand at the end.
  const std::string name = "vaultix-rename-" + std::to_string(getpid());
  PutFile("/dev/shm/" + name, "far");
  int away = -1;
  ASSERT_EQ(OpenDirectory("/dev/shm", away), 0);
  // The refusal has a number of its own, and the file is not copied across instead: the source
  // stays whole and no part of it appears under the new name.
  EXPECT_EQ(RenameFile(away, name, Here, "near"), 17);
  EXPECT_EQ(FileBytes("/dev/shm/" + name), "far");
  EXPECT_FALSE(EntryExists("near"));
  std::filesystem::remove("/dev/shm/" + name);
  CloseFile(away);
}

// The directory part can be opened as it stands in each case: a bare name gives "." and not an
// empty string, and a file in the root keeps "/".
TEST_F(PlatformFiles, EntryNamesSplitIntoDirectoryAndName) {
  struct Case {
    const char* Name;
    const char* Directory;
    const char* Entry;
  };
  const Case cases[] = {
      {"notes.txt", ".", "notes.txt"},
      {"docs/notes.txt", "docs", "notes.txt"},
      {"/abs/path/f", "/abs/path", "f"},
      {"/f", "/", "f"},
  };
  for (const Case& c : cases) {
    std::string directory, entry;
    SplitEntryName(c.Name, directory, entry);
    EXPECT_EQ(directory, c.Directory) << c.Name;
    EXPECT_EQ(entry, c.Entry) << c.Name;
  }
}

// Read-only comes from the mode: 0444 lacks the owner's write bit and gets the attribute, 0640 has
// it and does not. A directory carries its own attribute without the archive one.
TEST_F(PlatformFiles, AttributeWordFollowsTheOwnersWritePermission) {
  std::filesystem::create_directory("dir");
  PutFile("rw", "");
  PutFile("ro", "");
  chmod("dir", 0755);
  chmod("rw", 0640);
  chmod("ro", 0444);
  struct Case {
    const char* Name;
    uint16_t Word;
    unsigned Mode;
  };
  const Case cases[] = {
      {"rw", ArchiveAttribute, 0640},
      {"ro", ArchiveAttribute | ReadOnlyAttribute, 0444},
      {"dir", DirectoryAttribute, 0755},
  };
  for (const Case& c : cases) {
    FileAttributes found;
    ASSERT_EQ(GetFileAttributes(c.Name, found), 0) << c.Name;
    EXPECT_EQ(found.Word, c.Word) << c.Name;
    EXPECT_TRUE(found.HasMode) << c.Name;
    EXPECT_EQ(found.Mode, c.Mode) << c.Name;
  }
}

TEST_F(PlatformFiles, SettingAttributesChangesOnlyWhatTheyCarry) {
  PutFile("f", "");
  struct Case {
    unsigned Before;
    FileAttributes Set;
    unsigned After;
  };
  const Case cases[] = {
      {0444, {0}, 0644},                 // cleared: owner may write, rest kept
      {0555, {ArchiveAttribute}, 0755},  // archive only
      {0751, {ReadOnlyAttribute | HiddenAttribute}, 0551},
      {0600, {ArchiveAttribute, true, 04751}, 04751},  // full bits given back exactly
      {0777, {0, true, 0400}, 0400},
  };
  int handle = -1;
  ASSERT_EQ(OpenFileToRead(Here, "f", handle), 0);
  for (const Case& c : cases) {
    chmod("f", c.Before);
    EXPECT_EQ(SetOpenFileAttributes(handle, c.Set), 0);
    EXPECT_EQ(PermissionBits("f"), c.After) << std::oct << c.Before;
  }
  EXPECT_EQ(CloseFile(handle), 0);
}

/// The way OpenTypedFile found to what `typed` names, or what it failed with.
std::string FoundPath(const std::string& typed) {
  TypedFile found;
  // A failed lookup leaves no handles to close, so the error can be returned at once;
  // AFileThatMayNotBeReadIsRefusedAndNothingStaysOpen checks that.
  if (const int error = OpenTypedFile(typed, found)) return "error " + std::to_string(error);
  CloseFile(found.Handle);
  CloseFile(found.Directory);
  return found.Path;
}

TEST_F(PlatformFiles, EntryNameFoundRegardlessOfCase) {
  std::filesystem::create_directory("sub");
  PutFile("notes.txt", "");
  PutFile("sub/Report.Doc", "");
  PutFile("twice", "");
  PutFile("TWICE", "");
  PutFile("Twin", "");
  PutFile("twiN", "");
  PutFile("a.txt", "");
  PutFile("A.TXT", "");
  PutFile("Case.txt", "");
  PutFile("caSE.txt", "");
  PutFile("CASE.TXT", "");
  struct Case {
    const char* Typed;
    const char* Found;
  };
  const Case cases[] = {
      {"notes.txt", "notes.txt"},
      {"NOTES.TXT", "notes.txt"},
      {"SUB/REPORT.DOC", "error 2"},  // only the last component is matched
      {"sub/REPORT.DOC", "sub/Report.Doc"},
      {"sub/report.doc", "sub/Report.Doc"},
      {"TWIN", "error 2"},  // two candidates: neither is chosen
      {"twice", "twice"},   // the exact name comes first
      {"A.txt", "A.TXT"},   // then the name as shown
      {"a.txt", "a.txt"},
      {"case.txt", "CASE.TXT"},  // the shown name before several matches
      {"MISSING", "error 2"},
      {"", "error 2"},
      {"sub", "error 2"},  // a directory is no file
      {"nowhere/x", "error 2"},
      {"notes.txt/x", "error 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoundPath(c.Typed), c.Found) << c.Typed;
}

TEST_F(PlatformFiles, ALinkLeadsToItsFileInItsOwnDirectory) {
  std::filesystem::create_directories("real/deeper");
  PutFile("real/data.txt", "x");
  std::filesystem::create_symlink("real/data.txt", "link.txt");
  // A relative target counts from the directory the link lies in, here real/deeper. `chain`
  // therefore ends at real/deeper/../data.txt, and the path is reported in that form, not
  // shortened.
  std::filesystem::create_symlink("../data.txt", "real/deeper/up");
  std::filesystem::create_symlink("real/deeper/up", "chain");
  std::filesystem::create_symlink("nowhere", "dangling");
  // A link to itself must end in an error and not in an endless search.
  std::filesystem::create_symlink("loop", "loop");
  std::filesystem::create_symlink("real", "dirlink");
  EXPECT_EQ(FoundPath("link.txt"), "real/data.txt");
  EXPECT_EQ(FoundPath("LINK.TXT"), "real/data.txt");
  EXPECT_EQ(FoundPath("chain"), "real/deeper/../data.txt");
  EXPECT_EQ(FoundPath("dangling"), "error 2");
  EXPECT_EQ(FoundPath("loop"), "error 3");
  EXPECT_EQ(FoundPath("dirlink"), "error 2");
  // The file opened is in the directory the link leads to, its entry there.
  TypedFile found;
  ASSERT_EQ(OpenTypedFile("chain", found), 0);
  EXPECT_EQ(found.Entry, "data.txt");
  FileIdentity entry, real;
  // Directory and Entry together must name the very file that Handle has open, or a later rename
  // or erase through them would hit the link or some other entry.
  ASSERT_EQ(GetEntryIdentity(found.Directory, found.Entry, entry), 0);
  ASSERT_EQ(GetOpenFileIdentity(found.Handle, real), 0);
  EXPECT_EQ(entry, real);
  CloseFile(found.Handle);
  CloseFile(found.Directory);
}

TEST_F(PlatformFiles, AFileThatMayNotBeReadIsRefusedAndNothingStaysOpen) {
  PutFile("secret", "x");
  // The owner may write but not read, so the entry is found and its opening fails: the answer is
  // 5, not the 2 of a missing file.
  chmod("secret", 0200);
  chmod(".", 0777);
  GiveToOtherUser("secret");
  // Root may read every file: the look-up is made as another user then.
  EXPECT_EQ(AsOtherUser([] {
              // dup gives the lowest free descriptor; closing it at once frees that number again.
              // If the failed lookup left a handle open, it would sit on that number and the dup
              // at the end would return a higher one.
              const int lowestFree = dup(0);
              close(lowestFree);
              TypedFile found;
              const int error = OpenTypedFile("secret", found);
              if (error != 5) return 1;
              if (found.Handle != -1 || found.Directory != -1) return 2;
              // Nothing was left open: the lowest free descriptor is the same.
              return dup(0) == lowestFree ? 0 : 3;
            }),
            0);
}

TEST_F(PlatformFiles, DevicesAndPipesAreNeverFilesAndKeepTheirAttributes) {
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  for (const char* name : {"pipe", "/dev/null"}) {
    FileAttributes found;
    ASSERT_EQ(GetFileAttributes(name, found), 0) << name;
    // Whatever is neither a plain file nor a directory is marked by this attribute, so a caller
    // can tell from the word alone that it is no file to work on.
    EXPECT_TRUE(found.Word & VolumeLabelAttribute) << name;
    EXPECT_FALSE(found.Word & ArchiveAttribute) << name;
    // Never opened, so never changed through a handle either.
    std::string directory, entry;
    SplitEntryName(name, directory, entry);
    int folder = -1, handle = -1;
    ASSERT_EQ(OpenDirectory(directory, folder), 0);
    // Opening /dev/null would normally succeed, so the refusal depends on the kind of entry and
    // not on its permissions.
    EXPECT_EQ(OpenFileToRead(folder, entry, handle), 5) << name;
    CloseFile(folder);
  }
}

}  // namespace
