#include "files/work_files.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cipher/shared_generator.h"
#include "front/console.h"
#include "platform/clock.h"
#include "platform/process.h"

WorkFile SourceLock;
WorkFile SourceFile;
WorkFile TempFile;
int CurrentDirectory = -1;
int SourceDirectory = -1;
std::string TempName;
FileStamp SourceStamp;
int LockPatience = UsualLockPatience;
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

/// The permission bits of the file's group class.
constexpr uint32_t GroupClassBits = 070;

/// What of the source's access rules the result got, as OpenWorkFiles found.
AccessCarry Carried;

/// The handle that holds the current directory's lock, -1 for none.
int DirectoryLock = -1;

/// Whether the run has said it waits for the current directory: it says so
/// once, though it may wait twice.
bool SaidWaitingForDirectory = false;

/// Milliseconds between two tries of a lock another process holds.
constexpr int LockRetryStep = 100;

/// Appends `count` letters "a".."y" drawn from the shared generator.
void AppendLetters(std::string& name, int count) {
  for (int k = 0; k < count; ++k) name += static_cast<char>('a' + RandomBelow(25));
}

/// The name the user gave, as shown to them.
std::string ShownSourceName(const RunState& run) { return std::string(TextView(run.SourceName)); }

/// A line of output around a name from outside (a file's, an attribute's):
/// the name is shown as PrintName shows it, so it can neither break the
/// line nor forge another.
struct NamedLine {
  std::string_view Before;
  std::string_view Name;
  std::string_view After;
};

void PrintNamedLine(const NamedLine& line) {
  Print(line.Before);
  PrintName(line.Name);
  PrintLine(line.After);
}

/// Ends the run with runtime error 5 after `reason`, shown on its own line.
[[noreturn]] void StopWithAccessDenied(const NamedLine& reason) {
  PrintNamedLine(reason);
  RaiseRunError(FileAccessDeniedError);
}

/// Takes the lock of the file (or, with `directory`, of the directory) open
/// on `handle`; a directory's lock is held by `held`. While another process
/// holds it, the run waits for it, at most LockPatience, and shows `waiting`
/// unless `said` tells it did already; then it ends after `refusal`.
void TakeLockPatiently(int handle, bool directory, int& held, bool& said, const NamedLine& waiting,
                       const NamedLine& refusal) {
  for (int waited = 0;; waited += LockRetryStep) {
    const int error = directory ? LockDirectory(handle, held) : LockFile(handle);
    if (error != FileInUseError) {
      CheckResult(error);
      return;
    }
    if (waited >= LockPatience) StopWithAccessDenied(refusal);
    if (!said) PrintNamedLine(waiting);
    said = true;
    PauseFor(LockRetryStep);
  }
}

/// Locks the current directory, for as long as the run looks at or uses the
/// wipe's names in it, which every run in it shares.
void LockCurrentDirectory() {
  if (DirectoryLock >= 0) return;
  TakeLockPatiently(CurrentDirectory, true, DirectoryLock, SaidWaitingForDirectory,
                    {"Waiting for another run in this directory", "", ""},
                    {"The current directory is in use by another process", "", ""});
}

/// Lets the current directory go for other runs.
void UnlockCurrentDirectory() {
  if (DirectoryLock < 0) return;
  CheckResult(CloseFile(DirectoryLock));
  DirectoryLock = -1;
}

/// Copies the whole result into a new file `name` of the current directory:
/// for a result that lost every name of its own.
int CopyResultTo(const std::string& name) {
  WorkFile copy;
  const int error = CreateNewFile(CurrentDirectory, name, copy.Handle);
  if (error != 0) return error;
  // Owner-only, whatever default list the current directory has, as the
  // temporary file is.
  CheckResult(MakeOwnerOnly(copy.Handle));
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
  PrintNamedLine({"", name, " no longer names the file this run opened"});
  Disk.KeptName = KeepResult();
  Disk.ResultKept = true;
  RaiseRunError(FileAccessDeniedError);
}

