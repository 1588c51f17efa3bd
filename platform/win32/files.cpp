// File services on the Windows file system. Names are converted from the
// console's code page and given in the long form, so paths of any length
// work. A handle is the system's handle (platform/win32/handles.h). A
// directory handle is an open directory; an entry of it is
// reached through the directory's path as the system gives it for that
// handle now, so it follows the directory when it is renamed. Attributes are
// the system's own bits, and error codes are the table's numbers as they
// stand.

#include "platform/files.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win32/access_rules.h"
#include "platform/win32/handles.h"
#include "platform/win32/names.h"
#include "platform/win32/system_errors.h"
#include "platform/win32/windows_api.h"

namespace {

/// The attribute bits the platform reads and sets.
constexpr DWORD WordBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
/// Of those, the bits a caller may change.
constexpr DWORD SettableBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The lock of a run: one byte far past any file's end. Windows locks are
/// binding on reads and writes in their range, so the lock stays clear of
/// the data, which every handle of this run may then still read and write;
/// another lock of that byte, by any handle, is refused.
constexpr DWORD LockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD LockOffsetLow = 0xFFFFFFF0;

/// What is known of each handle this process opened, which also tells what
/// kind of handle it is: of a file, its volume, read as it was opened (a file
/// never leaves its volume, while what the system tells of an open file's
/// volume can be lost with its first name, as Wine loses it on a rename), and
/// the path it has now as far as this process moved it (Wine reopens a
/// handle by the path it was opened by, which a rename leaves behind); of a
/// directory, the path it was opened by, for when the system cannot give a
/// directory's path (Wine, past 260 characters); of a directory's lock, the
/// name of the mutex that holds it.
std::mutex HandleFactsLock;
std::map<int, uint32_t> OpenVolumes;
std::map<int, std::wstring> FilePaths;
std::map<int, std::wstring> DirectoryPaths;
std::map<int, std::wstring> DirectoryLocks;
/// The handles OpenFileToRead opened, and of those that hold their file's
/// lock, the handle that keeps writers away (WriterGuards).
std::set<int> ReadHandles;
std::map<int, HANDLE> WriterGuards;

/// 0 with `path` set, or 3 for a name the file system cannot be given.
int PathOf(const std::string& name, std::wstring& path) {
  path = LongPath(name);
  return path.empty() ? PathNotFoundError : 0;
}

/// The path of the file or directory open on `handle`, in the long form.
int PathOfHandle(HANDLE handle, std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (size == 0) return LastErrorNumber();
    if (size < buffer.size()) {
      path.assign(buffer.data(), size);
      return 0;
    }
    buffer.resize(size + 1);
  }
}

/// The path of the directory open on `directory`.
int DirectoryPath(int directory, std::wstring& path) {
  const int error = PathOfHandle(SystemHandle(directory), path);
  if (error == 0) return 0;
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  const auto found = DirectoryPaths.find(directory);
  if (found == DirectoryPaths.end()) return error;
  path = found->second;
  return 0;
}

/// The path of the entry `name` of `directory`.
int EntryPath(int directory, const std::string& name, std::wstring& path) {
  const std::wstring entry = WideName(name);
  if (entry.empty() || entry.find_first_of(L"\\/") != std::wstring::npos) return PathNotFoundError;
  if (const int error = DirectoryPath(directory, path)) return error;
  if (!path.ends_with(L'\\')) path += L'\\';
  path += entry;
  return 0;
}

