#include "files/work_files.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cipher/shared_generator.h"
#include "front/console.h"
#include "platform/process.h"

WorkFile SourceLock;
WorkFile SourceFile;
WorkFile TempFile;
int CurrentDirectory = -1;
int SourceDirectory = -1;
std::string TempName;
DiskSteps Disk;

namespace {

ExitHandler EndOfRunLink = nullptr;

/// The run the end of the run puts back or reports on, as InstallEndOfRun
/// was given it; an exit handler takes no arguments.
const RunState* EndingRun = nullptr;

/// The wipe renames the file twice in the current directory: the first name
/// moves it out of the source file's directory, the second is the name under
/// which it is overwritten and erased.
const std::string FirstWipeName = "~~~~~~~~.~~~";
const std::string LastWipeName = "~";

constexpr size_t FillerSize = 1024;
using Filler = std::array<uint8_t, FillerSize>;

/// The permission bits of a file no one but its owner may read or change.
constexpr uint32_t OwnerOnlyMode = 0600;

/// The owner's own permission bits.
constexpr uint32_t OwnerBits = 0700;

/// Appends `count` letters "a".."y" drawn from the shared generator.
void AppendLetters(std::string& name, int count) {
  for (int k = 0; k < count; ++k) name += static_cast<char>('a' + RandomBelow(25));
}

/// The name the user gave, as shown to them.
std::string ShownSourceName(const RunState& run) { return std::string(TextView(run.SourceName)); }

/// Ends the run with runtime error 5 after `reason`, shown on its own line.
[[noreturn]] void StopWithAccessDenied(const std::string& reason) {
  PrintLine(reason);
  RaiseRunError(FileAccessDeniedError);
}

/// Locks `file` of `run`; another run's lock on it ends this run.
void LockWorkFile(const WorkFile& file, const RunState& run) {
  const int error = LockFile(file.Handle);
  if (error == FileInUseError) StopWithAccessDenied(ShownSourceName(run) + " is in use by another run");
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
/// result is kept, and the line after the report says where.
[[noreturn]] void StopNameTaken(const std::string& name) {
  PrintLine(name + " no longer names the file this run opened");
  Disk.KeptName = KeepResult();
  Disk.ResultKept = true;
  RaiseRunError(FileAccessDeniedError);
}

/// Covers the whole file, from its start, with the filler over and over, the
/// last piece cut short; a file of length 0 gets one write of 0 bytes. The
/// filler goes out repeated in writes of up to 1 MiB: the bytes on disk are
/// those of one write per filler, in a thousandth of the system calls. A
/// failure stops the overwrite and is kept in `pending`.
void Overwrite(WorkFile& file, const Filler& filler, PendingError& pending) {
  constexpr size_t WriteSize = size_t{1} << 20;
  // One filler more than a write, so a write can start at any byte of the
  // pattern (after a short count).
  std::vector<uint8_t> repeated(WriteSize + FillerSize);
  for (size_t at = 0; at < repeated.size(); at += FillerSize) std::copy(filler.begin(), filler.end(), &repeated[at]);
  int64_t length = 0;
  KeepFirstError(pending, FileSize(file.Handle, length));
  int64_t written = 0;
  Writeback writeback;
  while (pending.Number == 0) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(length - written, int64_t{WriteSize}));
    size_t taken = 0;
    KeepFirstError(pending, WriteFile(file.Handle, repeated.data() + written % int64_t{FillerSize}, piece, taken));
    // Overwriting in place should need no new space, so a short count is no
    // error; but a write that takes nothing at all (a copy-on-write file
    // system without room) would never finish.
    if (taken == 0 && piece > 0) KeepFirstError(pending, DiskWriteError);
    written += static_cast<int64_t>(taken);
    CountWritten(file, writeback, taken);
    if (written >= length) break;
  }
}

/// Overwrites the whole file with random filler, then cuts it to length 0.
/// A failure is kept in `pending`, and the file is still cut.
void DestroyContents(WorkFile& file, PendingError& pending) {
  Filler filler;
  for (uint8_t& byte : filler) byte = static_cast<uint8_t>(RandomBelow(256));
  Disk.OriginalKeptAs = nullptr;
  KeepFirstError(pending, SeekFile(file.Handle, 0));
  if (pending.Number == 0) Overwrite(file, filler, pending);
  // Without this the truncate could overtake the overwrite, which would
  // then never reach the disk.
  KeepFirstError(pending, FlushFile(file.Handle));
  Disk.OriginalOverwritten = pending.Number == 0;
  const int seek = SeekFile(file.Handle, 0);
  KeepFirstError(pending, seek);
  if (seek == 0) KeepFirstError(pending, TruncateFile(file.Handle));
}

