#pragma once
// File services. Every operation returns 0 on success or a runtime error
// number (platform/error_numbers.h). Sizes, positions and counts are bytes.
//
// The name typed is looked up once, at start-up (OpenTypedFile), and so is
// the current directory. From then on the program works through handles:
// open files, and directories opened once, in which every open, create,
// rename and erase takes a single name and never follows a link. So a
// directory, or any name the program uses, swapped for a link or another
// file afterwards never redirects its work elsewhere.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error_numbers.h"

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

/// What tells whether a file changed: its length and the times of its last
/// change of contents and of anything about it (a write, a truncation, a
/// new name or mode), as read through its handle.
struct FileStamp {
  int64_t Size = 0;
  int64_t Modified = 0;  // nanoseconds, on the system's own clock
  int64_t Changed = 0;
  bool operator==(const FileStamp&) const = default;
};

/// What tells one file from every other, whatever names it has: two handles
/// or entries with equal identities are the same file.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Number = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// Reads the attributes of the entry `name` (a link is followed). The
/// program itself reads attributes only through handles.
int GetFileAttributes(const std::string& name, FileAttributes& attributes);

/// The file a name typed by the user leads to, as one look-up opened it.
struct TypedFile {
  int Directory = -1;  // the directory that holds the file's entry
  std::string Entry;   // the entry's name in it
  std::string Path;    // the way to the entry, for showing the user
  int Handle = -1;     // the file, open for reading
};

/// Looks `typed` up once and opens what it names: the directory that holds
/// its entry, and in it the entry `typed` names, else that name as shown to
/// the user ('a' to 'z' in capitals), else the single entry whose name matches
/// it regardless of case (several such entries: none is more right than
/// another). A symbolic link is followed from the directory it lies in to the
/// file it leads to, which is then the one opened, in its own directory. No
/// step looks a path up again, so the directory and the file are always the
/// ones the one look-up met. 2 or 3 when nothing of that name exists (a
/// missing directory, a dangling link, links that loop); 2 also for what is
/// not a regular file (a directory, device, pipe or socket), which is never
/// opened; 5 when the file may not be read. On a failure nothing stays open.
int OpenTypedFile(const std::string& typed, TypedFile& found);

/// The stamp of the file open on `handle`.
int GetOpenFileStamp(int handle, FileStamp& stamp);

/// Opens the file open on `handle` once more, for reading: the same file,
/// whatever names it has now.
int ReopenFileToRead(int handle, int& reopened);

/// The attributes of the file open on `handle`.
int GetOpenFileAttributes(int handle, FileAttributes& attributes);

/// Sets the attributes of the file open on `handle`, whatever names it has
/// now. With HasMode, exactly those permission bits, and the owner and group
/// where the process may change them; otherwise the word's read-only bit goes
/// to the owner's write permission and the other bits stay (a file system with
/// attribute bits of its own, as on Windows, takes the word's read-only,
/// hidden, system and archive bits as they are). Directory and volume-label
/// bits never change. Fails with 5 when the process may not
/// change them (not its file).
int SetOpenFileAttributes(int handle, const FileAttributes& attributes);

/// Splits `name` into the directory that holds its entry ("." for the current
/// directory) and the entry's own name in it.
void SplitEntryName(const std::string& name, std::string& directory, std::string& entry);

/// Opens the directory `name` as a handle for the calls below; it keeps
/// referring to that directory when the directory is renamed or its name is
/// taken by another. Closed with CloseFile.
int OpenDirectory(const std::string& name, int& directory);

/// Opens the existing file `name` of `directory` for reading and writing at
/// position 0. No call on a directory handle follows a symbolic link, and an
/// entry that is not a regular file (a directory, device or pipe) is refused
/// with 5.
int OpenFile(int directory, const std::string& name, int& handle);

/// OpenFile for reading only; it never waits for a pipe or opens a device.
int OpenFileToRead(int directory, const std::string& name, int& handle);

/// Creates `name` in `directory`, new and empty, with permissions 0600; fails
/// with 5 when an entry of that name exists (an existing file is never
/// emptied or followed).
int CreateNewFile(int directory, const std::string& name, int& handle);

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

/// Closes a file or directory handle.
int CloseFile(int handle);

/// Makes the file's data reach the disk.
int FlushFile(int handle);

/// Starts the file's data written so far on its way to the disk and returns
/// without waiting for it, so that a later FlushFile has less left to wait
/// for. It promises nothing by itself: only FlushFile does. Where the system
/// has no such call it does nothing.
int StartFlushing(int handle);

/// Makes the entries of `directory` reach the disk.
int FlushDirectory(int directory);