/// Covers the whole file, from its start, with the filler over and over, the
/// last piece cut short; a file of length 0 gets one write of 0 bytes. The
/// filler goes out repeated in writes of up to 1 MiB: the bytes on disk are
/// those of one write per filler, in a thousandth of the system calls. A
/// failure stops the overwrite and is kept in `pending`; a break request
/// that waits stops it too, as the result is safe on disk. Whether the whole
/// file was covered.
bool Overwrite(WorkFile& file, const Filler& filler, PendingError& pending) {
  constexpr size_t WriteSize = size_t{1} << 20;
  // One filler more than a write, so a write can start at any byte of the
  // pattern (after a short count).
  std::vector<uint8_t> repeated(WriteSize + FillerSize);
  for (size_t at = 0; at < repeated.size(); at += FillerSize) std::copy(filler.begin(), filler.end(), &repeated[at]);
  int64_t length = 0;
  KeepFirstError(pending, FileSize(file.Handle, length));
  int64_t written = 0;
  Writeback writeback;
  while (pending.Number == 0 && !BreakRequestWaiting()) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(length - written, int64_t{WriteSize}));
    size_t taken = 0;
    KeepFirstError(pending, WriteFile(file.Handle, repeated.data() + written % int64_t{FillerSize}, piece, taken));
    // Overwriting in place should need no new space, so a short count is no
    // error; but a write that takes nothing at all (a copy-on-write file
    // system without room) would never finish.
    if (taken == 0 && piece > 0) KeepFirstError(pending, DiskWriteError);
    written += static_cast<int64_t>(taken);
    CountWritten(file, writeback, taken);
    if (written >= length) return true;
  }
  return false;
}

/// Overwrites the whole file with random filler, then cuts it to length 0.
/// A failure is kept in `pending`, and the file is still cut.
void DestroyContents(WorkFile& file, PendingError& pending) {
  Filler filler;
  for (uint8_t& byte : filler) byte = static_cast<uint8_t>(RandomBelow(256));
  Disk.OriginalKeptAs = nullptr;
  KeepFirstError(pending, SeekFile(file.Handle, 0));
  const bool whole = pending.Number == 0 && Overwrite(file, filler, pending);
  // Without this the truncate could overtake the overwrite, which would
  // then never reach the disk.
  KeepFirstError(pending, FlushFile(file.Handle));
  Disk.OriginalOverwritten = whole && pending.Number == 0;
  const int seek = SeekFile(file.Handle, 0);
  KeepFirstError(pending, seek);
  if (seek == 0) KeepFirstError(pending, TruncateFile(file.Handle));
}

/// The wipe's first step: the source leaves its name, renamed to `keptAs`
/// in the current directory, or erased when it has further names (nullptr).
/// The mark comes first: from the moment the source may have left its name,
/// the result must stay.
void MoveSourceAway(int directory, const std::string& name, const std::string* keptAs) {
  // From here until the replacement is complete a break request waits: the
  // file's name must not be left empty.
  DeferBreakRequests();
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

/// Whether two open files are the same file.
bool SameFile(const WorkFile& one, const WorkFile& other) {
  FileIdentity first, second;
  CheckResult(GetOpenFileIdentity(one.Handle, first));
  CheckResult(GetOpenFileIdentity(other.Handle, second));
  return first == second;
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
  const std::string& kept = Disk.ResultKept ? Disk.KeptName : Disk.ResultInPlace ? EndingRun->SourcePath : TempName;
  std::string line;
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
  PrintNamedLine({"Result kept as ", kept, line});
}

/// Refuses an entry named like one of the wipe's names in the current
/// directory, which the wipe would meet after the whole pass.
void RefuseWipeNamesTaken() {
  FileIdentity source;
  CheckResult(GetOpenFileIdentity(SourceLock.Handle, source));
  for (const std::string* name : {&FirstWipeName, &LastWipeName}) {
    FileIdentity found;
    const int error = GetEntryIdentity(CurrentDirectory, *name, found);
    if (error == FileNotFoundError) continue;
    CheckResult(error);
    // A source named "~" itself is no obstacle: it leaves that name first.
    if (!(found == source)) StopWithAccessDenied({"", *name, " already exists in the current directory"});
  }
}

/// Gives the new temporary file the source's group, access list and
/// extended attributes, before any work: a loss that could let others read
/// the result ends the run; what else is lost is named in one line.
void CarryAccessRulesBeforeWork(const RunState& run) {
  CheckResult(CarryAccessRules(SourceLock.Handle, TempFile.Handle, run.SavedAttributes.Group, Carried));
  if (Carried.Widens) {
    StopWithAccessDenied({"The result could not keep what keeps others from reading ", ShownSourceName(run), ""});
  }
  if (!Carried.Dropped.empty()) PrintNamedLine({"Not carried over to the result: ", Carried.Dropped, ""});
}

/// Stops the run, the source left as it is, when its stamp is no longer the
/// one it had at start-up: another program wrote, cut or appended to it, and
/// the result holds only what the pass read. `contentsOnly` looks at its
/// size and time of writing alone, once the run's own changes of its mode
/// and name have moved its change time.
void RefuseChangedSource(const RunState& run, bool contentsOnly) {
  FileStamp now;
  CheckResult(GetOpenFileStamp(SourceLock.Handle, now));
  const bool changed = contentsOnly ? now.Size != SourceStamp.Size || now.Modified != SourceStamp.Modified
                                    : !(now == SourceStamp);
  if (!changed) return;
  PrintNamedLine({"", ShownSourceName(run), " changed while it was being processed"});
  RaiseRunError(SourceChangedError);
}

/// The result's owner and group, its access rules again and its permission
/// bits owner-only, through its handle while it is the temporary file: once
/// its contents are complete, as writing a file drops its capabilities. A
/// failure is not reported.
void GiveResultItsRules(const RunState& run) {
  FileAttributes ownerOnly = run.SavedAttributes;
  ownerOnly.Mode = OwnerOnlyMode;
  SetOpenFileAttributes(TempFile.Handle, ownerOnly);
  AccessCarry again;
  CarryAccessRules(SourceLock.Handle, TempFile.Handle, run.SavedAttributes.Group, again);
}

/// The permission bits the result gets once it has the file's name: the
/// source's, with no more for the group class than was carried.
FileAttributes FinalAttributes(const RunState& run) {
  FileAttributes final = run.SavedAttributes;
  final.Mode &= ~(GroupClassBits & ~Carried.GroupBits);
  return final;
}

}  // namespace