/// The wipe's first step: the source leaves its name, renamed to `keptAs`
/// in the current directory, or erased when it has further names (nullptr).
/// The mark comes first: from the moment the source may have left its name,
/// the result must stay.
void MoveSourceAway(int directory, const std::string& name, const std::string* keptAs) {
  Disk.OriginalKeptAs = keptAs;
  Disk.SourceAway = true;
  const int error = keptAs != nullptr ? RenameFile(directory, name, CurrentDirectory, *keptAs)
                                      : EraseFile(directory, name);
  if (error == 0) return;
  Disk.SourceAway = false;
  Disk.OriginalKeptAs = nullptr;
  CheckResult(error);
}

/// Whether the name of `file` names the file whose identity is `open`.
bool NamesFile(const WorkFile& file, const FileIdentity& open) {
  FileIdentity named;
  return GetEntryIdentity(file.Directory, file.Name, named) == 0 && named == open;
}

/// Whether the name of `file` still names the file open on it, with no
/// failure reported: for the end of the run.
bool StillOwnName(const WorkFile& file) {
  FileIdentity open;
  return file.Handle >= 0 && GetOpenFileIdentity(file.Handle, open) == 0 && NamesFile(file, open);
}

/// The handle the source file is open on for its attributes, -1 for none.
int SourceHandle() { return SourceFile.Handle >= 0 ? SourceFile.Handle : SourceLock.Handle; }

/// An abandoned run: the temporary file goes (while its name is its own,
/// unless a result was kept), the source gets its attributes back. Failures
/// are not reported: the run is ending already.
void PutEverythingBack() {
  if (Disk.TempMade && !Disk.ResultKept && StillOwnName(TempFile)) EraseFile(TempFile.Directory, TempFile.Name);
  Disk.TempMade = false;
  if (Disk.AttributesCleared && SourceHandle() >= 0) SetOpenFileAttributes(SourceHandle(), EndingRun->SavedAttributes);
  Disk.AttributesCleared = false;
}

/// The source's saved attributes back, once the open that needed them
/// cleared has been made. A failure is not reported: the end of the run
/// tries again.
void GiveSourceAttributesBack(const RunState& run) {
  if (!Disk.AttributesCleared || SourceLock.Handle < 0) return;
  if (SetOpenFileAttributes(SourceLock.Handle, run.SavedAttributes) == 0) Disk.AttributesCleared = false;
}

/// A signal that ends the process at once: before the source has left its
/// name the run is abandoned, and its files are put back as on every other
/// such end. Only async-signal-safe calls: identities, an erase and the
/// attributes, all through handles already open.
void EndOnFatalSignal() {
  if (!Disk.SourceAway && !Disk.ResultInPlace) PutEverythingBack();
}

/// The line after the report when the data is not simply under the file's
/// own name: which file holds the result, what became of the original.
void TellWhereTheDataIs() {
  std::string line = "Result kept as ";
  if (Disk.ResultKept) {
    line += Disk.KeptName;
  } else {
    line += Disk.ResultInPlace ? EndingRun->SourcePath : TempName;
  }
  if (!Disk.SourceAway) {
    // Another file took a name of the run's before the wipe: the line above
    // the report says which.
  } else if (Disk.OriginalKeptAs != nullptr) {
    line += "; original kept as " + *Disk.OriginalKeptAs;
  } else if (!Disk.OriginalErased) {
    line += (Disk.OriginalOverwritten ? "; original overwritten but left as " : "; original partly wiped as ") +
            LastWipeName;
  } else if (Disk.OriginalOverwritten) {
    line += "; original wiped";
  } else {
    line += "; original erased without a full overwrite";
  }
  PrintLine(line);
}

/// OpenRunDirectories, with its failure given back instead of ending the run.
int TryOpenRunDirectories(const RunState& run) {
  if (CurrentDirectory < 0) {
    if (const int error = OpenDirectory(".", CurrentDirectory)) return error;
  }
  if (SourceDirectory >= 0) return 0;
  std::string directory, entry;
  SplitEntryName(run.SourcePath, directory, entry);
  if (const int error = OpenDirectory(directory, SourceDirectory)) return error;
  SourceLock = SourceFile = WorkFile{-1, SourceDirectory, entry};
  return 0;
}

}  // namespace