/// Opens the entry at `path` as `access` allows, with the creation
/// `disposition` (and the `security` of a file it makes, if any). A symbolic
/// link put in the entry's place is opened as itself and refused, never
/// followed; so are directories and devices.
int OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, int& handle,
              SECURITY_ATTRIBUTES* security = nullptr) {
  const HANDLE file = CreateFileW(path.c_str(), access, share, security, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorNumber();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool link = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
  if (link || GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return FileAccessDeniedError;
  }
  handle = HandleNumber(file);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(file, &info);
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  if (read) OpenVolumes[handle] = info.dwVolumeSerialNumber;
  FilePaths[handle] = path;
  return 0;
}

/// Whether two paths name one entry (Windows names ignore case).
bool SamePath(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                              static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

/// Whether the entry holds a file's data on a disk (devices, pipes and
/// consoles do not), and how many names it has.
void ReadEntryKind(const std::wstring& path, bool& onDisk, uint32_t& links) {
  onDisk = true;
  links = 1;
  const HANDLE entry =
      CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return;
  onDisk = GetFileType(entry) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(entry, &info)) links = info.nNumberOfLinks;
  CloseHandle(entry);
}

/// The attribute bits to set for `attributes` over the bits `found`: the
/// other bits the system keeps (compressed, not indexed, ...) stay.
DWORD BitsToSet(DWORD found, const FileAttributes& attributes) {
  const DWORD wanted = (found & ~SettableBits & ~FILE_ATTRIBUTE_DIRECTORY) | (attributes.Word & SettableBits);
  return wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

int IdentityOfHandle(int handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(SystemHandle(handle), &info)) return LastErrorNumber();
  identity = IdentityOf(info);
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  const auto found = OpenVolumes.find(handle);
  if (found != OpenVolumes.end()) identity.Device = found->second;
  return 0;
}

/// Whether `file`, just opened, is the file whose identity is `open`.
bool IsFile(HANDLE file, const FileIdentity& open) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) && IdentityOf(info) == open;
}

/// The name to open for `typed`: Windows finds names regardless of case
/// itself; only a symbolic link needs resolving, to the file it leads to.
std::string FindEntryName(const std::string& typed) {
  std::wstring path;
  if (PathOf(typed, path) != 0) return typed;
  const DWORD found = GetFileAttributesW(path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return typed;
  const HANDLE file =
      CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return typed;  // a dangling link: nothing to follow
  std::wstring resolved;
  const int error = PathOfHandle(file, resolved);
  CloseHandle(file);
  if (error != 0) return typed;
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.starts_with(L"\\\\?\\")) {
    resolved = resolved.substr(4);
  }
  const std::string narrow = NarrowName(resolved);
  return narrow.find('?') == std::string::npos ? narrow : typed;
}

/// What a handle that reads a file may do: read it and set its attributes,
/// which the run sets through it; or, where the system refuses that, read
/// it only. Wine run by anyone but root gives the right to set attributes
/// only on a file its owner may write (it opens the file for writing), yet
/// sets them through a handle that only reads.
constexpr DWORD ReadAccesses[] = {GENERIC_READ | FILE_WRITE_ATTRIBUTES, GENERIC_READ};

