// The journal of platform/sim/file_journal.h. The linker hands each call of
// a wrapped file service (the list in platform/CMakeLists.txt) to the
// Journalled routine below, which calls the service itself and records what
// it changed once it succeeded.

#include "platform/sim/file_journal.h"

#include <sys/stat.h>
#include <unistd.h>

// Keeps an ordered record of the file changes that succeed, without altering what the callers see.
// Each wrapper describes its change in a JournalChange, calls the Real service and hands both to
// Record, which appends the change if the result is 0 and passes the result on. What the service
// would disturb, such as the file offset, is read before the call; what it brings about, such as a
// new handle or mode bits, after it. While FileJournal is null the services still run and nothing
// is kept. The vector is neither created nor freed here.
std::vector<JournalChange>* FileJournal = nullptr;

// The services themselves, and the names under which the linker sends their
// callers here (the Itanium names of the routines of platform/files.h).
int RealCreateNewFile(int, const std::string&,
                      int&) asm("__real__Z13CreateNewFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERi");
// The label encodes the parameter types: 9WriteFile is the name with its length, then i, PKv, m
// and Rm stand for int, const void*, unsigned long and unsigned long&. A changed parameter list
// needs new labels for both the __real_ and the __wrap_ name. The return type is not encoded, so
// the linker does not notice a mismatch there.
int RealWriteFile(int, const void*, size_t, size_t&) asm("__real__Z9WriteFileiPKvmRm");
int RealTruncateFile(int) asm("__real__Z12TruncateFilei");
int RealFlushFile(int) asm("__real__Z9FlushFilei");
int RealFlushDirectory(int) asm("__real__Z14FlushDirectoryi");
int RealRenameFile(int, const std::string&, int, const std::string&) asm(
    "__real__Z10RenameFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiS6_");
