// The Windows file services on a real Windows file system (under Wine in
// the tests): attribute bits as the system keeps them, the system's own error
// numbers, names from the console's code page, long paths, and a move to
// another drive. Drive T: is a file system of its own when the test run could
// mount one (scripts/wine-drive.sh); without it that test is skipped.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/names.h"
#include "platform/win32/windows_api.h"

namespace {

constexpr DWORD NativeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
const wchar_t* const OtherDrive = L"T:\\";

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = path + L"\\" + name;
      SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(entry);
      } else {
        DeleteFileW(entry.c_str());
      }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
  }
  RemoveDirectoryW(path.c_str());
}

/// The directory a test's files are made in: the test's own.
int Here = -1;

/// Writes `bytes` to a new file `name` of `directory` through the platform.
void MakeFile(const std::string& name, const std::string& bytes = "contents", int directory = Here) {
  int handle = 0;
  ASSERT_EQ(CreateNewFile(directory, name, handle), 0) << name;
  size_t taken = 0;
  ASSERT_EQ(WriteFile(handle, bytes.data(), bytes.size(), taken), 0);
  ASSERT_EQ(taken, bytes.size());
  ASSERT_EQ(CloseFile(handle), 0);
}

std::string ContentOf(const std::string& name, int directory = Here) {
  int handle = 0;
  if (OpenFileToRead(directory, name, handle) != 0) return "<cannot open>";
  std::string bytes(4096, '\0');
  size_t got = 0;
  ReadFile(handle, bytes.data(), bytes.size(), got);
  CloseFile(handle);
  bytes.resize(got);
  return bytes;
}

/// Whether the system keeps a file's archive bit as set: not under Wine,
/// which shows it on every file.
bool ArchiveKept() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

DWORD NativeAttributes(const std::string& name) { return GetFileAttributesW(LongPath(name).c_str()); }

FileIdentity EntryIdentity(const std::string& name) {
  FileIdentity identity;
  EXPECT_EQ(GetEntryIdentity(Here, name, identity), 0) << name;
  return identity;
}

FileIdentity OpenIdentity(int handle) {
  FileIdentity identity;
  EXPECT_EQ(GetOpenFileIdentity(handle, identity), 0);
  return identity;
}

/// Each test in a fresh directory of its own, which is the current one.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    Dir = std::wstring(temp) + L"vaultix-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(Dir.c_str(), nullptr));
    GetCurrentDirectoryW(MAX_PATH + 1, temp);
    Before = temp;
    ASSERT_TRUE(SetCurrentDirectoryW(Dir.c_str()));
    ASSERT_EQ(OpenDirectory(".", Here), 0);
  }
  void TearDown() override {
    CloseFile(Here);
    SetCurrentDirectoryW(Before.c_str());
    RemoveTree(Dir);
  }
  std::wstring Dir;
  std::wstring Before;
};