/// The name of the entry `entry` of `directory`, whose file is open on
/// `handle`, as the directory spells it: Windows finds a name typed in
/// another case (or a short name) itself, and the result must take the
/// file's own name, never the one typed. `entry` as it stands when the
/// directory's spelling names another file now, or has a character the
/// names' code page lacks.
std::string OwnSpelling(int directory, const std::string& entry, int handle) {
  std::wstring path;
  if (EntryPath(directory, entry, path) != 0) return entry;
  WIN32_FIND_DATAW data{};
  const HANDLE listing = FindFirstFileW(path.c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) return entry;
  FindClose(listing);
  const std::wstring own = data.cFileName;
  const std::string narrow = NarrowName(own);
  if (narrow.empty() || narrow == entry || WideName(narrow) != own) return entry;
  path.resize(path.size() - WideName(entry).size());
  const HANDLE named = CreateFileW((path + own).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return entry;
  FileIdentity open;
  const bool same = IdentityOfHandle(handle, open) == 0 && IsFile(named, open);
  CloseHandle(named);
  return same ? narrow : entry;
}

/// Keeps writers away from the file open for reading on `handle`: another
/// open of it that shares reading only. It fails, with a sharing violation,
/// while any handle (of any process) may write the file, a writable view of
/// it included, even once the handle it was made through is closed; from
/// then on no one may open the file to write it.
int GuardAgainstWriters(int handle, HANDLE& guard) {
  FileIdentity open;
  if (const int error = IdentityOfHandle(handle, open)) return error;
  guard = ReOpenFile(SystemHandle(handle), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (guard == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? FileInUseError : LastErrorNumber();
  }
  if (IsFile(guard, open)) return 0;
  CloseHandle(guard);
  guard = INVALID_HANDLE_VALUE;
  return FileInUseError;  // another file under the name now: the file is not what it was
}

/// Lets go of this process's guard against writers of the entry at `path`,
/// so that the run itself may write the file it holds.
void DropWriterGuard(const std::wstring& path) {
  const HANDLE entry = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(entry, &info);
  CloseHandle(entry);
  if (!read) return;
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  for (auto guard = WriterGuards.begin(); guard != WriterGuards.end();) {
    BY_HANDLE_FILE_INFORMATION guarded{};
    if (GetFileInformationByHandle(guard->second, &guarded) && guarded.nFileIndexHigh == info.nFileIndexHigh &&
        guarded.nFileIndexLow == info.nFileIndexLow) {
      CloseHandle(guard->second);
      guard = WriterGuards.erase(guard);
    } else {
      ++guard;
    }
  }
}

}  // namespace

int GetFileAttributes(const std::string& name, FileAttributes& attributes) {
  std::wstring path;
  if (const int error = PathOf(name, path)) return error;
  const DWORD found = GetFileAttributesW(path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return LastErrorNumber();
  attributes = FileAttributes{};
  attributes.Word = static_cast<uint16_t>(found & WordBits);
  bool onDisk = true;
  ReadEntryKind(path, onDisk, attributes.Links);
  if (!onDisk) attributes.Word = VolumeLabelAttribute;
  return 0;
}

int GetOpenFileAttributes(int handle, FileAttributes& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(SystemHandle(handle), &info)) return LastErrorNumber();
  attributes = FileAttributes{};
  attributes.Word = static_cast<uint16_t>(info.dwFileAttributes & WordBits);
  attributes.Links = info.nNumberOfLinks;
  return 0;
}

int SetOpenFileAttributes(int handle, const FileAttributes& attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(SystemHandle(handle), FileBasicInfo, &basic, sizeof basic)) {
    return LastErrorNumber();
  }
  // Times of 0 are left as they are.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  const DWORD wanted = BitsToSet(basic.FileAttributes, attributes);
  // The other bits first, then the read-only one: Wine makes a file
  // read-only by taking its owner's write permission, and then may no
  // longer record the hidden and system bits (unless run by root).
  if ((wanted & FILE_ATTRIBUTE_READONLY) != 0 && wanted != basic.FileAttributes) {
    const DWORD first = wanted & ~FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = first == 0 ? FILE_ATTRIBUTE_NORMAL : first;
    if (!SetFileInformationByHandle(SystemHandle(handle), FileBasicInfo, &basic, sizeof basic)) {
      return LastErrorNumber();
    }
  }
  basic.FileAttributes = wanted;
  return SetFileInformationByHandle(SystemHandle(handle), FileBasicInfo, &basic, sizeof basic) ? 0
                                                                                               : LastErrorNumber();
}

void SplitEntryName(const std::string& name, std::string& directory, std::string& entry) {
  // Both slashes separate; "C:name" lies in drive C's current directory.
  size_t split = name.find_last_of("\\/");
  if (split == std::string::npos && name.size() >= 2 && name[1] == ':') {
    directory.assign(name, 0, 2);
    entry.assign(name, 2, std::string::npos);
    return;
  }
  if (split == std::string::npos) {
    directory.assign(1, '.');
    entry = name;
    return;
  }
  // "\name" and "C:\name" lie in a root directory itself.
  const bool root = split == 0 || (split == 2 && name[1] == ':');
  directory.assign(name, 0, root ? split + 1 : split);
  entry.assign(name, split + 1, std::string::npos);
}

int OpenDirectory(const std::string& name, int& directory) {
  std::wstring path;
  if (const int error = PathOf(name, path)) return error;
  const HANDLE entry = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                   ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return LastErrorNumber();
  directory = HandleNumber(entry);
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  DirectoryPaths[directory] = path;
  return 0;
}

