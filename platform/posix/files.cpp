// File services on the POSIX file system. Handles are file descriptors; every
// native failure becomes an error number of the runtime error table.

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error_numbers.h"

#ifdef VAULTIX_FILE_TRAP
#include <csignal>
#include <cstring>

#include "platform/sim/file_trap.h"

const char* TrapOperation = nullptr;
int TrapCountdown = 0;
int TrapRelayPipe = -1;
int TrapRelayStride = 1;
std::string* TrapJournal = nullptr;
int TrapFailure = 0;

/// Hands the run on to a copy of the process and dies as `operation`
/// begins; the copy goes on with it once the test has looked at the disk.
static void Relay(const char* operation) {
  static int transfers = 0;  // reads and writes seen so far
  const bool transfer = std::strcmp(operation, "ReadFile") == 0 || std::strcmp(operation, "WriteFile") == 0;
  if (transfer && ++transfers % TrapRelayStride != 0) return;
  if (fork() != 0) raise(SIGKILL);  // also when no copy could be made: the test sees the run end
  char go = 0;
  if (read(TrapRelayPipe, &go, 1) != 1) _exit(1);
}

/// 0, or the error number the operation must fail with instead of acting.
static int Trap(const char* operation) {
  if (TrapJournal != nullptr) *TrapJournal += std::string(operation) + "\n";
  if (TrapRelayPipe >= 0) Relay(operation);
  if (TrapCountdown <= 0) return 0;
  if (TrapOperation != nullptr && std::strcmp(TrapOperation, operation) != 0) return 0;
  if (--TrapCountdown != 0) return 0;
  if (TrapFailure != 0) return TrapFailure;
  raise(SIGKILL);
  return 0;
}
#else
static int Trap(const char*) { return 0; }
#endif

namespace {

/// The error number for a native error code.
int ErrorNumber(int native) {
  switch (native) {
    case 0: return 0;
    case ENOENT: return FileNotFoundError;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return PathNotFoundError;
    case EMFILE:
    case ENFILE: return TooManyOpenFilesError;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return FileAccessDeniedError;
    case EBADF: return InvalidHandleError;
    case EXDEV: return NotSameDeviceError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DiskWriteError;
    case EROFS: return WriteProtectedError;
    default: return HardwareFailure;
  }
}

int LastError() { return ErrorNumber(errno); }

/// A write that stopped because the file may not grow: the caller sees a
/// short count, as from a full disk, and decides whether that is an error.
bool IsFullDisk(int native) { return native == ENOSPC || native == EDQUOT || native == EFBIG; }

/// The directory part of `name` ("dir/" or "" for the current directory).
std::string DirectoryPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

/// Rename without replacing where the file system has no native way to refuse:
/// a regular file gets its new name as a hard link (which fails on an existing
/// name) before the old one goes, so it always has at least one name; anything
/// else, or a file system without hard links, is renamed after a check.
int RenameWithoutNativeRefusal(const std::string& from, const std::string& to) {
  struct stat found;
  if (lstat(from.c_str(), &found) != 0) return LastError();
  if (S_ISREG(found.st_mode)) {
    if (link(from.c_str(), to.c_str()) == 0) {
      return unlink(from.c_str()) == 0 ? 0 : LastError();
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return LastError();
  }
  if (lstat(to.c_str(), &found) == 0) return FileAccessDeniedError;
  if (errno != ENOENT) return LastError();
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
}

/// `typed` with 'a' to 'z' in capitals: the name as the user sees it.
std::string ShownName(const std::string& typed) {
  std::string shown = typed;
  for (char& c : shown) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return shown;
}

/// The first that names an entry: `typed`, the name as shown (in capitals),
/// the single entry of its directory that matches its last component
/// regardless of case; else `typed`.
std::string FindEntryCase(const std::string& typed) {
  struct stat found;
  if (typed.empty() || lstat(typed.c_str(), &found) == 0) return typed;
  const std::string shown = ShownName(typed);
  if (lstat(shown.c_str(), &found) == 0) return shown;
  const std::string directory = DirectoryPart(typed);
  const std::string last = typed.substr(directory.size());
  if (last.empty()) return typed;
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return typed;
  std::string match;
  int matches = 0;
  while (const dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, last.c_str()) == 0) {
      match = entry->d_name;
      ++matches;
    }
  }
  closedir(listing);
  // Two entries that differ only in case: neither is more right than the other.
  return matches == 1 ? directory + match : typed;
}

/// `name` itself, or for a symbolic link the file it leads to, so that the
/// file is processed in its own place and the link keeps leading to it.
std::string FollowLinks(const std::string& name) {
  struct stat found;
  if (lstat(name.c_str(), &found) != 0 || !S_ISLNK(found.st_mode)) return name;
  char* target = realpath(name.c_str(), nullptr);
  if (target == nullptr) return name;  // a dangling link: nothing to follow
  std::string resolved = target;
  free(target);
  return resolved;
}


/// Opens `name` for reading and writing with the extra `flags`; a file made
/// new is readable and writable by its owner only. Links were followed once,
/// when the source was found; from then on a link put in a file's place must
/// not redirect the program's writes elsewhere.
int OpenWith(const std::string& name, int flags, int& handle) {
  const int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return LastError();
  handle = fd;
  return 0;
}

}  // namespace