void InstallEndOfRun(const RunState& run) {
  EndingRun = &run;
  Disk = DiskSteps{};
  AddExitHandler(EndOfRunExit, EndOfRunLink);
  SetFatalSignalHandler(EndOnFatalSignal);
}

void EndOfRunExit() {
  HandOn(EndOfRunLink);
  if (Disk.ResultInPlace && ExitStatus == 0) return;  // the file was processed
  if (!Disk.SourceAway) PutEverythingBack();
  // The original, untouched under a wipe name, gets its attributes back; in
  // the current directory only its owner's bits, as no one else could read
  // it there during the wipe.
  if (Disk.SourceAway && Disk.OriginalKeptAs != nullptr && SourceHandle() >= 0) {
    FileAttributes ownerOnly = EndingRun->SavedAttributes;
    ownerOnly.Mode &= OwnerBits;
    SetOpenFileAttributes(SourceHandle(), ownerOnly);
  }
  // A break request may have cut into anything; the console is not safe then.
  if ((Disk.SourceAway || Disk.ResultKept) && ExitStatus != BreakStatus) TellWhereTheDataIs();
}

void RefuseDoomedRun(const RunState& run) {
  OpenRunDirectories(run);
  bool same = true;
  CheckResult(OnOneFileSystem(SourceDirectory, CurrentDirectory, same));
  if (!same) RaiseRunError(NotSameDeviceError);
  // The result is made in the current directory and the source leaves its
  // own: both must take changes, or the run would fail only after its pass.
  for (const auto& [directory, shown] : {std::pair{CurrentDirectory, "The current directory"},
                                         std::pair{SourceDirectory, "The file's directory"}}) {
    const int error = MayChangeEntries(directory);
    if (error == FileAccessDeniedError) StopWithAccessDenied(std::string(shown) + " may not be written");
    CheckResult(error);
  }
  // The wipe makes the source owner-only before it destroys it, and leaves
  // alone a file it may not change: another user's file (also in a sticky
  // directory, where only its owner may move it) would fail after the pass.
  if (SourceLock.Handle >= 0) {
    const int error = MayChangeAttributes(SourceLock.Handle);
    if (error == FileAccessDeniedError) StopWithAccessDenied("The file belongs to another user");
    CheckResult(error);
  }
  FileIdentity source;
  if (SourceLock.Handle < 0 || GetOpenFileIdentity(SourceLock.Handle, source) != 0) source = {};
  for (const std::string* name : {&FirstWipeName, &LastWipeName}) {
    FileIdentity found;
    const int error = GetEntryIdentity(CurrentDirectory, *name, found);
    if (error == FileNotFoundError) continue;
    CheckResult(error);
    // A source named "~" itself is no obstacle: it leaves that name first.
    if (!(found == source)) StopWithAccessDenied(*name + " already exists in the current directory");
  }
}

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

void OpenRunDirectories(const RunState& run) { CheckResult(TryOpenRunDirectories(run)); }

bool LockSource(const RunState& run) {
  if (TryOpenRunDirectories(run) != 0) return false;
  if (OpenFileToRead(SourceDirectory, SourceLock.Name, SourceLock.Handle) != 0) {
    SourceLock.Handle = -1;
    return false;
  }
  LockWorkFile(SourceLock, run);
  return true;
}

void ClearSourceAttributes() {
  Disk.AttributesCleared = true;
  SetOpenFileAttributes(SourceLock.Handle, FileAttributes{ArchiveAttribute});
}

void OpenWorkFiles(const RunState& run) {
  if (SourceLock.Handle < 0) LockSource(run);
  OpenWorkFile(SourceFile, SourceDirectory, SourceLock.Name);
  if (SourceLock.Handle < 0) {
    // Readable only now: this handle takes the lock.
    LockWorkFile(SourceFile, run);
  } else if (!SameFile(SourceFile, SourceLock)) {
    StopWithAccessDenied(ShownSourceName(run) + " no longer names the file this run opened");
  }
  // The handle may write now, whatever the file's mode: a read-only file is
  // read-only again for the rest of the run, so that no end, not even a
  // kill, leaves it writable.
  GiveSourceAttributesBack(run);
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
  Disk.TempMade = true;
  LockWorkFile(TempFile, run);
}

bool StillNamed(const WorkFile& file) {
  FileIdentity open;
  CheckResult(GetOpenFileIdentity(file.Handle, open));
  return NamesFile(file, open);
}