/// Gives the entry `from` of `fromDirectory` the name `to` in `toDirectory`
/// (the same directory, or another of the same file system). Never replaces
/// an entry: 5 when `to` exists; 17 across file systems.
int RenameFile(int fromDirectory, const std::string& from, int toDirectory, const std::string& to);

/// Removes the entry `name` of `directory`.
int EraseFile(int directory, const std::string& name);

/// Gives the file open on `handle` the further name `name` in `directory`;
/// 5 when an entry of that name exists. Fails when the file has no name left
/// to add one to.
int LinkFile(int handle, int directory, const std::string& name);

/// The identity of the file open on `handle`.
int GetOpenFileIdentity(int handle, FileIdentity& identity);

/// The identity of the entry `name` of `directory` itself (a link is not
/// followed); 2 when there is none.
int GetEntryIdentity(int directory, const std::string& name, FileIdentity& identity);

/// LockFile's answer when another run holds the file: access denied.
constexpr int FileInUseError = FileAccessDeniedError;

/// Takes the file open on `handle` for this process alone, without waiting:
/// FileInUseError when another open of it (by this process or another, under
/// any of its names) holds it. It is held until the handle is closed. On a
/// file system without such locks it succeeds and holds nothing. Any process
/// that may read the file can hold such a lock too.
int LockFile(int handle);

/// Takes the directory open on `directory` for this process alone, without
/// waiting, as LockFile does a file: FileInUseError when another holds it.
/// `lock` is the handle that holds it until it is closed (CloseFile), -1
/// where a directory cannot be locked (it may not be read, or the system has
/// no such locks): then nothing is held. Any process that may read the
/// directory can hold such a lock too.
int LockDirectory(int directory, int& lock);

/// WatchForWriters' answer where the system cannot watch the file: invalid
/// function, the system's code for a service it does not offer.
constexpr int CannotWatchError = 1;

/// Has the system tell this process of every process that opens the file
/// open for reading on `handle` for writing, or cuts it, from now on (a
/// read lease). 0 when it will; FileInUseError when a process has the file
/// open for writing now (a writable shared mapping counts), and nothing is
/// watched; any other error when the system cannot watch this file (a file
/// system without the means, another user's file without the privilege),
/// and nothing is watched either. One file is watched at a time, until
/// StopWatchingForWriters or until `handle` is closed. A writer who comes
/// is let go at once, never held up: the watch is given up for it, and
/// WriterCame tells of it.
int WatchForWriters(int handle);

/// Whether a writer came to the file watched through `handle` since the
/// watch began; false for a file not watched.
int WriterCame(int handle, bool& came);

/// Ends the watch of the file on `handle`, so that this process may open it
/// for writing itself, and says whether a writer came before it ended: of
/// one who comes after, nothing is told. A file not watched: nothing to do.
int StopWatchingForWriters(int handle, bool& came);

/// Whether an entry can be renamed between `directory` and `other` (both on
/// one mounted file system); the error that stopped the look, or 0.
int OnOneFileSystem(int directory, int other, bool& same);

/// 0 when the process may add, rename and remove entries of `directory`;
/// else the error number such a change would meet (5 not permitted, 150 a
/// file system mounted read-only). Where the system cannot tell without
/// trying, 0: the change itself then reports.
int MayChangeEntries(int directory);

/// 0 when the process may change the attributes of the open file `handle`
/// (it is the file's owner, or the administrator); else 5. Where the system
/// cannot tell without trying, 0: the change itself then reports.
int MayChangeAttributes(int handle);

/// What decides who may read a file beyond its owner, group and permission
/// bits, given from one file to another by CarryAccessRules.
struct AccessCarry {
  /// What could not be given, named for the user ("the access list", "the
  /// group", an extended attribute's name), separated by ", ".
  std::string Dropped;
  /// Something was not given whose loss could let others read the result
  /// (a security label): the result must not be made.
  bool Widens = false;
  /// The permission bits of the file's group class the result may have: the
  /// source's group rights as far as they were carried (a list that could
  /// not be carried, or a group that could not be kept, narrows them).
  uint32_t GroupBits = 070;
};

/// Makes the file open on `handle`, just created, readable and writable by
/// its owner alone: permissions 0600 and no access list entries beyond them
/// (a directory's default list, which a new file inherits, is undone).
int MakeOwnerOnly(int handle);

/// Gives the file open on `to` what the file open on `from` has besides its
/// owner and permission bits: its group (`group`, where the process may give
/// it), its access list and its extended attributes, as far as the process
/// may set them; what it may not is named in `carry`. Until the permission
/// bits are given (SetOpenFileAttributes, with `carry.GroupBits` at most),
/// the list grants no one but the owner anything. May be called again once
/// the file's contents are complete: attributes the system drops when a file
/// is written (file capabilities) are given again.
int CarryAccessRules(int from, int to, uint32_t group, AccessCarry& carry);
