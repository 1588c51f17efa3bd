#include "files/work_files.h"

#include <utility>

#include "cipher/shared_generator.h"
#include "files/work_files_shared.h"
#include "front/console.h"
#include "platform/clock.h"
#include "platform/process.h"

WorkFile SourceLock;
WorkFile SourceFile;
WorkFile TempFile;
int CurrentDirectory = -1;
int SourceDirectory = -1;
uint32_t TempNameState = 0;
FileStamp SourceStamp;
DiskSteps Disk;
AccessCarry Carried;

namespace {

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

/// A temporary name drawn from the shared generator as it stands; the state
/// it leaves is kept in TempNameState.
std::string DrawTempName() {
  std::string name;
  AppendLetters(name, 8);
  name += '.';
  AppendLetters(name, 3);
  TempNameState = GeneratorSeed;
  return name;
}

/// Tries `take` (a lock, or a watch for writers) until it meets something
/// else than FileInUseError, and returns what it met. Meanwhile the run
/// waits, at most LockWaitLimit() on the steady clock (a run stopped for longer
/// gives up as soon as it goes on), and shows `waiting` unless `said` tells
/// it did already; then it ends after `refusal`.
template <typename Take>
int TakePatiently(Take take, bool& said, const NamedLine& waiting, const NamedLine& refusal) {
  const int64_t start = ReadSteadyClock();
  for (;;) {
    const int error = take();
    if (error != FileInUseError) return error;
    if (ReadSteadyClock() - start >= LockWaitLimit()) StopWithAccessDenied(refusal);
    if (!said) PrintNamedLine(waiting);
    said = true;
    PauseFor(LockRetryStep);
  }
}

/// Takes the lock of the file (or, with `directory`, of the directory) open
/// on `handle`; a directory's lock is held by `held`. Another process's lock
/// is waited for as TakePatiently waits.
void TakeLockPatiently(int handle, bool directory, int& held, bool& said, const NamedLine& waiting,
                       const NamedLine& refusal) {
  CheckResult(TakePatiently([&] { return directory ? LockDirectory(handle, held) : LockFile(handle); }, said,
                            waiting, refusal));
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

}  // namespace

std::string ShownSourceName(const RunState& run) { return std::string(TextView(run.SourceName)); }

void PrintNamedLine(const NamedLine& line) {
  Print(line.Before);
  PrintName(line.Name);
  PrintLine(line.After);
}

[[noreturn]] void StopWithAccessDenied(const NamedLine& reason) {
  PrintNamedLine(reason);
  RaiseRunError(FileAccessDeniedError);
}

void LockCurrentDirectory() {
  if (DirectoryLock >= 0) return;
  TakeLockPatiently(CurrentDirectory, true, DirectoryLock, SaidWaitingForDirectory,
                    {"Waiting for another run in this directory", "", ""},
                    {"The current directory is in use by another process", "", ""});
}

void UnlockCurrentDirectory() {
  if (DirectoryLock < 0) return;
  CheckResult(CloseFile(DirectoryLock));
  DirectoryLock = -1;
}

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

bool NamesFile(const WorkFile& file, const FileIdentity& open) {
  FileIdentity named;
  return GetEntryIdentity(file.Directory, file.Name, named) == 0 && named == open;
}

void ResetWorkFiles() {
  for (WorkFile* file : {&SourceLock, &SourceFile, &TempFile}) {
    if (file->Handle >= 0) CloseFile(file->Handle);
    *file = WorkFile{};
  }
  for (int* handle : {&CurrentDirectory, &SourceDirectory, &DirectoryLock}) {
    if (*handle >= 0) CloseFile(*handle);
    *handle = -1;
  }
  TempNameState = 0;
  SourceStamp = FileStamp{};
  Carried = AccessCarry{};
  SaidWaitingForDirectory = false;
  Disk = DiskSteps{};
}

void RefuseDoomedRun() {
  bool same = true;
  CheckResult(OnOneFileSystem(SourceDirectory, CurrentDirectory, same));
  if (!same) RaiseRunError(NotSameDeviceError);
  // The result is made in the current directory and the source leaves its
  // own: both must take changes, or the run would fail only after its pass.
  for (const auto& [directory, shown] :
       {std::pair{CurrentDirectory, "The current directory"}, std::pair{SourceDirectory, "The file's directory"}}) {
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
  const std::string name = DrawTempName();
  GeneratorSeed = saved;
  return name;
}

std::string NextTempName() {
  const uint32_t saved = GeneratorSeed;
  GeneratorSeed = TempNameState;
  const std::string name = DrawTempName();
  GeneratorSeed = saved;
  return name;
}

bool NameTaken(int directory, const std::string& name) {
  FileIdentity existing;
  return GetEntryIdentity(directory, name, existing) == 0;
}

[[noreturn]] void StopNoFreeTempName() {
  StopWithAccessDenied({"No free temporary name in the current directory", "", ""});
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
  TakeLockPatiently(SourceLock.Handle, false, unused, said,
                    {"Waiting for another run on ", ShownSourceName(run), ""},
                    {"", ShownSourceName(run), " is in use by another process"});
  // From here on every writer is told of, where the system can watch the
  // file; one that has it open already is waited for like a lock. Where it
  // cannot, the file's stamp is all the run goes by.
  bool waited = false;
  TakePatiently([&] { return WatchForWriters(SourceLock.Handle); }, waited,
                {"Waiting for another program to close ", ShownSourceName(run), ""},
                {"", ShownSourceName(run), " is open for writing in another program"});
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
  // The file is recorded as made in the same moment as it is made: a break
  // request waits until the end of the run knows to remove it.
  DeferBreakRequests();
  // The name tried is the temporary file's name at every moment.
  MakeUnderFreeName(TempFile.Name, [](const std::string& name) {
    TempFile.Name = name;
    return CreateNewFile(CurrentDirectory, name, TempFile.Handle);
  });
  TempFile.Directory = CurrentDirectory;
  Disk.TempMade = true;
  PassBreakRequests();
  CheckResult(LockFile(TempFile.Handle));
  CheckResult(MakeOwnerOnly(TempFile.Handle));
  CarryAccessRulesBeforeWork(run);
}

bool StillNamed(const WorkFile& file) {
  FileIdentity open;
  CheckResult(GetOpenFileIdentity(file.Handle, open));
  return NamesFile(file, open);
}