int OpenTypedFile(const std::string& typed, TypedFile& found) {
  TypedFile opened;
  opened.Path = FindEntryName(typed);
  FileAttributes attributes;
  if (const int error = GetFileAttributes(opened.Path, attributes)) return error;
  // A directory or device is no file to process, and is never opened.
  if ((attributes.Word & (DirectoryAttribute | VolumeLabelAttribute)) != 0) return FileNotFoundError;
  std::string directory;
  SplitEntryName(opened.Path, directory, opened.Entry);
  if (const int error = OpenDirectory(directory, opened.Directory)) return error;
  if (const int error = OpenFileToRead(opened.Directory, opened.Entry, opened.Handle)) {
    CloseFile(opened.Directory);
    return error;
  }
  const std::string own = OwnSpelling(opened.Directory, opened.Entry, opened.Handle);
  opened.Path.replace(opened.Path.size() - opened.Entry.size(), opened.Entry.size(), own);
  opened.Entry = own;
  found = opened;
  return 0;
}

int GetOpenFileStamp(int handle, FileStamp& stamp) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(SystemHandle(handle), FileBasicInfo, &basic, sizeof basic)) {
    return LastErrorNumber();
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(SystemHandle(handle), &length)) return LastErrorNumber();
  stamp = {length.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
  return 0;
}

namespace {

/// ReopenFileToRead with the rights `access`.
int ReopenFileWith(int handle, DWORD access, int& reopened) {
  // As OpenFileToRead shares the file with other programs.
  const DWORD share = ShareAll;
  FileIdentity open;
  if (const int error = IdentityOfHandle(handle, open)) return error;
  std::wstring path;
  {
    const std::lock_guard<std::mutex> hold(HandleFactsLock);
    const auto found = FilePaths.find(handle);
    if (found != FilePaths.end()) path = found->second;
  }
  // First the path this process last gave the file, then the system's own
  // reopening of the handle, which follows the file wherever another program
  // moved it (Wine's goes by the path the handle was opened by instead).
  // Either counts only when it opened this very file.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!path.empty()) {
    file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  int error = file == INVALID_HANDLE_VALUE ? LastErrorNumber() : 0;
  if (file != INVALID_HANDLE_VALUE && !IsFile(file, open)) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    file = ReOpenFile(SystemHandle(handle), access, share, 0);
    if (file == INVALID_HANDLE_VALUE && error == 0) error = LastErrorNumber();
  }
  if (file != INVALID_HANDLE_VALUE && !IsFile(file, open)) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) return error != 0 ? error : FileNotFoundError;
  reopened = HandleNumber(file);
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  OpenVolumes[reopened] = static_cast<uint32_t>(open.Device);
  if (!path.empty()) FilePaths[reopened] = path;
  return 0;
}

}  // namespace

int ReopenFileToRead(int handle, int& reopened) {
  int error = 0;
  for (const DWORD access : ReadAccesses) {
    error = ReopenFileWith(handle, access, reopened);
    if (error != FileAccessDeniedError) break;
  }
  return error;
}

int OpenFile(int directory, const std::string& name, int& handle) {
  std::wstring path;
  if (const int error = EntryPath(directory, name, path)) return error;
  // A read-only file is never opened for writing. The system refuses it
  // itself; the check also holds where it does not (Wine run by root).
  const DWORD found = GetFileAttributesW(path.c_str());
  if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_READONLY) != 0) return FileAccessDeniedError;
  // Other programs may read the file meanwhile, not write it; its names may
  // change while it is open, as the wipe and the replacement change them.
  // The run's own guard against writers of a file it holds gives way to it:
  // this handle keeps them away from now on.
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const int error = OpenEntry(path, access, share, OPEN_EXISTING, handle);
  if (error != FileAccessDeniedError || GetLastError() != ERROR_SHARING_VIOLATION) return error;
  DropWriterGuard(path);
  return OpenEntry(path, access, share, OPEN_EXISTING, handle);
}

int OpenFileToRead(int directory, const std::string& name, int& handle) {
  std::wstring path;
  if (const int error = EntryPath(directory, name, path)) return error;
  // Reading, its owner and access list too (CarryAccessRules), and its
  // attributes, which may be set through this handle.
  int error = 0;
  for (const DWORD access : ReadAccesses) {
    error = OpenEntry(path, access, ShareAll, OPEN_EXISTING, handle);
    if (error != FileAccessDeniedError) break;
  }
  if (error != 0) return error;
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  ReadHandles.insert(handle);
  return 0;
}

