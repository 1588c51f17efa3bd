#include "files/work_files.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cipher/shared_generator.h"
#include "front/console.h"
#include "front/main_flow.h"

WorkFile SourceLock;
WorkFile SourceFile;
WorkFile TempFile;
int CurrentDirectory = -1;
int SourceDirectory = -1;
std::string TempName;

namespace {

/// The wipe renames the file twice in the current directory: the first name
/// moves it out of the source file's directory, the second is the name under
/// which it is overwritten and erased.
const std::string FirstWipeName = "~~~~~~~~.~~~";
const std::string LastWipeName = "~";

constexpr size_t FillerSize = 1024;
using Filler = std::array<uint8_t, FillerSize>;

/// The permission bits of a file no one but its owner may read or change.
constexpr uint32_t OwnerOnlyMode = 0600;

/// Appends `count` letters "a".."y" drawn from the shared generator.
void AppendLetters(std::string& name, int count) {
  for (int k = 0; k < count; ++k) name += static_cast<char>('a' + RandomBelow(25));
}

/// The name the user gave, as shown to them.
std::string ShownSourceName() { return std::string(TextView(SourceName)); }

/// Ends the run with runtime error 5 after `reason`, shown on its own line.
[[noreturn]] void StopWithAccessDenied(const std::string& reason) {
  PrintLine(reason);
  RaiseRunError(FileAccessDeniedError);
}

/// Locks `file`; another run's lock on it ends this run.
void LockWorkFile(const WorkFile& file) {
  const int error = LockFile(file.Handle);
  if (error == FileInUseError) StopWithAccessDenied(ShownSourceName() + " is in use by another run");
  CheckResult(error);
}

/// Whether two open files are the same file.
bool SameFile(const WorkFile& one, const WorkFile& other) {
  FileIdentity first, second;
  CheckResult(GetOpenFileIdentity(one.Handle, first));
  CheckResult(GetOpenFileIdentity(other.Handle, second));
  return first == second;
}

/// Copies the whole result into a new file `name` of the current directory:
/// for a result that lost every name of its own.
int CopyResultTo(const std::string& name) {
  WorkFile copy;
  const int error = CreateNewFile(CurrentDirectory, name, copy.Handle);
  if (error != 0) return error;
  std::vector<uint8_t> buffer(1 << 16);
  SeekWorkFile(TempFile, 0);
  while (const size_t got = ReadBlock(TempFile, buffer.data(), buffer.size())) {
    WriteBlock(copy, buffer.data(), got);
  }
  FlushWorkFile(copy);
  CloseWorkFile(copy);
  return 0;
}

/// The name the complete result is found under: its own name while that
/// still names it, else a fresh name in the current directory, linked to it
/// or, when it has no name left to link to, holding a copy.
std::string KeepResult() {
  if (StillNamed(TempFile)) return TempFile.Name;
  for (;;) {
    const std::string fresh = MakeTempName();
    int error = LinkFile(TempFile.Handle, CurrentDirectory, fresh);
    if (error != 0 && error != FileAccessDeniedError) error = CopyResultTo(fresh);
    // An existing entry of the fresh name: the clock moves on, so the name does too.
    FileIdentity existing;
    if (error == FileAccessDeniedError && GetEntryIdentity(CurrentDirectory, fresh, existing) == 0) continue;
    CheckResult(error);
    CheckResult(FlushDirectory(CurrentDirectory));
    return fresh;
  }
}

/// Ends the run because `name` no longer names the run's file; the complete
/// result is kept, and the line after says where.
[[noreturn]] void StopNameTaken(const std::string& name) {
  PrintLine(name + " no longer names the file this run opened");
  StopWithAccessDenied("Result kept as " + KeepResult());
}

/// Covers the whole file, from its start, with the filler over and over, the
/// last piece cut short; a file of length 0 gets one write of 0 bytes. The
/// filler goes out repeated in writes of up to 1 MiB: the bytes on disk are
/// those of one write per filler, in a thousandth of the system calls.
void Overwrite(WorkFile& file, const Filler& filler) {
  constexpr size_t WriteSize = size_t{1} << 20;
  // One filler more than a write, so a write can start at any byte of the
  // pattern (after a short count).
  std::vector<uint8_t> repeated(WriteSize + FillerSize);
  for (size_t at = 0; at < repeated.size(); at += FillerSize) std::copy(filler.begin(), filler.end(), &repeated[at]);
  const int64_t length = WorkFileSize(file);
  int64_t written = 0;
  do {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(length - written, int64_t{WriteSize}));
    const size_t taken = WriteSome(file, repeated.data() + written % int64_t{FillerSize}, piece);
    // Overwriting in place needs no new space, so a short count is no error;
    // but a write that takes nothing at all would never finish.
    if (taken == 0 && piece > 0) RaiseRunError(DiskWriteError);
    written += static_cast<int64_t>(taken);
  } while (written < length);
}

/// Overwrites the whole file with random filler, then cuts it to length 0.
void DestroyContents(WorkFile& file) {
  Filler filler;
  for (uint8_t& byte : filler) byte = static_cast<uint8_t>(RandomBelow(256));
  SeekWorkFile(file, 0);
  Overwrite(file, filler);
  // Without this the truncate could overtake the overwrite, which would
  // then never reach the disk.
  FlushWorkFile(file);
  SeekWorkFile(file, 0);
  TruncateWorkFile(file);
}

