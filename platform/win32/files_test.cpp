// The Windows file services on a real Windows file system (under Wine in
// the tests): attribute bits as the system keeps them, the system's own error
// numbers, writers kept from a file held, a typed name's own spelling, names
// from the console's code page, long paths, a move to another drive, owners
// and access lists given from one handle to another, reopening a moved file
// and the directory's lock. Drive T: is a file system of its own when the test run could
// mount one (scripts/wine-drive.sh); without it that test is skipped.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/names.h"
#include "platform/win32/windows_api.h"
#include "tests/support/windows_child.h"

#include <sddl.h>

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

/// The process's user as a string ("S-1-5-21-...").
std::wstring UserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<uint8_t> buffer(256);
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size));
  CloseHandle(token);
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  const std::wstring sid = text != nullptr ? text : L"";
  LocalFree(text);
  return sid;
}

/// `what` of the security descriptor of `name` (a file or directory), read
/// through a handle of its own, as text; the access list's entries alone for
/// the access list (its flags tell how it was set, not what it grants).
std::wstring SecurityOf(const std::string& name, SECURITY_INFORMATION what) {
  const HANDLE file = CreateFileW(LongPath(name).c_str(), READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"<cannot open>";
  std::vector<uint8_t> descriptor(4096);
  DWORD size = 0;
  const bool read =
      GetKernelObjectSecurity(file, what, descriptor.data(), static_cast<DWORD>(descriptor.size()), &size);
  CloseHandle(file);
  LPWSTR text = nullptr;
  if (!read || !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, what, &text,
                                                                     nullptr)) {
    return L"<cannot read>";
  }
  std::wstring shown = text;
  LocalFree(text);
  if (what == DACL_SECURITY_INFORMATION && shown.find(L'(') != std::wstring::npos) shown.erase(0, shown.find(L'('));
  return shown;
}

/// Gives `name` the parts `what` of the descriptor `text` ("D:P(A;;FR;;;WD)"),
/// the user's SID put for each "ME"; whether the system took it. Set through
/// the handle's own call: Wine's SetSecurityInfo gives a handle's file its
/// old list again.
bool SetSecurity(const std::string& name, SECURITY_INFORMATION what, std::wstring text) {
  for (size_t at; (at = text.find(L"ME")) != std::wstring::npos;) text.replace(at, 2, UserSid());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  const HANDLE file = CreateFileW(LongPath(name).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set = file != INVALID_HANDLE_VALUE && SetKernelObjectSecurity(file, what, descriptor);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  LocalFree(descriptor);
  return set;
}

/// Whether the access list of `name` lets anyone read it besides the user
/// and the system itself.
bool OthersMayRead(const std::string& name) {
  const std::wstring list = SecurityOf(name, DACL_SECURITY_INFORMATION);
  const std::wstring user = UserSid();
  for (size_t at = list.find(L'('); at != std::wstring::npos; at = list.find(L'(', at + 1)) {
    const std::wstring entry = list.substr(at + 1, list.find(L')', at) - at - 1);
    const std::wstring sid = entry.substr(entry.rfind(L';') + 1);
    if (entry.starts_with(L"A;") && sid != user && sid != L"SY") return true;
  }
  return false;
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
  // The first run's handle for the pass still writes it: in use.
  EXPECT_EQ(LockFile(other), FileInUseError);
  EXPECT_EQ(CloseFile(work), 0);
  EXPECT_EQ(LockFile(other), 0);
  for (const int handle : {other, alias}) EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(ContentOf("notes.txt"), "CONTENTS");
}

// A file that another program may write is in use: open for writing, or
// mapped writable, even once the handle the view was made through is
// closed (a page written through a view changes neither size nor times, so
// the run's checks would not see it). A file held is kept from writers, and
// the run's own handle for the wipe still writes it.
TEST_F(WindowsFiles, AFileAnotherProgramMayWriteIsInUse) {
  MakeFile("mapped.txt");
  const std::wstring path = LongPath("mapped.txt");
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE writer =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingW(writer, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[0] = 'C';
  CloseHandle(mapping);
  CloseHandle(writer);
  TypedFile found;
  ASSERT_EQ(OpenTypedFile("mapped.txt", found), 0);
  EXPECT_EQ(LockFile(found.Handle), FileInUseError) << "a writable view before the run";
  ASSERT_TRUE(UnmapViewOfFile(view));
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LockFile(found.Handle), FileInUseError) << "a handle open for writing";
  CloseHandle(writer);
  ASSERT_EQ(LockFile(found.Handle), 0);
  // Held: no one may open it to write it, nor map it writable.
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  int reader = 0;
  ASSERT_EQ(ReopenFileToRead(found.Handle, reader), 0);
  int wipe = 0;
  ASSERT_EQ(OpenFile(found.Directory, found.Entry, wipe), 0);
  size_t taken = 0;
  ASSERT_EQ(WriteFile(wipe, "W", 1, taken), 0);
  for (const int handle : {wipe, reader, found.Handle, found.Directory}) EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(ContentOf("mapped.txt"), "Wontents");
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
      {"notes.txt", ".", "notes.txt"},       {"dir\\notes.txt", "dir", "notes.txt"},
      {"dir/notes.txt", "dir", "notes.txt"}, {"a\\b/notes.txt", "a\\b", "notes.txt"},
      {"\\notes.txt", "\\", "notes.txt"},    {"C:\\notes.txt", "C:\\", "notes.txt"},
      {"C:notes.txt", "C:", "notes.txt"},    {"C:\\dir\\notes.txt", "C:\\dir", "notes.txt"},
  };
  for (const Case& c : cases) {
    std::string directory, entry;
    SplitEntryName(c.Name, directory, entry);
    EXPECT_EQ(directory, c.Directory) << c.Name;
    EXPECT_EQ(entry, c.Entry) << c.Name;
  }
}