void ResetWorkFiles() {
  for (WorkFile* file : {&SourceLock, &SourceFile, &TempFile}) {
    if (file->Handle >= 0) CloseFile(file->Handle);
    *file = WorkFile{};
  }
  for (int* handle : {&CurrentDirectory, &SourceDirectory, &DirectoryLock}) {
    if (*handle >= 0) CloseFile(*handle);
    *handle = -1;
  }
  TempName.clear();
  SourceStamp = FileStamp{};
  Carried = AccessCarry{};
  SaidWaitingForDirectory = false;
  Disk = DiskSteps{};
}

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

void RefuseDoomedRun() {
  bool same = true;
  CheckResult(OnOneFileSystem(SourceDirectory, CurrentDirectory, same));
  if (!same) RaiseRunError(NotSameDeviceError);
  // The result is made in the current directory and the source leaves its
  // own: both must take changes, or the run would fail only after its pass.
  for (const auto& [directory, shown] : {std::pair{CurrentDirectory, "The current directory"},
                                         std::pair{SourceDirectory, "The file's directory"}}) {
    const int error = MayChangeEntries(directory);
    if (error == FileAccessDeniedError) StopWithAccessDenied({shown, "", " may not be written"});
    CheckResult(error);
  }
  // The wipe makes the source owner-only before it destroys it, and leaves
  // alone a file it may not change: another user's file (also in a sticky
  // directory, where only its owner may move it) would fail after the pass.
  const int error = MayChangeAttributes(SourceLock.Handle);
  if (error == FileAccessDeniedError) StopWithAccessDenied({"The file belongs to another user", "", ""});
  CheckResult(error);
  // Another run's wipe uses the names for a moment: it is waited for.
  LockCurrentDirectory();
  RefuseWipeNamesTaken();
  UnlockCurrentDirectory();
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

bool OpenSource(RunState& run, const std::string& typed) {
  CheckResult(OpenDirectory(".", CurrentDirectory));
  TypedFile found;
  const int error = OpenTypedFile(typed, found);
  if (error == FileNotFoundError || error == PathNotFoundError) return false;
  if (error == FileAccessDeniedError) StopWithAccessDenied({"", ShownSourceName(run), " may not be read"});
  CheckResult(error);
  SourceDirectory = found.Directory;
  SourceLock = WorkFile{found.Handle, found.Directory, found.Entry};
  SourceFile = WorkFile{-1, found.Directory, found.Entry};
  run.SourcePath = found.Path;
  int unused = -1;
  bool said = false;
  TakeLockPatiently(SourceLock.Handle, false, unused, said, {"Waiting for another run on ", ShownSourceName(run), ""},
                    {"", ShownSourceName(run), " is in use by another process"});
  // Everything the run keeps of the file comes from the handle it locked.
  CheckResult(GetOpenFileAttributes(SourceLock.Handle, run.SavedAttributes));
  CheckResult(GetOpenFileStamp(SourceLock.Handle, SourceStamp));
  return true;
}

void OpenWorkFiles(const RunState& run) {
  // Only reading, until the wipe: the file's own permissions never change
  // before the result is complete.
  if (SourceFile.Handle >= 0) CloseWorkFile(SourceFile);
  CheckResult(ReopenFileToRead(SourceLock.Handle, SourceFile.Handle));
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
  CheckResult(LockFile(TempFile.Handle));
  CheckResult(MakeOwnerOnly(TempFile.Handle));
  CarryAccessRulesBeforeWork(run);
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

PendingError WipeSource(const RunState& run) {
  const uint32_t saved = GeneratorSeed;
  PendingError pending;
  FileAttributes found;
  CheckResult(GetOpenFileAttributes(SourceLock.Handle, found));
  if (found.Links > 1) {
    // Its contents are still the user's under its other names; only this
    // name goes, and only if the file is ours to change.
    if (SetOpenFileAttributes(SourceLock.Handle, found) == 0) {
      MoveSourceAway(SourceFile.Directory, SourceFile.Name, nullptr);
      Disk.OriginalErased = true;
    }
  } else {
    // Owner-only before it leaves its directory: in the current directory
    // no one else may read it, whoever may list that directory. A file whose
    // attributes may not be changed is not ours to destroy; the rename that
    // follows in ReplaceSource then fails with the file intact.
    FileAttributes ownerOnly = found;
    ownerOnly.Word = ArchiveAttribute;
    ownerOnly.Mode = OwnerOnlyMode;
    Disk.AttributesCleared = true;
    if (SetOpenFileAttributes(SourceLock.Handle, ownerOnly) == 0) {
      MoveSourceAway(SourceFile.Directory, SourceFile.Name, &FirstWipeName);
      SourceFile.Directory = CurrentDirectory;
      SourceFile.Name = FirstWipeName;
      if (!StillNamed(SourceFile)) StopNameTaken(FirstWipeName);
      CheckResult(RenameFile(CurrentDirectory, FirstWipeName, CurrentDirectory, LastWipeName));
      SourceFile.Name = LastWipeName;
      Disk.OriginalKeptAs = &LastWipeName;
      // The original's new names (and its owner-only mode) must be on disk
      // before its blocks are overwritten: else a power cut could bring it
      // back under its own name with the filler in it.
      CheckResult(FlushDirectory(SourceDirectory));
      CheckResult(FlushDirectory(CurrentDirectory));
      // Writable only now that no one else may open it: a write that another
      // program made meanwhile, through a handle it held, keeps it whole. It
      // is opened in the current directory, and must be the run's file.
      RefuseChangedSource(run, true);
      OpenWorkFile(SourceFile, CurrentDirectory, LastWipeName);
      if (!SameFile(SourceFile, SourceLock)) StopNameTaken(LastWipeName);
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
  // The wipe's names are this run's alone until the replacement is done.
  LockCurrentDirectory();
  RefuseWipeNamesTaken();
  if (!StillNamed(SourceFile)) StopNameTaken(ShownSourceName(run));
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  RefuseChangedSource(run, false);
  // Only the attributes and access rules pass from the source file to the
  // result, always through its handle, and a failure to set them is not
  // reported. Its owner and group come while it is still the temporary
  // file; its permission bits stay owner-only until it has left the current
  // directory, which others may read (the system's directory for temporary
  // files) while the file's own directory is private.
  GiveResultItsRules(run);
  const std::string sourceEntry = SourceFile.Name;
  const PendingError wipeFailure = WipeSource(run);
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  CheckResult(RenameFile(CurrentDirectory, TempFile.Name, SourceDirectory, sourceEntry));
  Disk.ResultInPlace = true;
  Disk.TempMade = false;
  Disk.AttributesCleared = false;
  TempFile.Directory = SourceDirectory;
  TempFile.Name = sourceEntry;
  SetOpenFileAttributes(TempFile.Handle, FinalAttributes(run));
  CheckResult(FlushDirectory(SourceDirectory));
  // The current directory lost the wipe's and the temporary file's entries
  // (for a file that lies there, this flush finds nothing more to write).
  CheckResult(FlushDirectory(CurrentDirectory));
  UnlockCurrentDirectory();
  // The result has the file's name: now the wipe's failure can be told, and
  // a break request that waited ends the run.
  if (wipeFailure.Number != 0) RaiseRunErrorAt(wipeFailure.Number, wipeFailure.Place);
  PassBreakRequests();
}

void AbortRun() {
  // Someone else's entry put in the temporary name's place is left alone.
  if (TempFile.Handle >= 0 && StillNamed(TempFile)) CheckResult(EraseFile(TempFile.Directory, TempFile.Name));
  Disk.TempMade = false;
  CloseWorkFile(TempFile);
  NormalCursor();
  EndProgram(QuitStatus);
}
