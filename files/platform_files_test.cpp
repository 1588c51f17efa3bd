// The POSIX file services: error numbers, the no-replace rename, 64-bit sizes,
// short writes on a full disk, attributes and the case-insensitive name.

#include <sys/resource.h>

#include <csignal>

#include "tests/support/file_test_support.h"
#include "platform/files.h"

namespace {

using PlatformFiles = ScratchDirectory;

TEST_F(PlatformFiles, FailuresGiveTheirErrorNumbers) {
  std::filesystem::create_directory("dir");
  PutFile("plain", "x");
  struct Case {
    const char* What;
    int Got;
    int Expected;
  };
  int handle = -1;
  const Case cases[] = {
      {"open a missing file", OpenFile("missing", handle), 2},
      {"open under a missing directory", OpenFile("nowhere/missing", handle), 2},
      {"open under a plain file", OpenFile("plain/x", handle), 3},
      {"open a directory", OpenFile("dir", handle), 5},
      {"create over a directory", CreateFile("dir", handle), 5},
      {"create new over a file", CreateNewFile("plain", handle), 5},
      {"erase a missing file", EraseFile("missing"), 2},
      {"erase a directory", EraseFile("dir"), 5},
      {"rename a missing file", RenameFile("missing", "other"), 2},
      {"close a bad handle", CloseFile(9999), 6},
      {"attributes of a missing entry", SetFileAttributes("missing", {}), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.What;
  EXPECT_EQ(FileBytes("plain"), "x");
}

TEST_F(PlatformFiles, CreatedFilesArePrivateAndCreateNewNeverEmptiesAFile) {
  int handle = -1;
  ASSERT_EQ(CreateNewFile("new", handle), 0);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(PermissionBits("new"), 0600u);

  PutFile("kept", "user data");
  EXPECT_EQ(CreateNewFile("kept", handle), 5);
  EXPECT_EQ(FileBytes("kept"), "user data");

  ASSERT_EQ(CreateFile("kept", handle), 0);  // the plain create empties
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(FileBytes("kept"), "");
}

TEST_F(PlatformFiles, ReadSeekTruncateAndSize) {
  PutFile("f", "0123456789");
  int handle = -1;
  ASSERT_EQ(OpenFile("f", handle), 0);
  char buffer[16] = {};
  size_t got = 0;
  ASSERT_EQ(SeekFile(handle, 6), 0);
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "6789");  // fewer only at the end
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(SeekFile(handle, 4), 0);
  ASSERT_EQ(TruncateFile(handle), 0);
  int64_t size = -1;
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(FlushFile(handle), 0);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(FileBytes("f"), "0123");
}

TEST_F(PlatformFiles, PositionsAndSizesBeyondFourGiB) {
  const int64_t far = (int64_t{1} << 32) + 5;
  int handle = -1;
  ASSERT_EQ(CreateFile("big", handle), 0);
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
  ASSERT_EQ(TruncateFile(handle), 0);
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, far);
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST_F(PlatformFiles, AFullDiskGivesAShortCountNotAnError) {
  // The file size limit stands in for a full disk: the system refuses to let
  // the file grow past it, as it would with no space left.
  const ChildEnd end = RunInChild([] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int handle = -1;
    if (CreateFile("full", handle) != 0) return 1;
    const std::string data(1500, 'd');
    size_t taken = 0;
    if (WriteFile(handle, data.data(), data.size(), taken) != 0) return 2;
    if (taken != 1000) return 3;
    if (WriteFile(handle, data.data(), 10, taken) != 0 || taken != 0) return 4;
    return 0;
  });
  EXPECT_FALSE(end.Killed);
  EXPECT_EQ(end.Code, 0);
}

TEST_F(PlatformFiles, RenameNeverReplacesAndMovesBetweenDirectories) {
  PutFile("a", "A");
  PutFile("b", "B");
  EXPECT_EQ(RenameFile("a", "b"), 5);
  EXPECT_EQ(FileBytes("a"), "A");
  EXPECT_EQ(FileBytes("b"), "B");

  std::filesystem::create_directory("sub");
  ASSERT_EQ(RenameFile("a", "sub/a2"), 0);
  EXPECT_FALSE(EntryExists("a"));
  EXPECT_EQ(FileBytes("sub/a2"), "A");
  EXPECT_EQ(FlushDirectory("sub/a2"), 0);
  EXPECT_EQ(FlushDirectory("b"), 0);
}

TEST_F(PlatformFiles, RenameAcrossFileSystemsIsRefused) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string away = "/dev/shm/vaultix-rename-" + std::to_string(getpid());
  PutFile(away, "far");
  EXPECT_EQ(RenameFile(away, "near"), 17);
  EXPECT_EQ(FileBytes(away), "far");
  EXPECT_FALSE(EntryExists("near"));
  std::filesystem::remove(away);
}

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
      {0444, {0}, 0644},                              // cleared: owner may write, rest kept
      {0555, {ArchiveAttribute}, 0755},               // archive only
      {0751, {ReadOnlyAttribute | HiddenAttribute}, 0551},
      {0600, {ArchiveAttribute, true, 04751}, 04751}, // full bits given back exactly
      {0777, {0, true, 0400}, 0400},
  };
  for (const Case& c : cases) {
    chmod("f", c.Before);
    EXPECT_EQ(SetFileAttributes("f", c.Set), 0);
    EXPECT_EQ(PermissionBits("f"), c.After) << std::oct << c.Before;
  }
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
      {"SUB/REPORT.DOC", "SUB/REPORT.DOC"},  // only the last component is matched
      {"sub/REPORT.DOC", "sub/Report.Doc"},
      {"TWIN", "TWIN"},                      // two candidates: neither is chosen
      {"twice", "twice"},                    // the exact name comes first
      {"A.txt", "A.TXT"},                    // then the name as shown
      {"a.txt", "a.txt"},
      {"case.txt", "CASE.TXT"},              // the shown name before several matches
      {"MISSING", "MISSING"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindEntryName(c.Typed), c.Found) << c.Typed;
}

TEST_F(PlatformFiles, ALinkLeadsToItsFile) {
  std::filesystem::create_directory("real");
  PutFile("real/data.txt", "x");
  std::filesystem::create_symlink("real/data.txt", "link.txt");
  std::filesystem::create_symlink("nowhere", "dangling");
  const std::string expected = std::filesystem::canonical("real/data.txt");
  EXPECT_EQ(FindEntryName("link.txt"), expected);
  EXPECT_EQ(FindEntryName("LINK.TXT"), expected);
  EXPECT_EQ(FindEntryName("dangling"), "dangling");
}

TEST_F(PlatformFiles, DevicesAndPipesAreNeverFilesAndKeepTheirAttributes) {
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  for (const char* name : {"pipe", "/dev/null"}) {
    FileAttributes found;
    ASSERT_EQ(GetFileAttributes(name, found), 0) << name;
    EXPECT_TRUE(found.Word & VolumeLabelAttribute) << name;
    EXPECT_FALSE(found.Word & ArchiveAttribute) << name;
    EXPECT_EQ(SetFileAttributes(name, FileAttributes{ArchiveAttribute}), 5) << name;
    FileAttributes after;
    GetFileAttributes(name, after);
    EXPECT_EQ(after.Mode, found.Mode) << name;
  }
}

}  // namespace