// Windows finds a name typed in another case itself; the typed file is
// then known by the name its directory gives it, so that the result takes
// that name and not the one typed.
TEST_F(WindowsFiles, ATypedNameGivesTheEntrysOwnSpelling) {
  ASSERT_TRUE(CreateDirectoryW(L"Sub", nullptr));
  MakeFile("My File.txt");
  int sub = 0;
  ASSERT_EQ(OpenDirectory("Sub", sub), 0);
  MakeFile("Inner.TXT", "inner", sub);
  CloseFile(sub);
  struct Case {
    std::string Typed, Entry, Path;
  };
  const Case cases[] = {
      {"My File.txt", "My File.txt", "My File.txt"},
      {"my file.txt", "My File.txt", "My File.txt"},
      {".\\MY FILE.TXT", "My File.txt", ".\\My File.txt"},
      {"sub\\inner.txt", "Inner.TXT", "sub\\Inner.TXT"},
  };
  for (const Case& c : cases) {
    TypedFile found;
    ASSERT_EQ(OpenTypedFile(c.Typed, found), 0) << c.Typed;
    EXPECT_EQ(found.Entry, c.Entry) << c.Typed;
    EXPECT_EQ(found.Path, c.Path) << c.Typed;
    FileIdentity entry;
    EXPECT_EQ(GetEntryIdentity(found.Directory, found.Entry, entry), 0) << c.Typed;
    EXPECT_EQ(entry, OpenIdentity(found.Handle)) << c.Typed;
    CloseFile(found.Handle);
    CloseFile(found.Directory);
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

// A new file is its user's alone from the start, whatever the directory
// would give it (under Wine new files are open to all), and again once made
// so after someone opened it up.
TEST_F(WindowsFiles, ANewFileIsTheUsersAlone) {
  ASSERT_TRUE(SetSecurity(".", DACL_SECURITY_INFORMATION, L"D:(A;OICI;FA;;;ME)(A;OICI;FR;;;WD)"));
  int handle = 0;
  ASSERT_EQ(CreateNewFile(Here, "new.txt", handle), 0);
  EXPECT_FALSE(OthersMayRead("new.txt")) << SecurityOf("new.txt", DACL_SECURITY_INFORMATION);
  ASSERT_TRUE(SetSecurity("new.txt", DACL_SECURITY_INFORMATION, L"D:(A;;FA;;;ME)(A;;FR;;;WD)"));
  ASSERT_TRUE(OthersMayRead("new.txt"));
  ASSERT_EQ(MakeOwnerOnly(handle), 0);
  EXPECT_FALSE(OthersMayRead("new.txt")) << SecurityOf("new.txt", DACL_SECURITY_INFORMATION);
  // Its user still reads and writes it through the handle it was made with.
  size_t taken = 0;
  EXPECT_EQ(WriteFile(handle, "mine", 4, taken), 0);
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(CloseFile(handle), 0);
  EXPECT_EQ(ContentOf("new.txt"), "mine");
}

// The source's access list, set through the system, is what the other file
// has afterwards, read through a handle of its own: more open than the new
// file's owner-only list, or more closed than what it had.
TEST_F(WindowsFiles, TheAccessListGoesFromHandleToHandle) {
  struct Case {
    std::string What;
    const wchar_t* Source;  // the source's list ("ME": the user)
    const wchar_t* Before;  // the new file's list before the carry, if opened up
  };
  const Case cases[] = {
      {"everyone may read", L"D:P(A;;FRFW;;;ME)(A;;FR;;;WD)", nullptr},
      {"the user alone", L"D:P(A;;FRFW;;;ME)", L"D:P(A;;FA;;;ME)(A;;FR;;;WD)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string source = "source" + std::to_string(index) + ".txt";
    const std::string result = "result" + std::to_string(index++) + ".txt";
    MakeFile(source);
    ASSERT_TRUE(SetSecurity(source, DACL_SECURITY_INFORMATION, c.Source)) << c.What;
    int from = 0;
    int to = 0;
    ASSERT_EQ(OpenFileToRead(Here, source, from), 0);
    ASSERT_EQ(CreateNewFile(Here, result, to), 0);
    if (c.Before != nullptr) {
      ASSERT_TRUE(SetSecurity(result, DACL_SECURITY_INFORMATION, c.Before)) << c.What;
    }
    ASSERT_NE(SecurityOf(result, DACL_SECURITY_INFORMATION), SecurityOf(source, DACL_SECURITY_INFORMATION))
        << c.What;
    AccessCarry carry;
    carry.Widens = true;
    ASSERT_EQ(CarryAccessRules(from, to, 0, carry), 0) << c.What;
    EXPECT_EQ(carry.Dropped, "") << c.What;
    EXPECT_FALSE(carry.Widens) << c.What;
    EXPECT_EQ(SecurityOf(result, DACL_SECURITY_INFORMATION), SecurityOf(source, DACL_SECURITY_INFORMATION))
        << c.What;
    EXPECT_EQ(SecurityOf(result, OWNER_SECURITY_INFORMATION), SecurityOf(source, OWNER_SECURITY_INFORMATION))
        << c.What;
    EXPECT_EQ(CloseFile(from), 0);
    EXPECT_EQ(CloseFile(to), 0);
  }
}

// A file whose list may not be changed (here: a handle that may not write
// it) keeps the list it has, and the carry says whether that lets more
// people read it than the source does.
TEST_F(WindowsFiles, AnAccessListThatCannotBeGivenIsNamed) {
  struct Case {
    std::string What;
    bool OwnerOnly;  // the result's list, which stays
    bool Widens;
  };
  const Case cases[] = {
      {"an owner-only result stays closed", true, false},
      {"a result everyone may read", false, true},
  };
  MakeFile("source.txt");
  ASSERT_TRUE(SetSecurity("source.txt", DACL_SECURITY_INFORMATION, L"D:P(A;;FRFW;;;ME)"));
  int from = 0;
  ASSERT_EQ(OpenFileToRead(Here, "source.txt", from), 0);
  int index = 0;
  for (const Case& c : cases) {
    const std::string result = "result" + std::to_string(index++) + ".txt";
    MakeFile(result);
    ASSERT_TRUE(SetSecurity(result, DACL_SECURITY_INFORMATION,
                            c.OwnerOnly ? L"D:P(A;;FA;;;ME)" : L"D:P(A;;FA;;;ME)(A;;FR;;;WD)"));
    const std::wstring before = SecurityOf(result, DACL_SECURITY_INFORMATION);
    int to = 0;
    ASSERT_EQ(OpenFileToRead(Here, result, to), 0);
    AccessCarry carry;
    ASSERT_EQ(CarryAccessRules(from, to, 0, carry), 0) << c.What;
    EXPECT_EQ(carry.Dropped, "the access list") << c.What;
    EXPECT_EQ(carry.Widens, c.Widens) << c.What;
    EXPECT_EQ(SecurityOf(result, DACL_SECURITY_INFORMATION), before) << c.What;
    EXPECT_EQ(CloseFile(to), 0);
  }
  EXPECT_EQ(CloseFile(from), 0);
}

TEST_F(WindowsFiles, TheOwnerGoesFromHandleToHandle) {
  MakeFile("source.txt");
  // Files given away to the system itself, where the process may do that.
  if (!SetSecurity("source.txt", OWNER_SECURITY_INFORMATION, L"O:SY") ||
      SecurityOf("source.txt", OWNER_SECURITY_INFORMATION) != L"O:SY") {
    GTEST_SKIP() << "this system keeps a file's owner whatever is set (Wine does), or the process may not give "
                    "files "
                    "away: the owner given is not seen";
  }
  int from = 0;
  int to = 0;
  ASSERT_EQ(OpenFileToRead(Here, "source.txt", from), 0);
  ASSERT_EQ(CreateNewFile(Here, "result.txt", to), 0);
  AccessCarry carry;
  ASSERT_EQ(CarryAccessRules(from, to, 0, carry), 0);
  EXPECT_EQ(carry.Dropped, "");
  EXPECT_EQ(SecurityOf("result.txt", OWNER_SECURITY_INFORMATION), L"O:SY");
  EXPECT_EQ(CloseFile(from), 0);
  EXPECT_EQ(CloseFile(to), 0);
}

// A file reopened reaches that file, wherever it went, never one that took
// a name it had: after the wipe's renames, and when another program moved it.
TEST_F(WindowsFiles, AFileIsReopenedWhereverItWentAndNothingElseIs) {
  MakeFile("notes.txt", "original");
  int handle = 0;
  ASSERT_EQ(OpenFileToRead(Here, "notes.txt", handle), 0);
  ASSERT_EQ(RenameFile(Here, "notes.txt", Here, "~~~~~~~~.~~~"), 0);
  ASSERT_EQ(RenameFile(Here, "~~~~~~~~.~~~", Here, "~"), 0);
  MakeFile("notes.txt", "someone else's");
  int reader = -1;
  ASSERT_EQ(ReopenFileToRead(handle, reader), 0);
  EXPECT_EQ(OpenIdentity(reader), OpenIdentity(handle));
  char bytes[16] = {};
  size_t got = 0;
  ASSERT_EQ(ReadFile(reader, bytes, sizeof bytes, got), 0);
  EXPECT_EQ(std::string(bytes, got), "original");
  EXPECT_EQ(CloseFile(reader), 0);
  // Moved behind the file services' back, and its names taken by others.
  ASSERT_TRUE(MoveFileExW(L"~", L"elsewhere.txt", 0));
  MakeFile("~", "planted");
  reader = -1;
  if (ReopenFileToRead(handle, reader) == 0) {
    EXPECT_EQ(OpenIdentity(reader), OpenIdentity(handle)) << "reopened another file";
    EXPECT_EQ(CloseFile(reader), 0);
  }
  EXPECT_EQ(CloseFile(handle), 0);
}

// Another process's lock keeps this one away while it holds it, and is free
// once that process has ended, even without letting it go (a run killed);
// this process's lock keeps another away in turn.
TEST_F(WindowsFiles, ADirectoryLockHoldsAgainstOtherProcesses) {
  const std::wstring holdHere = L"--hold-directory-lock \"" + Dir + L"\"";
  ChildProcess holder;
  ASSERT_TRUE(StartChild(holdHere, holder)) << GetLastError();
  ASSERT_EQ(ReadChildLine(holder), "held");
  int lock = -1;
  EXPECT_EQ(LockDirectory(Here, lock), FileInUseError);
  EXPECT_EQ(WaitForChild(holder), 0u);
  ASSERT_EQ(LockDirectory(Here, lock), 0);
  ASSERT_GE(lock, 0);
  ChildProcess refused;
  ASSERT_TRUE(StartChild(holdHere, refused)) << GetLastError();
  EXPECT_EQ(ReadChildLine(refused), "in use");
  EXPECT_EQ(WaitForChild(refused), 0u);
  EXPECT_EQ(CloseFile(lock), 0);
}

TEST_F(WindowsFiles, OneLockOfADirectoryAtATime) {
  ASSERT_TRUE(CreateDirectoryW(L"other", nullptr));
  int again = -1;
  int other = -1;
  ASSERT_EQ(OpenDirectory(".", again), 0);
  ASSERT_EQ(OpenDirectory("other", other), 0);
  int lock = -1;
  ASSERT_EQ(LockDirectory(Here, lock), 0);
  ASSERT_GE(lock, 0);
  // Another handle of the same directory meets the lock; another directory
  // has a lock of its own.
  int second = -1;
  EXPECT_EQ(LockDirectory(again, second), FileInUseError);
  EXPECT_EQ(second, -1);
  int elsewhere = -1;
  EXPECT_EQ(LockDirectory(other, elsewhere), 0);
  // The directory's own handles may close: the lock's handle holds it.
  EXPECT_EQ(CloseFile(other), 0);
  EXPECT_EQ(CloseFile(elsewhere), 0);
  EXPECT_EQ(LockDirectory(again, second), FileInUseError);
  // A file's lock is another thing: the directory's files still lock.
  MakeFile("notes.txt");
  int file = 0;
  ASSERT_EQ(OpenFileToRead(Here, "notes.txt", file), 0);
  EXPECT_EQ(LockFile(file), 0);
  EXPECT_EQ(CloseFile(file), 0);
  EXPECT_EQ(CloseFile(lock), 0);
  EXPECT_EQ(LockDirectory(again, second), 0);
  EXPECT_EQ(CloseFile(second), 0);
  EXPECT_EQ(CloseFile(again), 0);
}

}  // namespace

/// The child of ADirectoryLockHoldsAgainstOtherProcesses: takes the lock of
/// the directory `path` and says whether it holds it ("held", "in use"); it
/// holds it until its input ends, then ends without letting it go.
static int HoldDirectoryLock(const std::string& path) {
  int directory = -1;
  int lock = -1;
  const int error = OpenDirectory(path, directory) == 0 ? LockDirectory(directory, lock) : -1;
  std::puts(error == 0 ? "held" : error == FileInUseError ? "in use" : "failed");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  ExitProcess(error == 0 || error == FileInUseError ? 0 : 1);
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-directory-lock") return HoldDirectoryLock(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