int RealEraseFile(int, const std::string&) asm(
    "__real__Z9EraseFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
int RealLinkFile(int, int, const std::string&) asm(
    "__real__Z8LinkFileiiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
int RealSetOpenFileAttributes(int, const FileAttributes&) asm("__real__Z21SetOpenFileAttributesiRK14FileAttributes");
int RealMakeOwnerOnly(int) asm("__real__Z13MakeOwnerOnlyi");
int RealCarryAccessRules(int, int, uint32_t, AccessCarry&) asm("__real__Z16CarryAccessRulesiijR11AccessCarry");

namespace {

// Device and inode number together name the file itself, so two handles on one file give the same
// identity, and a rename within the file system does not change it.
FileIdentity IdentityOf(int handle) {
  struct stat found {};
  fstat(handle, &found);
  return {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
}

uint32_t BitsOf(int handle) {
  struct stat found {};
  fstat(handle, &found);
  // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
  return found.st_mode & 07777;
}

/// A change of kind `what` to the file open on `file` (-1: none) and the
/// entry `name` of the directory open on `directory` (-1: none).
JournalChange Change(JournalChange::Kind what, int file, int directory = -1, const std::string& name = "") {
  JournalChange change;
  change.What = what;
  // 0 is a valid descriptor, so only negative values mean none; the field then keeps its default.
  if (file >= 0) change.File = IdentityOf(file);
  if (directory >= 0) change.Directory = IdentityOf(directory);
  change.Name = name;
  return change;
}

/// Appends `change` when the journal is on and the service succeeded; the
/// service's result.
int Record(int result, const JournalChange& change) {
  if (FileJournal != nullptr && result == 0) FileJournal->push_back(change);
  return result;
}

/// A change of the mode of the file open on `handle`, as the file has it now.
int RecordMode(int result, int handle) {
  // The service ran when the caller evaluated `result`, so the bits read here are those it left
  // behind. After a failure they are read too, but Record drops them.
  JournalChange change = Change(JournalChange::Mode, handle);
  change.Bits = BitsOf(handle);
  return Record(result, change);
}

}  // namespace

// The label sits on a declaration of its own because GCC accepts none on a function definition.
int JournalledCreateNewFile(int directory, const std::string& name, int& handle) asm(
    "__wrap__Z13CreateNewFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERi");
int JournalledCreateNewFile(int directory, const std::string& name, int& handle) {
  const int result = RealCreateNewFile(directory, name, handle);
  // After a failure there is no new file whose identity and bits could be read through `handle`.
  if (result != 0) return result;
  JournalChange change = Change(JournalChange::Create, handle, directory, name);
  change.Bits = BitsOf(handle);
  return Record(result, change);
}

int JournalledWriteFile(int handle, const void* data, size_t count, size_t& taken) asm("__wrap__Z9WriteFileiPKvmRm");
int JournalledWriteFile(int handle, const void* data, size_t count, size_t& taken) {
  JournalChange change = Change(JournalChange::Write, handle);
  // Read before the write, which moves the offset on past the bytes it takes.
  change.Position = lseek(handle, 0, SEEK_CUR);
  const int result = RealWriteFile(handle, data, count, taken);
  // A write that took nothing changed nothing, so it leaves no entry.
  if (result != 0 || taken == 0) return result;
  // Only the bytes taken are kept: if 6 of 10 bytes are taken at offset 512, the entry has
  // Position 512 and the first 6 bytes.
  change.Data.assign(static_cast<const char*>(data), taken);
  return Record(result, change);
}

int JournalledTruncateFile(int handle) asm("__wrap__Z12TruncateFilei");
int JournalledTruncateFile(int handle) {
  JournalChange change = Change(JournalChange::Truncate, handle);
  // The service gets no length, only the handle, so the entry notes the offset at which the file
  // stood at the call.
  change.Position = lseek(handle, 0, SEEK_CUR);
  return Record(RealTruncateFile(handle), change);
}

int JournalledFlushFile(int handle) asm("__wrap__Z9FlushFilei");
int JournalledFlushFile(int handle) {
  return Record(RealFlushFile(handle), Change(JournalChange::FlushFile, handle));
}

int JournalledFlushDirectory(int directory) asm("__wrap__Z14FlushDirectoryi");
int JournalledFlushDirectory(int directory) {
  return Record(RealFlushDirectory(directory), Change(JournalChange::FlushDirectory, -1, directory));
}

int JournalledRenameFile(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) asm(
    "__wrap__Z10RenameFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiS6_");
int JournalledRenameFile(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) {
  // Directory and Name hold the old place, OtherDirectory and OtherName the new one. No handle on
  // the file is at hand, so File stays unset.
  JournalChange change = Change(JournalChange::Rename, -1, fromDirectory, from);
  change.OtherDirectory = IdentityOf(toDirectory);
  change.OtherName = to;
  return Record(RealRenameFile(fromDirectory, from, toDirectory, to), change);
}

int JournalledEraseFile(int directory, const std::string& name) asm(
    "__wrap__Z9EraseFileiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
int JournalledEraseFile(int directory, const std::string& name) {
  return Record(RealEraseFile(directory, name), Change(JournalChange::Erase, -1, directory, name));
}

int JournalledLinkFile(int handle, int directory, const std::string& name) asm(
    "__wrap__Z8LinkFileiiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
int JournalledLinkFile(int handle, int directory, const std::string& name) {
  return Record(RealLinkFile(handle, directory, name), Change(JournalChange::Link, handle, directory, name));
}

int JournalledSetOpenFileAttributes(int handle, const FileAttributes& attributes) asm(
    "__wrap__Z21SetOpenFileAttributesiRK14FileAttributes");
int JournalledSetOpenFileAttributes(int handle, const FileAttributes& attributes) {
  return RecordMode(RealSetOpenFileAttributes(handle, attributes), handle);
}

int JournalledMakeOwnerOnly(int handle) asm("__wrap__Z13MakeOwnerOnlyi");
int JournalledMakeOwnerOnly(int handle) { return RecordMode(RealMakeOwnerOnly(handle), handle); }

int JournalledCarryAccessRules(int from, int to, uint32_t group,
                               AccessCarry& carry) asm("__wrap__Z16CarryAccessRulesiijR11AccessCarry");
int JournalledCarryAccessRules(int from, int to, uint32_t group, AccessCarry& carry) {
  // The entry is for `to`, the file whose mode may change; `from` and what the service puts in
  // `carry` are not recorded.
  return RecordMode(RealCarryAccessRules(from, to, group, carry), to);
}