int CreateNewFile(int directory, const std::string& name, int& handle) {
  std::wstring path;
  if (const int error = EntryPath(directory, name, path)) return error;
  // Its user's alone from the start, as 0600 is on POSIX: no entry the
  // directory would give it. Its owner and access list are set through this
  // handle (MakeOwnerOnly, CarryAccessRules).
  OwnerOnlySecurity ownerOnly;
  SECURITY_ATTRIBUTES security{sizeof security, &ownerOnly.Descriptor, FALSE};
  const bool made = MakeOwnerOnlySecurity(ownerOnly);
  return OpenEntry(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_DELETE,
                   CREATE_NEW, handle, made ? &security : nullptr);
}

int ReadFile(int handle, void* buffer, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - got, size_t{1} << 30));
    DWORD n = 0;
    if (!::ReadFile(SystemHandle(handle), static_cast<char*>(buffer) + got, ask, &n, nullptr)) {
      return LastErrorNumber();
    }
    if (n == 0) break;
    got += n;
  }
  return 0;
}

int WriteFile(int handle, const void* data, size_t count, size_t& taken) {
  taken = 0;
  while (taken < count) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - taken, size_t{1} << 30));
    DWORD n = 0;
    if (!::WriteFile(SystemHandle(handle), static_cast<const char*>(data) + taken, ask, &n, nullptr)) {
      const DWORD code = GetLastError();
      // A disk that is full: the short count tells.
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return 0;
      return ErrorNumber(code);
    }
    if (n == 0) return 0;
    taken += n;
  }
  return 0;
}

int SeekFile(int handle, int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  return SetFilePointerEx(SystemHandle(handle), to, nullptr, FILE_BEGIN) ? 0 : LastErrorNumber();
}

int FileSize(int handle, int64_t& size) {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(SystemHandle(handle), &length)) return LastErrorNumber();
  size = length.QuadPart;
  return 0;
}

int TruncateFile(int handle) { return SetEndOfFile(SystemHandle(handle)) ? 0 : LastErrorNumber(); }

int CloseFile(int handle) {
  {
    const std::lock_guard<std::mutex> hold(HandleFactsLock);
    OpenVolumes.erase(handle);
    FilePaths.erase(handle);
    ReadHandles.erase(handle);
    const auto guard = WriterGuards.find(handle);
    if (guard != WriterGuards.end()) {
      CloseHandle(guard->second);
      WriterGuards.erase(guard);
    }
    DirectoryPaths.erase(handle);
    // A directory's lock is let go before its mutex is closed, so that
    // another run may take it at once.
    if (DirectoryLocks.erase(handle) != 0) ReleaseMutex(SystemHandle(handle));
  }
  return CloseHandle(SystemHandle(handle)) ? 0 : LastErrorNumber();
}

int FlushFile(int handle) {
  if (FlushFileBuffers(SystemHandle(handle))) return 0;
  // A file that cannot be flushed (a device) has nothing to lose.
  return GetLastError() == ERROR_INVALID_FUNCTION ? 0 : LastErrorNumber();
}

// Windows writes a file's data behind on its own; it has no call that
// starts it without waiting, and FlushFile waits for all of it.
int StartFlushing(int /*handle*/) { return 0; }

int FlushDirectory(int directory) {
  // Windows file systems write their directory entries through their own
  // journal. Flushing a directory asks for that too, where the system lets
  // a directory handle be flushed; where not, there is nothing more to do.
  FlushFileBuffers(SystemHandle(directory));
  return 0;
}

int RenameFile(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
  std::wstring source;
  std::wstring target;
  if (const int error = EntryPath(fromDirectory, from, source)) return error;
  if (const int error = EntryPath(toDirectory, to, target)) return error;
  // Neither replacing an existing entry nor copying to another drive: the
  // system refuses those with "already exists" (5) and "not same device" (17).
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return LastErrorNumber();
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  for (auto& [handle, path] : FilePaths) {
    if (SamePath(path, source)) path = target;
  }
  return 0;
}

int EraseFile(int directory, const std::string& name) {
  std::wstring path;
  if (const int error = EntryPath(directory, name, path)) return error;
  return DeleteFileW(path.c_str()) ? 0 : LastErrorNumber();
}