/// OpenRunDirectories, with its failure given back instead of ending the run.
int TryOpenRunDirectories() {
  if (CurrentDirectory < 0) {
    if (const int error = OpenDirectory(".", CurrentDirectory)) return error;
  }
  if (SourceDirectory >= 0) return 0;
  std::string directory, entry;
  SplitEntryName(SourcePath, directory, entry);
  if (const int error = OpenDirectory(directory, SourceDirectory)) return error;
  SourceLock = SourceFile = WorkFile{-1, SourceDirectory, entry};
  return 0;
}

}  // namespace

void FlushResult() { FlushWorkFile(TempFile); }

std::string MakeTempName() {
  const uint32_t saved = GeneratorSeed;
  SeedFromClock();
  std::string name;
  AppendLetters(name, 8);
  name += '.';
  AppendLetters(name, 3);
  GeneratorSeed = saved;
  return name;
}

void OpenRunDirectories() { CheckResult(TryOpenRunDirectories()); }

bool LockSource() {
  if (TryOpenRunDirectories() != 0) return false;
  if (OpenFileToRead(SourceDirectory, SourceLock.Name, SourceLock.Handle) != 0) {
    SourceLock.Handle = -1;
    return false;
  }
  LockWorkFile(SourceLock);
  return true;
}

void OpenWorkFiles() {
  if (SourceLock.Handle < 0) LockSource();
  OpenWorkFile(SourceFile, SourceDirectory, SourceLock.Name);
  if (SourceLock.Handle < 0) {
    // Readable only now: this handle takes the lock.
    LockWorkFile(SourceFile);
  } else if (!SameFile(SourceFile, SourceLock)) {
    StopWithAccessDenied(ShownSourceName() + " no longer names the file this run opened");
  }
  if (TempFile.Handle >= 0) CloseWorkFile(TempFile);
  for (;;) {
    const int error = CreateNewFile(CurrentDirectory, TempName, TempFile.Handle);
    if (error == 0) break;
    // Access denied is also what an existing entry of that name gives; only
    // then is another name tried. The clock moves on, so the name does too.
    FileIdentity existing;
    if (error != FileAccessDeniedError || GetEntryIdentity(CurrentDirectory, TempName, existing) != 0) CheckResult(error);
    TempName = MakeTempName();
  }
  TempFile.Directory = CurrentDirectory;
  TempFile.Name = TempName;
  LockWorkFile(TempFile);
}

bool StillNamed(const WorkFile& file) {
  FileIdentity named, open;
  CheckResult(GetOpenFileIdentity(file.Handle, open));
  return GetEntryIdentity(file.Directory, file.Name, named) == 0 && named == open;
}

void WipeSource() {
  const uint32_t saved = GeneratorSeed;
  FileAttributes found;
  CheckResult(GetOpenFileAttributes(SourceFile.Handle, found));
  if (found.Links > 1) {
    // Its contents are still the user's under its other names; only this
    // name goes, and only if the file is ours to change.
    if (SetOpenFileAttributes(SourceFile.Handle, found) == 0) {
      CheckResult(EraseFile(SourceFile.Directory, SourceFile.Name));
    }
  } else {
    // Owner-only before it leaves its directory: in the current directory
    // no one else may read it, whoever may list that directory. A file whose
    // attributes may not be changed is not ours to destroy; the rename that
    // follows in ReplaceSource then fails with the file intact.
    FileAttributes ownerOnly = found;
    ownerOnly.Mode = OwnerOnlyMode;
    if (SetOpenFileAttributes(SourceFile.Handle, ownerOnly) == 0) {
      CheckResult(RenameFile(SourceFile.Directory, SourceFile.Name, CurrentDirectory, FirstWipeName));
      SourceFile.Directory = CurrentDirectory;
      SourceFile.Name = FirstWipeName;
      if (!StillNamed(SourceFile)) StopNameTaken(FirstWipeName);
      CheckResult(RenameFile(CurrentDirectory, FirstWipeName, CurrentDirectory, LastWipeName));
      SourceFile.Name = LastWipeName;
      DestroyContents(SourceFile);
      // Someone else's entry put in the wipe name's place is left alone.
      if (!StillNamed(SourceFile)) StopNameTaken(LastWipeName);
      CheckResult(EraseFile(CurrentDirectory, LastWipeName));
    }
  }
  GeneratorSeed = saved;
}

void ReplaceSource() {
  // The result's data is on disk (FlushResult); its entry must be too
  // before the source file is destroyed.
  CheckResult(FlushDirectory(CurrentDirectory));
  if (!StillNamed(SourceFile)) StopNameTaken(ShownSourceName());
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  const std::string sourceEntry = SourceFile.Name;
  WipeSource();
  // Only the attributes pass from the source file to the result, given
  // through its handle while it is still the temporary file; a failure to
  // set them is not reported.
  SetOpenFileAttributes(TempFile.Handle, SavedAttributes);
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  CheckResult(RenameFile(CurrentDirectory, TempFile.Name, SourceDirectory, sourceEntry));
  TempFile.Directory = SourceDirectory;
  TempFile.Name = sourceEntry;
  CheckResult(FlushDirectory(SourceDirectory));
  // A source file in another directory: the current one lost the wipe's and
  // the temporary file's entries.
  CheckResult(FlushDirectory(CurrentDirectory));
}

void AbortRun() {
  // Someone else's entry put in the temporary name's place is left alone.
  if (TempFile.Handle >= 0 && StillNamed(TempFile)) CheckResult(EraseFile(TempFile.Directory, TempFile.Name));
  CloseWorkFile(TempFile);
  NormalCursor();
  EndProgram(0);
}
