#pragma once
// File services by name and by handle. Every operation returns 0 on success
// or an error number of the runtime error table (2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 6 invalid handle, 17 rename
// across drives, 101 disk write error, 150 write-protected, 162 hardware
// failure). Sizes, positions and counts are bytes.

#include <cstddef>
#include <cstdint>
#include <string>

/// Attribute bits of a directory entry.
constexpr uint16_t ReadOnlyAttribute = 0x01;
constexpr uint16_t HiddenAttribute = 0x02;
constexpr uint16_t SystemAttribute = 0x04;
constexpr uint16_t VolumeLabelAttribute = 0x08;
constexpr uint16_t DirectoryAttribute = 0x10;
constexpr uint16_t ArchiveAttribute = 0x20;

/// An entry's attributes: the attribute word (read-only is the lack of the
/// owner's write permission; every regular file has the archive bit; devices,
/// pipes and sockets carry the volume-label bit, as entries that hold no
/// file's data and whose attributes never change) and,
/// when read from an entry, its full permission bits, so that setting them
/// back restores the entry exactly.
struct FileAttributes {
  uint16_t Word = 0;
  bool HasMode = false;
  uint32_t Mode = 0;   // permission bits (07777) when HasMode
  uint32_t Owner = 0;  // user and group owning the entry, when HasMode
  uint32_t Group = 0;
  uint32_t Links = 1;  // names the file has (hard links), as read
};

/// Reads the attributes of the entry `name`.
int GetFileAttributes(const std::string& name, FileAttributes& attributes);

/// With HasMode, sets exactly those permission bits, and the owner and group
/// where the process may change them; otherwise applies the
/// word's read-only bit to the owner's write permission and leaves the other
/// bits alone. Directory and volume-label bits never change.
int SetFileAttributes(const std::string& name, const FileAttributes& attributes);

/// The name a file operation should use for `typed`: `typed` itself when such
/// an entry exists, else the name as shown to the user ('a' to 'z' in
/// capitals) when that one exists, else the single entry of its directory
/// whose last component matches it without regard to case, else `typed`
/// (several such entries: none is more right than another). A symbolic link
/// gives the path of the file it leads to.
std::string FindEntryName(const std::string& typed);

/// Opens an existing file for reading and writing at position 0. Neither this
/// nor the two creating calls follow a symbolic link.
int OpenFile(const std::string& name, int& handle);

/// Creates `name` new and empty with permissions 0600; fails with 5 when an
/// entry of that name exists (an existing file is never emptied).
int CreateNewFile(const std::string& name, int& handle);

/// Opens `name` for reading and writing and empties it, creating it (0600)
/// when it does not exist.
int CreateFile(const std::string& name, int& handle);

/// Reads up to `count` bytes at the current position; `got` is fewer only at
/// the end of the file.
int ReadFile(int handle, void* buffer, size_t count, size_t& got);

/// Writes `count` bytes at the current position; `taken` says how many were
/// written (fewer when the disk is full).
int WriteFile(int handle, const void* data, size_t count, size_t& taken);

/// Sets the position to `position` bytes from the start.
int SeekFile(int handle, int64_t position);

/// The file's length; the position does not change.
int FileSize(int handle, int64_t& size);

/// Cuts the file at the current position.
int TruncateFile(int handle);

int CloseFile(int handle);

/// Makes the file's data reach the disk.
int FlushFile(int handle);

/// Makes the directory holding `name` (its entries) reach the disk.
int FlushDirectory(const std::string& name);

/// Gives the entry a new name, also in another directory of the same file
/// system. Never replaces an entry: 5 when `to` exists; 17 across file systems.
int RenameFile(const std::string& from, const std::string& to);

/// Removes the entry.
int EraseFile(const std::string& name);
