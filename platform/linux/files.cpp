// File services on the POSIX file system. Handles are file descriptors; every
// native failure becomes an error number of the runtime error table.

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/capital_letters.h"
#include "platform/error_numbers.h"
#include "platform/linux/file_hook.h"
#include "platform/linux/native_errors.h"
#include "platform/linux/writer_watch.h"

int NativeErrorNumber(int native) {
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

namespace {

int LastError() { return NativeErrorNumber(errno); }

/// A write that stopped because the file may not grow: the caller sees a
/// short count, as from a full disk, and decides whether that is an error.
bool IsFullDisk(int native) { return native == ENOSPC || native == EDQUOT || native == EFBIG; }

/// Rename without replacing where the file system has no native way to refuse:
/// a regular file gets its new name as a hard link (which fails on an existing
/// name) before the old one goes, so it always has at least one name; anything
/// else, or a file system without hard links, is renamed after a check.
int RenameWithoutNativeRefusal(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
  struct stat found;
  if (fstatat(fromDirectory, from.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISREG(found.st_mode)) {
    if (linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) == 0) {
      return unlinkat(fromDirectory, from.c_str(), 0) == 0 ? 0 : LastError();
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return LastError();
  }
  if (fstatat(toDirectory, to.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) return FileAccessDeniedError;
  if (errno != ENOENT) return LastError();
  return renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) == 0 ? 0 : LastError();
}

/// `typed` with 'a' to 'z' in capitals: the name as the user sees it.
std::string ShownName(const std::string& typed) {
  std::string shown = typed;
  for (char& c : shown) c = static_cast<char>(Capital(static_cast<uint8_t>(c)));
  return shown;
}

/// The entry of `directory` to use for `last`: `last` itself when such an
/// entry exists, else the name as shown (in capitals), else the single entry
/// whose name matches it regardless of case; else `last`.
std::string FindEntryCase(int directory, const std::string& last) {
  struct stat found;
  if (last.empty() || fstatat(directory, last.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) return last;
  const std::string shown = ShownName(last);
  if (fstatat(directory, shown.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) return shown;
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return last;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return last;
  }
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
  return matches == 1 ? match : last;
}

/// The target of the symbolic link `name` of `directory`.
int ReadLinkTarget(int directory, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return LastError();
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

/// The links a look-up follows before it gives up, as the system's own does.
constexpr int MostLinksFollowed = 40;

/// Follows `found`'s entry while it is a symbolic link: each target is
/// looked up from the directory the link lies in, and its directory becomes
/// `found`'s. `entry` is what the last entry is.
int FollowLinkChain(TypedFile& found, struct stat& entry) {
  for (int followed = 0;; ++followed) {
    if (found.Entry.empty()) return FileNotFoundError;
    if (fstatat(found.Directory, found.Entry.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    if (!S_ISLNK(entry.st_mode)) return 0;
    if (followed == MostLinksFollowed) return PathNotFoundError;
    std::string target, directory, last;
    if (const int error = ReadLinkTarget(found.Directory, found.Entry, target)) return error;
    SplitEntryName(target, directory, last);
    const int next = openat(found.Directory, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return LastError();
    close(found.Directory);
    found.Directory = next;
    found.Entry = last;
    const size_t slash = found.Path.rfind('/');
    found.Path = target.starts_with('/') || slash == std::string::npos ? target
                                                                       : found.Path.substr(0, slash + 1) + target;
  }
}

/// The attributes `found` describes.
FileAttributes AttributesOf(const struct stat& found) {
  FileAttributes attributes;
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
  return attributes;
}

/// The permission bits `attributes` give an entry that now has `found`.
mode_t ModeFor(const FileAttributes& attributes, const struct stat& found) {
  if (attributes.HasMode) return attributes.Mode & 07777;
  mode_t mode = found.st_mode & 07777;
  if (attributes.Word & ReadOnlyAttribute) return mode & ~static_cast<mode_t>(S_IWUSR);
  return mode | S_IWUSR;
}

/// Whether the owner and group must change to give an entry with `found`
/// the `attributes`. The result of a run is a new file: it gets the source's
/// owner and group too, where we may (root processing another user's file).
bool OwnerChanges(const FileAttributes& attributes, const struct stat& found) {
  return attributes.HasMode && (found.st_uid != attributes.Owner || found.st_gid != attributes.Group);
}

/// Opens the regular file `name` of `directory` with `access` and the extra
/// `flags`, never through a link. The entry's type is looked at first, so a
/// device or pipe is never opened; the open itself does not wait, in case
/// one was put in the file's place meanwhile.
int OpenRegular(int directory, const std::string& name, int access, int& handle) {
  struct stat found;
  if (fstatat(directory, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (!S_ISREG(found.st_mode)) return FileAccessDeniedError;
  const int fd = openat(directory, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LastError();
  if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
    close(fd);
    return FileAccessDeniedError;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = fd;
  return 0;
}

}  // namespace

int GetFileAttributes(const std::string& name, FileAttributes& attributes) {
  if (const int trapped = FileOperationBegins("GetFileAttributes")) return trapped;
  struct stat found;
  if (stat(name.c_str(), &found) != 0) return LastError();
  attributes = AttributesOf(found);
  return 0;
}

int GetOpenFileAttributes(int handle, FileAttributes& attributes) {
  if (const int trapped = FileOperationBegins("GetOpenFileAttributes")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  attributes = AttributesOf(found);
  return 0;
}

int SetOpenFileAttributes(int handle, const FileAttributes& attributes) {
  if (const int trapped = FileOperationBegins("SetOpenFileAttributes")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  if (!S_ISDIR(found.st_mode) && !S_ISREG(found.st_mode)) return FileAccessDeniedError;
  // Ownership is set first, as changing it may clear the set-id bits.
  if (OwnerChanges(attributes, found)) {
    if (fchown(handle, attributes.Owner, attributes.Group) != 0 && errno != EPERM) return LastError();
  }
  return fchmod(handle, ModeFor(attributes, found)) == 0 ? 0 : LastError();
}

void SplitEntryName(const std::string& name, std::string& directory, std::string& entry) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    directory.assign(1, '.');
    entry = name;
    return;
  }
  // "/name" lies in the root directory itself.
  directory.assign(name, 0, slash == 0 ? 1 : slash);
  entry.assign(name, slash + 1, std::string::npos);
}

int OpenDirectory(const std::string& name, int& directory) {
  if (const int trapped = FileOperationBegins("OpenDirectory")) return trapped;
  // A path handle needs no permission on the directory beyond reaching it,
  // which is all that looking up and changing its entries asks.
  const int fd = open(name.empty() ? "." : name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  directory = fd;
  return 0;
}

int OpenTypedFile(const std::string& typed, TypedFile& found) {
  if (const int trapped = FileOperationBegins("OpenTypedFile")) return trapped;
  std::string directory, last;
  SplitEntryName(typed, directory, last);
  TypedFile opened;
  opened.Directory = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened.Directory < 0) return LastError();
  opened.Entry = FindEntryCase(opened.Directory, last);
  opened.Path = typed.substr(0, typed.size() - last.size()) + opened.Entry;
  struct stat entry;
  int error = FollowLinkChain(opened, entry);
  // A directory, device, pipe or socket is no file to process, and is never opened.
  if (error == 0 && !S_ISREG(entry.st_mode)) error = FileNotFoundError;
  if (error == 0) error = OpenRegular(opened.Directory, opened.Entry, O_RDONLY, opened.Handle);
  if (error != 0) {
    close(opened.Directory);
    return error;
  }
  found = opened;
  return 0;
}

int GetOpenFileStamp(int handle, FileStamp& stamp) {
  if (const int trapped = FileOperationBegins("GetOpenFileStamp")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  constexpr int64_t Second = 1000000000;
  stamp = {found.st_size, found.st_mtim.tv_sec * Second + found.st_mtim.tv_nsec,
           found.st_ctim.tv_sec * Second + found.st_ctim.tv_nsec};
  return 0;
}

int ReopenFileToRead(int handle, int& reopened) {
  if (const int trapped = FileOperationBegins("ReopenFileToRead")) return trapped;
  // A second descriptor of the same open file will do: every use of it sets
  // its position first.
  const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastError();
  reopened = fd;
  return 0;
}

int OpenFile(int directory, const std::string& name, int& handle) {
  if (const int trapped = FileOperationBegins("OpenFile")) return trapped;
  return OpenRegular(directory, name, O_RDWR, handle);
}

int OpenFileToRead(int directory, const std::string& name, int& handle) {
  if (const int trapped = FileOperationBegins("OpenFileToRead")) return trapped;
  return OpenRegular(directory, name, O_RDONLY, handle);
}

int CreateNewFile(int directory, const std::string& name, int& handle) {
  if (const int trapped = FileOperationBegins("CreateNewFile")) return trapped;
  const int fd = openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return LastError();
  handle = fd;
  return 0;
}

int ReadFile(int handle, void* buffer, size_t count, size_t& got) {
  if (const int trapped = FileOperationBegins("ReadFile")) return trapped;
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
  if (const int trapped = FileOperationBegins("WriteFile")) return trapped;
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
  if (const int trapped = FileOperationBegins("SeekFile")) return trapped;
  return lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? LastError() : 0;
}

int FileSize(int handle, int64_t& size) {
  if (const int trapped = FileOperationBegins("FileSize")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  size = found.st_size;
  return 0;
}

int TruncateFile(int handle) {
  if (const int trapped = FileOperationBegins("TruncateFile")) return trapped;
  const off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0) return LastError();
  return ftruncate(handle, position) == 0 ? 0 : LastError();
}

int CloseFile(int handle) {
  if (const int trapped = FileOperationBegins("CloseFile")) return trapped;
  ForgetWatchOf(handle);
  // On Linux the descriptor is gone even when close is interrupted; retrying
  // could close a descriptor opened meanwhile.
  if (close(handle) == 0 || errno == EINTR) return 0;
  return LastError();
}

int FlushFile(int handle) {
  if (const int trapped = FileOperationBegins("FlushFile")) return trapped;
  if (fsync(handle) == 0) return 0;
  // A file that cannot be synced (a special file) has nothing to lose.
  return errno == EINVAL ? 0 : LastError();
}

int StartFlushing(int handle) {
  if (const int trapped = FileOperationBegins("StartFlushing")) return trapped;
#if defined(__linux__)
  if (sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    // A file whose data cannot be started on its way (a special file, a file
    // system without the call) has only FlushFile.
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS ? 0 : LastError();
  }
  // The pages before the position that are on the disk already (the steps
  // started earlier; those on their way or not yet started stay) go back to
  // the system, so that a long run writes into the few pages it keeps
  // handing back instead of taking new ones all the way: on a virtual
  // machine that gives its free memory back to the host, every page taken
  // afresh costs a fault in the host, and a run that keeps taking them
  // writes at a third of its pace. Only a hint: its failure changes nothing.
  if (const off_t position = lseek(handle, 0, SEEK_CUR); position > 0)
    posix_fadvise(handle, 0, position, POSIX_FADV_DONTNEED);
  return 0;
#else
  return 0;
#endif
}

int FlushDirectory(int directory) {
  if (const int trapped = FileOperationBegins("FlushDirectory")) return trapped;
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int RenameFile(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
  if (const int trapped = FileOperationBegins("RenameFile")) return trapped;
  if (renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Some file systems do not know the no-replace flag.
  if (errno == EINVAL || errno == ENOSYS) return RenameWithoutNativeRefusal(fromDirectory, from, toDirectory, to);
  return LastError();
}

int EraseFile(int directory, const std::string& name) {
  if (const int trapped = FileOperationBegins("EraseFile")) return trapped;
  return unlinkat(directory, name.c_str(), 0) == 0 ? 0 : LastError();
}

int LinkFile(int handle, int directory, const std::string& name) {
  if (const int trapped = FileOperationBegins("LinkFile")) return trapped;
  // Naming a file through its handle alone is reserved to privileged
  // processes; everyone else goes through the process's own view of its
  // open files.
  if (linkat(handle, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return LastError();
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  return linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : LastError();
}

int GetOpenFileIdentity(int handle, FileIdentity& identity) {
  if (const int trapped = FileOperationBegins("GetOpenFileIdentity")) return trapped;
  struct stat found;
  if (fstat(handle, &found) != 0) return LastError();
  identity = {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
  return 0;
}

int GetEntryIdentity(int directory, const std::string& name, FileIdentity& identity) {
  if (const int trapped = FileOperationBegins("GetEntryIdentity")) return trapped;
  struct stat found;
  if (fstatat(directory, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  identity = {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
  return 0;
}

int LockFile(int handle) {
  if (const int trapped = FileOperationBegins("LockFile")) return trapped;
  // A whole-file lock of the open file itself: every name, hard link or
  // symbolic link of the file meets the same lock.
  if (flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno == EWOULDBLOCK) return FileInUseError;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return 0;
  return LastError();
}

int LockDirectory(int directory, int& lock) {
  if (const int trapped = FileOperationBegins("LockDirectory")) return trapped;
  lock = -1;
  // A lock needs a descriptor that may read the directory; a path handle
  // cannot hold one.
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : LastError();
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock = fd;
    return 0;
  }
  const int native = errno;
  close(fd);
  if (native == EWOULDBLOCK) return FileInUseError;
  if (native == ENOLCK || native == EINVAL || native == EOPNOTSUPP) return 0;
  return NativeErrorNumber(native);
}

namespace {

/// The mount a directory lies on: its mount id where the kernel tells it,
/// else its device. A rename works only within one mount, even where two
/// mounts show the same file system.
int MountOf(int directory, uint64_t& mount) {
  struct statx found {};
  if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &found) != 0) return LastError();
  mount = (found.stx_mask & STATX_MNT_ID) != 0 ? found.stx_mnt_id
                                               : makedev(found.stx_dev_major, found.stx_dev_minor);
  return 0;
}

}  // namespace

int MayChangeEntries(int directory) {
  if (const int trapped = FileOperationBegins("MayChangeEntries")) return trapped;
  // Writing and searching a directory is what adding, renaming and removing
  // its entries takes; asked with the process's own rights, as the change
  // would be made.
  return faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : LastError();
}

int MayChangeAttributes(int handle) {
  if (const int trapped = FileOperationBegins("MayChangeAttributes")) return trapped;
  struct stat file;
  if (fstat(handle, &file) != 0) return LastError();
  // Changing a file's mode takes its owner or the administrator.
  const uid_t user = geteuid();
  return user == 0 || user == file.st_uid ? 0 : FileAccessDeniedError;
}

int OnOneFileSystem(int directory, int other, bool& same) {
  if (const int trapped = FileOperationBegins("OnOneFileSystem")) return trapped;
  uint64_t mount = 0, otherMount = 0;
  if (const int error = MountOf(directory, mount)) return error;
  if (const int error = MountOf(other, otherMount)) return error;
  same = mount == otherMount;
  return 0;
}