int GetFileAttributes(const std::string& name, FileAttributes& attributes) {
  if (const int trapped = Trap("GetFileAttributes")) return trapped;
  struct stat found;
  if (stat(name.c_str(), &found) != 0) return LastError();
  attributes = FileAttributes{};
  if (S_ISDIR(found.st_mode)) attributes.Word |= DirectoryAttribute;
  if (S_ISREG(found.st_mode)) attributes.Word |= ArchiveAttribute;
  // Devices, pipes and sockets hold no file's data: like a volume label they
  // are entries that are never processed and whose attributes never change.
  if (!S_ISDIR(found.st_mode) && !S_ISREG(found.st_mode)) attributes.Word |= VolumeLabelAttribute;
  if ((found.st_mode & S_IWUSR) == 0) attributes.Word |= ReadOnlyAttribute;
  attributes.HasMode = true;
  attributes.Mode = found.st_mode & 07777;
  attributes.Owner = found.st_uid;
  attributes.Group = found.st_gid;
  attributes.Links = static_cast<uint32_t>(found.st_nlink);
  return 0;
}

int SetFileAttributes(const std::string& name, const FileAttributes& attributes) {
  if (const int trapped = Trap("SetFileAttributes")) return trapped;
  struct stat found;
  if (stat(name.c_str(), &found) != 0) return LastError();
  if (!S_ISDIR(found.st_mode) && !S_ISREG(found.st_mode)) return FileAccessDeniedError;
  mode_t mode = attributes.Mode & 07777;
  if (!attributes.HasMode) {
    mode = found.st_mode & 07777;
    if (attributes.Word & ReadOnlyAttribute) {
      mode &= ~static_cast<mode_t>(S_IWUSR);
    } else {
      mode |= S_IWUSR;
    }
  }
  // The result of a run is a new file: give it the source's owner and group
  // too, where we may (root processing another user's file). Ownership is
  // set first, as changing it may clear the set-id bits.
  if (attributes.HasMode && (found.st_uid != attributes.Owner || found.st_gid != attributes.Group)) {
    if (chown(name.c_str(), attributes.Owner, attributes.Group) != 0 && errno != EPERM) return LastError();
  }
  return chmod(name.c_str(), mode) == 0 ? 0 : LastError();
}


std::string FindEntryName(const std::string& typed) {
  return FollowLinks(FindEntryCase(typed));
}

int OpenFile(const std::string& name, int& handle) {
  if (const int trapped = Trap("OpenFile")) return trapped;
  return OpenWith(name, 0, handle);
}

int CreateNewFile(const std::string& name, int& handle) {
  if (const int trapped = Trap("CreateNewFile")) return trapped;
  return OpenWith(name, O_CREAT | O_EXCL, handle);
}

int CreateFile(const std::string& name, int& handle) {
  if (const int trapped = Trap("CreateFile")) return trapped;
  return OpenWith(name, O_CREAT | O_TRUNC, handle);
}

int ReadFile(int handle, void* buffer, size_t count, size_t& got) {
  if (const int trapped = Trap("ReadFile")) return trapped;
  got = 0;
  // A read may deliver less than asked before the end (a signal, a pipe-like
  // file); only a read of nothing marks the end.
  while (got < count) {
    const ssize_t n = read(handle, static_cast<char*>(buffer) + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int WriteFile(int handle, const void* data, size_t count, size_t& taken) {
  if (const int trapped = Trap("WriteFile")) return trapped;
  taken = 0;
  while (taken < count) {
    const ssize_t n = write(handle, static_cast<const char*>(data) + taken, count - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsFullDisk(errno)) return 0;  // the short count tells
    if (n < 0) return LastError();
    if (n == 0) return 0;
    taken += static_cast<size_t>(n);
  }
  return 0;
}

int SeekFile(int handle, int64_t position) {
  if (const int trapped = Trap("SeekFile")) return trapped;
  return lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? LastError() : 0;
}

int FileSize(int handle, int64_t& size) {
  if (const int trapped = Trap("FileSize")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  size = found.st_size;
  return 0;
}

int TruncateFile(int handle) {
  if (const int trapped = Trap("TruncateFile")) return trapped;
  const off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0) return LastError();
  return ftruncate(handle, position) == 0 ? 0 : LastError();
}

int CloseFile(int handle) {
  if (const int trapped = Trap("CloseFile")) return trapped;
  // On Linux the descriptor is gone even when close is interrupted; retrying
  // could close a descriptor opened meanwhile.
  if (close(handle) == 0 || errno == EINTR) return 0;
  return LastError();
}

int FlushFile(int handle) {
  if (const int trapped = Trap("FlushFile")) return trapped;
  if (fsync(handle) == 0) return 0;
  // A file that cannot be synced (a special file) has nothing to lose.
  return errno == EINVAL ? 0 : LastError();
}

int FlushDirectory(const std::string& name) {
  if (const int trapped = Trap("FlushDirectory")) return trapped;
  const std::string directory = DirectoryPart(name);
  const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory the user may not read cannot be opened to sync it alone:
  // sync everything instead, so its entries still reach the disk.
  if (fd < 0 && errno == EACCES) {
    sync();
    return 0;
  }
  if (fd < 0) return LastError();
  int error = 0;
  if (fsync(fd) != 0 && errno != EINVAL) error = LastError();
  close(fd);
  return error;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (const int trapped = Trap("RenameFile")) return trapped;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Some file systems do not know the no-replace flag.
  if (errno == EINVAL || errno == ENOSYS) return RenameWithoutNativeRefusal(from, to);
  return LastError();
}

int EraseFile(const std::string& name) {
  if (const int trapped = Trap("EraseFile")) return trapped;
  return unlink(name.c_str()) == 0 ? 0 : LastError();
}