int LinkFile(int handle, int directory, const std::string& name) {
  // Windows links a name, not a handle: the name the system gives for the
  // handle, if that still names this file (a name the system remembers from
  // before a rename may by now name another).
  std::wstring existing;
  std::wstring path;
  if (const int error = PathOfHandle(SystemHandle(handle), existing)) return error;
  if (const int error = EntryPath(directory, name, path)) return error;
  FileIdentity open;
  if (const int error = IdentityOfHandle(handle, open)) return error;
  const HANDLE named = CreateFileW(existing.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return FileNotFoundError;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same = GetFileInformationByHandle(named, &info) && IdentityOf(info) == open;
  CloseHandle(named);
  if (!same) return FileNotFoundError;
  return CreateHardLinkW(path.c_str(), existing.c_str(), nullptr) ? 0 : LastErrorNumber();
}

int GetOpenFileIdentity(int handle, FileIdentity& identity) { return IdentityOfHandle(handle, identity); }

int GetEntryIdentity(int directory, const std::string& name, FileIdentity& identity) {
  std::wstring path;
  if (const int error = EntryPath(directory, name, path)) return error;
  const HANDLE entry = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return LastErrorNumber();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(entry, &info);
  const int error = read ? 0 : LastErrorNumber();
  CloseHandle(entry);
  if (read) identity = IdentityOf(info);
  return error;
}

int LockFile(int handle) {
  OVERLAPPED place{};
  place.Offset = LockOffsetLow;
  place.OffsetHigh = LockOffsetHigh;
  if (!LockFileEx(SystemHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return FileInUseError;
    // A file system without locks: nothing is held.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED) return 0;
    return ErrorNumber(code);
  }
  {
    const std::lock_guard<std::mutex> hold(HandleFactsLock);
    if (ReadHandles.count(handle) == 0 || WriterGuards.count(handle) != 0) return 0;
  }
  // A file held for reading is also kept from writers, and while another
  // program may write it (open for writing, or mapped writable) it is in
  // use: the stamps would not see every such write (a mapped page written
  // again changes none of them).
  HANDLE guard = INVALID_HANDLE_VALUE;
  if (const int error = GuardAgainstWriters(handle, guard)) {
    UnlockFileEx(SystemHandle(handle), 0, 1, 0, &place);
    return error;
  }
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  WriterGuards[handle] = guard;
  return 0;
}

int LockDirectory(int directory, int& lock) {
  lock = -1;
  // Windows locks no directory the way it locks a file; a run holds a mutex
  // named after the directory's volume and file number instead, in the
  // namespace of the user's session. A mutex another run held when it ended
  // is taken over (it is abandoned); one of this process is refused like
  // another's, as a second lock of one file is.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(SystemHandle(directory), &info)) return LastErrorNumber();
  wchar_t name[80];
  swprintf(name, sizeof name / sizeof name[0], L"Local\\vaultix-directory-%08lx-%08lx%08lx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  const std::lock_guard<std::mutex> hold(HandleFactsLock);
  for (const auto& [held, taken] : DirectoryLocks) {
    if (taken == name) return FileInUseError;
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  // A mutex of that name that another user's run made may not be opened.
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? FileInUseError : LastErrorNumber();
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? FileInUseError : LastErrorNumber();
  }
  lock = HandleNumber(mutex);
  DirectoryLocks[lock] = name;
  return 0;
}

// What keeps writers away on Windows is the sharing the file is opened
// with; no writer is told of beyond it, so none ever comes.
int WatchForWriters(int) { return 0; }

int WriterCame(int, bool& came) {
  came = false;
  return 0;
}

int StopWatchingForWriters(int handle, bool& came) { return WriterCame(handle, came); }

// A directory's rights are its access list, which only the change itself
// reads right (the sharing of the files in it counts too).
int MayChangeEntries(int) { return 0; }

// A file's attributes are guarded by its access list, which only the change
// itself reads right.
int MayChangeAttributes(int) { return 0; }

int OnOneFileSystem(int directory, int other, bool& same) {
  // One volume: the same serial number.
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION two{};
  if (!GetFileInformationByHandle(SystemHandle(directory), &one)) return LastErrorNumber();
  if (!GetFileInformationByHandle(SystemHandle(other), &two)) return LastErrorNumber();
  same = one.dwVolumeSerialNumber == two.dwVolumeSerialNumber;
  return 0;
}