namespace {

/// The erased original's handles closed, a failure kept in `pending`. Its
/// blocks stay taken while a handle is open on it, and on a full
/// copy-on-write file system the final rename needs room that only they give
/// back. No other run can reach it now: it has no name left.
void CloseErasedSource(PendingError& pending) {
  for (WorkFile* file : {&SourceFile, &SourceLock}) {
    if (file->Handle < 0) continue;
    KeepFirstError(pending, CloseFile(file->Handle));
    file->Handle = -1;
  }
}

}  // namespace

PendingError WipeSource() {
  const uint32_t saved = GeneratorSeed;
  PendingError pending;
  FileAttributes found;
  CheckResult(GetOpenFileAttributes(SourceFile.Handle, found));
  if (found.Links > 1) {
    // Its contents are still the user's under its other names; only this
    // name goes, and only if the file is ours to change.
    if (SetOpenFileAttributes(SourceFile.Handle, found) == 0) {
      MoveSourceAway(SourceFile.Directory, SourceFile.Name, nullptr);
      Disk.OriginalErased = true;
    }
  } else {
    // Owner-only before it leaves its directory: in the current directory
    // no one else may read it, whoever may list that directory. A file whose
    // attributes may not be changed is not ours to destroy; the rename that
    // follows in ReplaceSource then fails with the file intact.
    FileAttributes ownerOnly = found;
    ownerOnly.Mode = OwnerOnlyMode;
    Disk.AttributesCleared = true;
    if (SetOpenFileAttributes(SourceFile.Handle, ownerOnly) == 0) {
      MoveSourceAway(SourceFile.Directory, SourceFile.Name, &FirstWipeName);
      SourceFile.Directory = CurrentDirectory;
      SourceFile.Name = FirstWipeName;
      if (!StillNamed(SourceFile)) StopNameTaken(FirstWipeName);
      CheckResult(RenameFile(CurrentDirectory, FirstWipeName, CurrentDirectory, LastWipeName));
      SourceFile.Name = LastWipeName;
      Disk.OriginalKeptAs = &LastWipeName;
      DestroyContents(SourceFile, pending);
      // Someone else's entry put in the wipe name's place is left alone; the
      // run's own file no longer has a name there.
      if (!StillNamed(SourceFile)) {
        Disk.OriginalErased = true;
        StopNameTaken(LastWipeName);
      }
      const int erased = EraseFile(CurrentDirectory, LastWipeName);
      KeepFirstError(pending, erased);
      Disk.OriginalErased = erased == 0;
      if (Disk.OriginalErased) CloseErasedSource(pending);
    }
  }
  GeneratorSeed = saved;
  return pending;
}

void ReplaceSource(const RunState& run) {
  // The result's data is on disk (FlushResult); its entry must be too
  // before the source file is destroyed.
  CheckResult(FlushDirectory(CurrentDirectory));
  if (!StillNamed(SourceFile)) StopNameTaken(ShownSourceName(run));
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  const std::string sourceEntry = SourceFile.Name;
  const PendingError wipeFailure = WipeSource();
  // Only the attributes pass from the source file to the result, always
  // through its handle, and a failure to set them is not reported. Its owner
  // and group come while it is still the temporary file; its permission bits
  // stay owner-only until it has left the current directory, which others
  // may read (the system's directory for temporary files) while the file's
  // own directory is private.
  FileAttributes ownerOnly = run.SavedAttributes;
  ownerOnly.Mode = OwnerOnlyMode;
  SetOpenFileAttributes(TempFile.Handle, ownerOnly);
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  CheckResult(RenameFile(CurrentDirectory, TempFile.Name, SourceDirectory, sourceEntry));
  Disk.ResultInPlace = true;
  Disk.TempMade = false;
  Disk.AttributesCleared = false;
  TempFile.Directory = SourceDirectory;
  TempFile.Name = sourceEntry;
  SetOpenFileAttributes(TempFile.Handle, run.SavedAttributes);
  CheckResult(FlushDirectory(SourceDirectory));
  // The current directory lost the wipe's and the temporary file's entries
  // (for a file that lies there, this flush finds nothing more to write).
  CheckResult(FlushDirectory(CurrentDirectory));
  // The result has the file's name: now the wipe's failure can be told.
  if (wipeFailure.Number != 0) RaiseRunErrorAt(wipeFailure.Number, wipeFailure.Place);
}

void AbortRun() {
  // Someone else's entry put in the temporary name's place is left alone.
  if (TempFile.Handle >= 0 && StillNamed(TempFile)) CheckResult(EraseFile(TempFile.Directory, TempFile.Name));
  Disk.TempMade = false;
  CloseWorkFile(TempFile);
  NormalCursor();
  EndProgram(QuitStatus);
}
