// The wipe of the source file and its replacement by the result: through
// the run's handles, with every name checked before it is used, and the
// source left whole whenever the run stops before the result has its name.

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "cipher/shared_generator.h"
#include "files/work_files.h"
#include "files/work_files_shared.h"
#include "front/console.h"
#include "platform/process.h"

namespace {

constexpr size_t FillerSize = 1024;
using Filler = std::array<uint8_t, FillerSize>;

/// The permission bits of the file's group class.
constexpr uint32_t GroupClassBits = 070;

/// What a name's line says of the run's file that lost it to another.
constexpr std::string_view NoLongerNamesIt = " no longer names the file this run opened";

/// What a name's line says of a name the run was about to give its file.
constexpr std::string_view TakenByAnother = " was taken by another program";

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
/// or, when it has no name left to link to, holding a copy; a fresh name
/// found taken is followed at once by the next, TempNameTries in all. The
/// run ends from here on, so a break request waits for that end: a copy is
/// never left half made, nor a fresh name the end does not know.
std::string KeepResult() {
  if (StillNamed(TempFile)) return TempFile.Name;
  DeferBreakRequests();
  const std::string fresh = MakeUnderFreeName(MakeTempName(), [](const std::string& name) {
    const int error = LinkFile(TempFile.Handle, CurrentDirectory, name);
    return error != 0 && error != FileAccessDeniedError ? CopyResultTo(name) : error;
  });
  CheckResult(FlushDirectory(CurrentDirectory));
  return fresh;
}

/// Ends the run because `name` no longer names the run's file, or (`why`)
/// was taken before the run could give it its file; the complete result is
/// kept, and the line after the report says where.
[[noreturn]] void StopNameTaken(const std::string& name, std::string_view why = NoLongerNamesIt) {
  PrintNamedLine({"", name, why});
  Disk.KeptName = KeepResult();
  Disk.ResultKept = true;
  RaiseRunError(FileAccessDeniedError);
}

/// Whether the entry `name` of `directory` exists and is another file than
/// the source (the source itself may already have that name).
bool HeldByAnother(int directory, const std::string& name) {
  FileIdentity found, source;
  if (GetEntryIdentity(directory, name, found) != 0) return false;
  return SourceLock.Handle < 0 || (GetOpenFileIdentity(SourceLock.Handle, source) == 0 && !(found == source));
}

/// `error` of a rename to `name` of `directory`, unless it failed because
/// another program took that name meanwhile: then the run ends as
/// StopNameTaken ends it, the name shown as `shown`. The source itself still
/// under that name (a wipe that could not begin) is no other program's; an
/// erased source (its handles closed) has no name left.
int StopIfNameTaken(int error, int directory, const std::string& name, const std::string& shown) {
  if (error == FileAccessDeniedError && HeldByAnother(directory, name)) StopNameTaken(shown, TakenByAnother);
  return error;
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
  // The source is still under its own name: nothing to keep.
  if (keptAs != nullptr && error == FileAccessDeniedError && HeldByAnother(CurrentDirectory, *keptAs)) {
    StopWithAccessDenied({"", *keptAs, TakenByAnother});
  }
  CheckResult(error);
}

/// Whether two open files are the same file.
bool SameFile(const WorkFile& one, const WorkFile& other) {
  FileIdentity first, second;
  CheckResult(GetOpenFileIdentity(one.Handle, first));
  CheckResult(GetOpenFileIdentity(other.Handle, second));
  return first == second;
}

/// Whether the source's stamp is no longer the one the run keeps of it.
bool StampMoved() {
  FileStamp now;
  CheckResult(GetOpenFileStamp(SourceLock.Handle, now));
  return !(now == SourceStamp);
}

/// Whether the source is no longer as the run found it at start-up: a
/// writer came to it (where the system tells of writers), or its stamp moved
/// (another program wrote, cut or appended to it), and the result holds only
/// what the pass read. The stamp's change time is the one the run's own
/// changes of its mode and name left it (FollowOwnChange).
bool SourceChanged() {
  bool came = false;
  CheckResult(WriterCame(SourceLock.Handle, came));
  return came || StampMoved();
}

/// After the run's own changes of the source's mode and name, which move its
/// change time: the stamp takes the new change time, so that the last check
/// still compares all three. A change of its size or time of writing
/// meanwhile is left for that check to see.
void FollowOwnChange() {
  FileStamp now;
  CheckResult(GetOpenFileStamp(SourceLock.Handle, now));
  if (now.Size == SourceStamp.Size && now.Modified == SourceStamp.Modified) SourceStamp.Changed = now.Changed;
}

/// Ends the run because the source changed: it is left as the other program
/// made it, and the end of the run removes the temporary file.
[[noreturn]] void StopChangedSource(const RunState& run) {
  PrintNamedLine({"", ShownSourceName(run), " changed while it was being processed"});
  RaiseRunError(SourceChangedError);
}

/// The source, changed once the wipe had moved it to `~`, goes back under
/// its own name before the run stops, so that it is where it was, as the
/// other program made it; if that name was taken meanwhile, or the rename
/// fails, it stays as `~`, and the end of the run says so. Either way the result holds only what
/// the file was, so the end of the run removes it: no one may finish the
/// run by hand over the other program's change.
[[noreturn]] void PutChangedSourceBack(const RunState& run) {
  if (RenameFile(CurrentDirectory, LastWipeName, SourceDirectory, SourceLock.Name) == 0) {
    SourceFile.Directory = SourceDirectory;
    SourceFile.Name = SourceLock.Name;
    Disk.SourceAway = false;
    Disk.OriginalKeptAs = nullptr;
    FlushDirectory(SourceDirectory);
    FlushDirectory(CurrentDirectory);
  } else {
    if (NameTaken(SourceDirectory, SourceLock.Name)) PrintNamedLine({"", ShownSourceName(run), TakenByAnother});
    Disk.ChangedKeptAway = true;
  }
  StopChangedSource(run);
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
      // The mode on disk before the name moves: a file system that logs each
      // file apart from its directory keeps a rename without the mode, which
      // would leave the original readable by others in the current directory.
      // A handle that may not be flushed (Windows opens the source only to
      // read) is on a file system that writes attributes with its entries.
      FlushFile(SourceLock.Handle);
      MoveSourceAway(SourceFile.Directory, SourceFile.Name, &FirstWipeName);
      SourceFile.Directory = CurrentDirectory;
      SourceFile.Name = FirstWipeName;
      if (!StillNamed(SourceFile)) StopNameTaken(FirstWipeName);
      CheckResult(StopIfNameTaken(RenameFile(CurrentDirectory, FirstWipeName, CurrentDirectory, LastWipeName),
                                  CurrentDirectory, LastWipeName, LastWipeName));
      SourceFile.Name = LastWipeName;
      Disk.OriginalKeptAs = &LastWipeName;
      FollowOwnChange();
      // The original's new names (and its owner-only mode) must be on disk
      // before its blocks are overwritten: else a power cut could bring it
      // back under its own name with the filler in it.
      CheckResult(FlushDirectory(SourceDirectory));
      CheckResult(FlushDirectory(CurrentDirectory));
      // Writable only now that no one else may open it: a write that another
      // program made meanwhile keeps it whole. The watch for writers ends
      // first, as the run's own open for writing would count as one: a
      // writer who came until then is seen. It is opened in the current
      // directory, and must be the run's file.
      bool came = false;
      CheckResult(StopWatchingForWriters(SourceLock.Handle, came));
      if (came || StampMoved()) PutChangedSourceBack(run);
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
  if (SourceChanged()) StopChangedSource(run);
  // Only the attributes and access rules pass from the source file to the
  // result, always through its handle, and a failure to set them is not
  // reported. Its owner and group come while it is still the temporary
  // file; its permission bits stay owner-only until it has left the current
  // directory, which others may read (the system's directory for temporary
  // files) while the file's own directory is private.
  GiveResultItsRules(run);
  const PendingError wipeFailure = WipeSource(run);
  if (!StillNamed(TempFile)) StopNameTaken(TempFile.Name);
  // SourceLock keeps the entry the file was found under, whatever the wipe
  // named it since.
  CheckResult(StopIfNameTaken(RenameFile(CurrentDirectory, TempFile.Name, SourceDirectory, SourceLock.Name),
                              SourceDirectory, SourceLock.Name, ShownSourceName(run)));
  Disk.ResultInPlace = true;
  Disk.TempMade = false;
  Disk.AttributesCleared = false;
  TempFile.Directory = SourceDirectory;
  TempFile.Name = SourceLock.Name;
  // The names on disk before the permission bits open up: else the result
  // could come back under the temporary name with them. The current
  // directory first: it lost `~` before it lost the temporary file's entry,
  // and a file system that logs each directory apart could otherwise keep
  // the rename and bring `~` back beside the result (for a file that lies
  // there, the second flush finds nothing more to write).
  CheckResult(FlushDirectory(CurrentDirectory));
  CheckResult(FlushDirectory(SourceDirectory));
  SetOpenFileAttributes(TempFile.Handle, FinalAttributes(run));
  // And its permission bits, which only a flush of the file itself keeps
  // where each file is logged apart.
  CheckResult(FlushFile(TempFile.Handle));
  UnlockCurrentDirectory();
  // The result has the file's name: now the wipe's failure can be told, and
  // a break request that waited ends the run.
  if (wipeFailure.Number != 0) RaiseRunErrorAt(wipeFailure.Number, wipeFailure.Place);
  PassBreakRequests();
}