TEST_F(WindowsFiles, AttributeBitsAreTheSystemsOwn) {
  MakeFile("file.txt");
  int handle = 0;
  ASSERT_EQ(OpenFileToRead(Here, "file.txt", handle), 0);
  struct Case {
    uint16_t Word;
    DWORD Native;  // as the system then keeps them
  };
  const Case cases[] = {
      {ReadOnlyAttribute | HiddenAttribute | SystemAttribute | ArchiveAttribute,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {ArchiveAttribute, FILE_ATTRIBUTE_ARCHIVE},
      {HiddenAttribute, FILE_ATTRIBUTE_HIDDEN},
      {0, FILE_ATTRIBUTE_NORMAL},
      // The directory and volume-label bits are never set on a file.
      {DirectoryAttribute | VolumeLabelAttribute | ReadOnlyAttribute | ArchiveAttribute,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
  };
  // Wine shows every file with the archive bit; Windows keeps it as set.
  const DWORD compared = ArchiveKept() ? NativeBits | FILE_ATTRIBUTE_NORMAL : NativeBits & ~FILE_ATTRIBUTE_ARCHIVE;
  for (const Case& c : cases) {
    FileAttributes set;
    set.Word = c.Word;
    // Set through a handle that may only read the file, as the run sets them.
    ASSERT_EQ(SetOpenFileAttributes(handle, set), 0) << c.Word;
    EXPECT_EQ(NativeAttributes("file.txt") & compared, c.Native & compared) << c.Word;
    for (const bool byHandle : {false, true}) {
      FileAttributes read;
      ASSERT_EQ(byHandle ? GetOpenFileAttributes(handle, read) : GetFileAttributes("file.txt", read), 0);
      EXPECT_EQ(read.Word & compared, c.Native & compared & NativeBits) << c.Word << " read by handle " << byHandle;
      EXPECT_FALSE(read.HasMode);
    }
  }
  EXPECT_EQ(CloseFile(handle), 0);
  ASSERT_TRUE(CreateDirectoryW(L"folder", nullptr));
  ASSERT_TRUE(SetFileAttributesW(L"folder", FILE_ATTRIBUTE_HIDDEN));
  FileAttributes folder;
  ASSERT_EQ(GetFileAttributes("folder", folder), 0);
  EXPECT_EQ(folder.Word & ~ArchiveAttribute, DirectoryAttribute | HiddenAttribute);
}

TEST_F(WindowsFiles, FailuresGiveTheSystemsErrorNumbers) {
  MakeFile("here.txt", "kept");
  MakeFile("locked.txt", "locked");
  ASSERT_TRUE(CreateDirectoryW(L"folder", nullptr));
  ASSERT_TRUE(SetFileAttributesW(L"locked.txt", FILE_ATTRIBUTE_READONLY));
  int handle = -1;
  int directory = -1;
  FileAttributes attributes;
  struct Case {
    std::string What;
    int Error;
    int Expected;
  };
  const Case cases[] = {
      {"open a missing file", OpenFile(Here, "missing.txt", handle), 2},
      {"attributes of a missing file", GetFileAttributes("missing.txt", attributes), 2},
      {"erase a missing file", EraseFile(Here, "missing.txt"), 2},
      {"rename a missing file", RenameFile(Here, "missing.txt", Here, "other.txt"), 2},
      {"open a missing directory's directory", OpenDirectory("nowhere\\deeper", directory), 3},
      {"attributes in a missing directory", GetFileAttributes("nowhere/file.txt", attributes), 3},
      {"open a read-only file for writing", OpenFile(Here, "locked.txt", handle), 5},
      {"erase a read-only file", EraseFile(Here, "locked.txt"), 5},
      {"create anew over an existing name", CreateNewFile(Here, "here.txt", handle), 5},
      {"rename onto an existing name", RenameFile(Here, "locked.txt", Here, "here.txt"), 5},
      {"open a directory as a file", OpenFile(Here, "folder", handle), 5},
      {"a handle that is none", CloseFile(0x7FFFFFF0), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Error, c.Expected) << c.What;
  // Nothing was emptied or replaced on the way.
  EXPECT_EQ(ContentOf("here.txt"), "kept");
  EXPECT_EQ(ContentOf("locked.txt"), "locked");
}

TEST_F(WindowsFiles, OneRunHoldsItsFileAndStillReadsAndWritesIt) {
  MakeFile("notes.txt");
  int lock = 0;
  ASSERT_EQ(OpenFileToRead(Here, "notes.txt", lock), 0);
  ASSERT_EQ(LockFile(lock), 0);
  // The run's own handle for the pass reads and writes the locked file.
  int work = 0;
  ASSERT_EQ(OpenFile(Here, "notes.txt", work), 0);
  char bytes[8];
  size_t count = 0;
  ASSERT_EQ(ReadFile(work, bytes, sizeof bytes, count), 0);
  EXPECT_EQ(count, 8u);
  ASSERT_EQ(SeekFile(work, 0), 0);
  ASSERT_EQ(WriteFile(work, "CONTENTS", 8, count), 0);
  EXPECT_EQ(count, 8u);
  // Another run, under another name of the file too, is refused.
  int other = 0;
  ASSERT_EQ(OpenFileToRead(Here, "notes.txt", other), 0);
  EXPECT_EQ(LockFile(other), FileInUseError);
  ASSERT_TRUE(CreateHardLinkW(L"alias.txt", L"notes.txt", nullptr));
  int alias = 0;
  ASSERT_EQ(OpenFileToRead(Here, "alias.txt", alias), 0);
  EXPECT_EQ(LockFile(alias), FileInUseError);
  // And a second run that means to write it cannot open it so.
  int writer = 0;
  EXPECT_EQ(OpenFile(Here, "notes.txt", writer), 5);
  EXPECT_EQ(CloseFile(lock), 0);
  EXPECT_EQ(LockFile(other), 0);
  for (const int handle : {work, other, alias}) EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(ContentOf("notes.txt"), "CONTENTS");
}

TEST_F(WindowsFiles, AnOpenFileKeepsItsIdentityThroughRenames) {
  MakeFile("notes.txt");
  MakeFile("another.txt");
  int handle = 0;
  ASSERT_EQ(OpenFile(Here, "notes.txt", handle), 0);
  const FileIdentity open = OpenIdentity(handle);
  EXPECT_EQ(EntryIdentity("notes.txt"), open);
  EXPECT_FALSE(EntryIdentity("another.txt") == open);
  // The wipe's two names, while the file stays open.
  ASSERT_EQ(RenameFile(Here, "notes.txt", Here, "~~~~~~~~.~~~"), 0);
  EXPECT_EQ(OpenIdentity(handle), open);
  EXPECT_EQ(EntryIdentity("~~~~~~~~.~~~"), open);
  ASSERT_EQ(RenameFile(Here, "~~~~~~~~.~~~", Here, "~"), 0);
  EXPECT_EQ(EntryIdentity("~"), open);
  FileIdentity none;
  EXPECT_EQ(GetEntryIdentity(Here, "notes.txt", none), 2);
  // A further name given through the handle names this file, never one that
  // took an old name meanwhile.
  MakeFile("notes.txt", "someone else's");
  const int linked = LinkFile(handle, Here, "kept.txt");
  if (linked == 0) {
    EXPECT_EQ(EntryIdentity("kept.txt"), open);
  }
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(ContentOf("notes.txt"), "someone else's");
}

TEST_F(WindowsFiles, FurtherNamesAreCountedAndLinked) {
  int handle = 0;
  ASSERT_EQ(CreateNewFile(Here, "one.txt", handle), 0);
  FileAttributes read;
  ASSERT_EQ(GetOpenFileAttributes(handle, read), 0);
  EXPECT_EQ(read.Links, 1u);
  ASSERT_EQ(LinkFile(handle, Here, "two.txt"), 0);
  EXPECT_EQ(LinkFile(handle, Here, "two.txt"), 5);
  ASSERT_EQ(GetOpenFileAttributes(handle, read), 0);
  EXPECT_EQ(read.Links, 2u);
  ASSERT_EQ(GetFileAttributes("two.txt", read), 0);
  EXPECT_EQ(read.Links, 2u);
  EXPECT_EQ(EntryIdentity("two.txt"), OpenIdentity(handle));
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST_F(WindowsFiles, ReadWriteSeekSizeAndTruncate) {
  int handle = 0;
  ASSERT_EQ(CreateNewFile(Here, "data.bin", handle), 0);
  std::string bytes(100, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k);
  size_t count = 0;
  ASSERT_EQ(WriteFile(handle, bytes.data(), bytes.size(), count), 0);
  ASSERT_EQ(SeekFile(handle, 90), 0);
  char tail[20];
  ASSERT_EQ(ReadFile(handle, tail, sizeof tail, count), 0);
  EXPECT_EQ(count, 10u);  // fewer only at the end
  EXPECT_EQ(tail[0], 90);
  ASSERT_EQ(SeekFile(handle, 50), 0);
  ASSERT_EQ(TruncateFile(handle), 0);
  int64_t size = 0;
  ASSERT_EQ(FileSize(handle, size), 0);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(FlushFile(handle), 0);
  EXPECT_EQ(FlushDirectory(Here), 0);
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST(WindowsNames, SplitIntoDirectoryAndEntry) {
  struct Case {
    std::string Name, Directory, Entry;
  };
  const Case cases[] = {
      {"notes.txt", ".", "notes.txt"},        {"dir\\notes.txt", "dir", "notes.txt"},
      {"dir/notes.txt", "dir", "notes.txt"},  {"a\\b/notes.txt", "a\\b", "notes.txt"},
      {"\\notes.txt", "\\", "notes.txt"},     {"C:\\notes.txt", "C:\\", "notes.txt"},
      {"C:notes.txt", "C:", "notes.txt"},     {"C:\\dir\\notes.txt", "C:\\dir", "notes.txt"},
  };
  for (const Case& c : cases) {
    std::string directory, entry;
    SplitEntryName(c.Name, directory, entry);
    EXPECT_EQ(directory, c.Directory) << c.Name;
    EXPECT_EQ(entry, c.Entry) << c.Name;
  }
}

TEST_F(WindowsFiles, NamesAreInTheConsolesCodePage) {
  if (NameCodePage() != 437) GTEST_SKIP() << "the code page of names is " << NameCodePage() << ", not 437";
  MakeFile("caf\x82.txt");  // 82h is e acute in code page 437
  EXPECT_NE(GetFileAttributesW(L"caf\u00e9.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(RenameFile(Here, "caf\x82.txt", Here, "\x9b\x9c.txt"), 0);  // cent and pound
  EXPECT_NE(GetFileAttributesW(L"\u00a2\u00a3.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(NarrowName(L"\u00a2\u00a3.txt"), "\x9b\x9c.txt");
}

TEST_F(WindowsFiles, LongPathsWork) {
  // Well past the 260 characters of a plain Windows path.
  std::string path;
  for (int depth = 0; depth < 6; ++depth) {
    if (depth > 0) path += '/';
    path += std::string(60, static_cast<char>('a' + depth));
    ASSERT_TRUE(CreateDirectoryW(LongPath(path).c_str(), nullptr)) << path.size();
  }
  ASSERT_GT(Dir.size() + path.size(), 380u);
  int deep = -1;
  ASSERT_EQ(OpenDirectory(path, deep), 0);
  MakeFile("file.txt", "contents", deep);
  FileAttributes read;
  ASSERT_EQ(GetFileAttributes(path + "/file.txt", read), 0);
  EXPECT_EQ(RenameFile(deep, "file.txt", deep, "other.txt"), 0);
  EXPECT_EQ(ContentOf("other.txt", deep), "contents");
  EXPECT_EQ(RenameFile(deep, "other.txt", Here, "up.txt"), 0);
  EXPECT_EQ(ContentOf("up.txt"), "contents");
  EXPECT_EQ(EraseFile(Here, "up.txt"), 0);
  EXPECT_EQ(CloseFile(deep), 0);
}

TEST_F(WindowsFiles, RenameToAnotherDriveIsRefused) {
  if (GetDriveTypeW(OtherDrive) == DRIVE_NO_ROOT_DIR) {
    GTEST_SKIP() << "no drive T: on a file system of its own (mounting one needs root)";
  }
  MakeFile("stay.txt");
  int other = -1;
  ASSERT_EQ(OpenDirectory("T:\\", other), 0);
  const std::string target = "vaultix-" + std::to_string(GetCurrentProcessId()) + ".txt";
  bool same = true;
  ASSERT_EQ(OnOneFileSystem(Here, other, same), 0);
  EXPECT_FALSE(same);
  ASSERT_EQ(OnOneFileSystem(Here, Here, same), 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(RenameFile(Here, "stay.txt", other, target), 17);
  EXPECT_EQ(ContentOf("stay.txt"), "contents");
  FileIdentity none;
  EXPECT_EQ(GetEntryIdentity(other, target, none), 2);
  EXPECT_EQ(CloseFile(other), 0);
}

}  // namespace
