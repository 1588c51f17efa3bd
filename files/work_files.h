#pragma once
// The two work files of a run (the source file and the temporary file in the
// current directory), the checked operations on them, the wipe of the source
// file and its replacement by the result, and the clean end of an aborted run.
//
// Every operation here is followed by its result test: a failure ends the run
// on the spot as a runtime error, reported at the place of the test. The
// checked operations are forced inline so that each use reports its own place.

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/run_state.h"
#include "guard/exit_chain.h"
#include "platform/error_numbers.h"
#include "platform/files.h"

/// An open file: its handle (-1 when none is open), the directory handle its
/// name is in, and that name.
struct WorkFile {
  int Handle = -1;
  int Directory = -1;
  std::string Name;
};

/// The source file, opened for reading by the one look-up of its name at
/// start-up and locked for the whole run through this handle, so no second
/// run can take it meanwhile. Its attributes and stamp are read through it.
extern WorkFile SourceLock;

/// The source file opened again through SourceLock: for reading, for the
/// trailer check and the pass; for writing only once the wipe has made it
/// owner-only. Its name follows the source through the wipe.
extern WorkFile SourceFile;

/// The source file's stamp as found at start-up: the pass reads exactly its
/// Size bytes, and a source whose stamp moved is never wiped. Its change time
/// follows the run's own changes of the file's mode and names.
extern FileStamp SourceStamp;

/// How long, in milliseconds, a run waits for a lock another process holds
/// (the source file's, the current directory's) before it gives up: long
/// enough for another run's wipe of a large file, short enough that a lock
/// held for ever (any reader may take one) ends in a refusal.
constexpr int UsualLockPatience = 30000;

/// The wait a run allows for a lock, in milliseconds, read at each try: in
/// the tool UsualLockPatience (files/fixed_lock_wait.cpp); tests link a
/// side that may set it shorter, which the start values of the module leave
/// as it is.
int LockWaitLimit();

/// The temporary file in the current directory: the handle of its exclusive
/// create, kept for the whole run and locked like the source. Its name is
/// drawn before the file is made (MakeTempName, in the dialogue): eight
/// letters "a".."y", ".", three letters.
extern WorkFile TempFile;

/// The current directory and the source file's directory, opened once at
/// start-up: every later open, create, rename and erase is made in them.
extern int CurrentDirectory;
extern int SourceDirectory;

/// The shared generator's state after the last temporary name drawn: the
/// next name is drawn on from it (NextTempName).
extern uint32_t TempNameState;

/// Closes the handle `file` holds; afterwards it holds none.
[[gnu::always_inline]] inline void CloseWorkFile(WorkFile& file) {
  CheckResult(file.Handle < 0 ? FileNotOpenError : CloseFile(file.Handle));
  file.Handle = -1;
}

/// Opens the file `name` of `directory` for reading and writing at position
/// 0 as `file`; a handle `file` still holds is closed first.
[[gnu::always_inline]] inline void OpenWorkFile(WorkFile& file, int directory, const std::string& name) {
  if (file.Handle >= 0) CloseWorkFile(file);
  CheckResult(OpenFile(directory, name, file.Handle));
  file.Directory = directory;
  file.Name = name;
}

/// Creates `name` new and empty in `directory` as `file` (an existing entry
/// of that name is access denied); a handle `file` still holds is closed first.
[[gnu::always_inline]] inline void CreateWorkFile(WorkFile& file, int directory, const std::string& name) {
  if (file.Handle >= 0) CloseWorkFile(file);
  CheckResult(CreateNewFile(directory, name, file.Handle));
  file.Directory = directory;
  file.Name = name;
}

/// Reads up to `count` bytes; the number delivered, fewer only at the end.
[[gnu::always_inline]] inline size_t ReadBlock(WorkFile& file, void* buffer, size_t count) {
  size_t got = 0;
  CheckResult(file.Handle < 0 ? FileNotOpenError : ReadFile(file.Handle, buffer, count, got));
  return got;
}

/// Writes all `count` bytes; taking fewer (a full disk) is runtime error 101.
[[gnu::always_inline]] inline void WriteBlock(WorkFile& file, const void* data, size_t count) {
  size_t taken = 0;
  CheckResult(file.Handle < 0 ? FileNotOpenError : WriteFile(file.Handle, data, count, taken));
  if (taken < count) RaiseRunError(DiskWriteError);
}

[[gnu::always_inline]] inline void SeekWorkFile(WorkFile& file, int64_t position) {
  CheckResult(file.Handle < 0 ? FileNotOpenError : SeekFile(file.Handle, position));
}

/// The file's length in bytes; the position does not move.
[[gnu::always_inline]] inline int64_t WorkFileSize(WorkFile& file) {
  int64_t size = 0;
  CheckResult(file.Handle < 0 ? FileNotOpenError : FileSize(file.Handle, size));
  return size;
}

/// Cuts the file at the current position.
[[gnu::always_inline]] inline void TruncateWorkFile(WorkFile& file) {
  CheckResult(file.Handle < 0 ? FileNotOpenError : TruncateFile(file.Handle));
}

/// Makes what was written to the file reach the disk.
[[gnu::always_inline]] inline void FlushWorkFile(WorkFile& file) {
  CheckResult(file.Handle < 0 ? FileNotOpenError : FlushFile(file.Handle));
}

/// Bytes written between two starts of their way to the disk.
constexpr int64_t WritebackStep = int64_t{8} << 20;

/// Bytes written to a file since their way to the disk was last started.
struct Writeback {
  int64_t Unstarted = 0;
};

/// Counts `count` bytes just written to `file`; once WritebackStep of them
/// are in, starts them on their way to the disk, so that the file's flush
/// later waits for little more than the last step. A failure is left to
/// that flush, which meets it again.
inline void CountWritten(WorkFile& file, Writeback& writeback, size_t count) {
  writeback.Unstarted += static_cast<int64_t>(count);
  if (writeback.Unstarted < WritebackStep) return;
  writeback.Unstarted = 0;
  if (file.Handle >= 0) StartFlushing(file.Handle);
}

/// What a run has done to the files on disk so far, so that every end can
/// undo it or say where the data is. Each step sets its mark around the file
/// operation so that a break request arriving in between never makes the end
/// throw away the only copy of the data.
struct DiskSteps {
  bool AttributesCleared = false;  // the source's attributes are changed; its saved attributes not yet back
  bool TempMade = false;           // the temporary file exists, made by this run
  bool SourceAway = false;         // the source has left its name for the wipe: the result must stay
  const std::string* OriginalKeptAs = nullptr;  // once away, the wipe name holding the untouched original
  bool OriginalOverwritten = false;             // the overwrite covered it wholly and reached the disk
  bool OriginalErased = false;                  // the wipe's name of it is gone
  bool ResultInPlace = false;                   // the result has the source's name
  bool ResultKept = false;                      // the result was kept under KeptName, another took its name
  bool ChangedKeptAway = false;  // changed by another program once away, its name taken: it stays away
  std::string KeptName;
};
extern DiskSteps Disk;

/// A failure met while the wipe destroys the source file. It is reported only
/// once the result has the source's name, at the place it was met.
struct PendingError {
  int Number = 0;
  const void* Place = nullptr;
};

/// Keeps `error` in `pending` unless an earlier one is kept already.
[[gnu::always_inline]] inline void KeepFirstError(PendingError& pending, int error) {
  if (error != 0 && pending.Number == 0) pending = {error, CurrentPlace()};
}

/// Closes every handle the work files hold and gives this module's
/// program-wide state its start values (all but the wait for a lock): for a fresh
/// start of the program.
void ResetWorkFiles();

/// Adds EndOfRunExit to the exit chain and clears Disk; once, at start-up,
/// before the runtime error reporter, so that it runs after the report.
/// `run` is the front end's record of the run, which the end of the run
/// reads; it lives as long as the process.
void InstallEndOfRun(const RunState& run);

/// Exit handler. An end before the source left its name (a quit, a refusal,
/// a runtime error, a break request) puts everything back: the temporary
/// file is removed and the source gets its saved attributes again. An end with an
/// error after that keeps the result and prints one line that names the
/// file holding it and what became of the original; but a source that
/// another program changed once away, and that could not have its name back,
/// holds what the result lacks: the result is removed, and the line says
/// where the source is. Only async-signal-safe
/// work on a break request.
void EndOfRunExit();

/// Looks the name `typed` up, once, and opens what it names as SourceLock in
/// SourceDirectory, with the current directory as CurrentDirectory; then
/// locks it (waiting for another run at most LockWaitLimit()), has the system
/// watch it for writers where it can (waiting at most LockWaitLimit() for a
/// program that has it open for writing) and reads its attributes into
/// `run` and its stamp into SourceStamp, through its handle. False when
/// nothing of that name is a file; a file that may not be read, that another
/// process keeps locked or that another program keeps open for writing, ends
/// the run with runtime error 5 after a line that says why.
bool OpenSource(RunState& run, const std::string& typed);

/// Refuses, before any work, a run whose replacement cannot succeed: the
/// source's directory on another file system than the current directory is
/// runtime error 17; a current directory or a source's directory whose
/// entries the process may not change, another user's file, or an entry
/// named like one of the wipe's names in the current directory (looked at
/// while the directory is locked, so another run's wipe is waited for), is
/// runtime error 5 after a line that says why. The same failures are still
/// met where they arise, should things change meanwhile.
void RefuseDoomedRun();

/// Makes the complete result reach the disk before anything may destroy
/// the source file. Both files stay open: their locks hold to the end.
void FlushResult();

/// A new temporary name, drawn from a generator seeded from the time of day.
/// GeneratorSeed is the same after the call as before it.
std::string MakeTempName();

/// The temporary name drawn next after the last one (MakeTempName's or this
/// routine's), without looking at the clock: the one to try when that name
/// is taken. GeneratorSeed is the same after the call as before it.
std::string NextTempName();

/// How many temporary names a run tries before it gives up: names planted
/// under the coming ones can delay a run by no more than that many creates.
constexpr int TempNameTries = 100;

/// Opens the source file again for reading as SourceFile, then creates
/// TempFile's name new as TempFile, locks it, makes it owner-only (no access list
/// inherited from the current directory) and gives it the source's group,
/// access list and extended attributes, still owner-only. What cannot be
/// given is named in one line; a loss that could let others read the result
/// ends the run with runtime error 5 after a line that says so. When an
/// entry of that name exists, the next name (NextTempName) is tried at
/// once, up to TempNameTries names in all, then the run ends before any
/// change with runtime error 5 after the line "No free temporary name in the
/// current directory": an existing file is never emptied. A break request
/// waits while the file is created and recorded as made, so that the end of
/// the run always knows to remove it.
void OpenWorkFiles(const RunState& run);

/// Whether the name of `file` in its directory still names the file open on
/// its handle.
bool StillNamed(const WorkFile& file);

/// Destroys the source file through its handle: made owner-only, renamed into
/// the current directory, checked once more for a change (the watch for
/// writers ends there: a change puts it back under its name and ends the run
/// with SourceChangedError), opened for writing, overwritten in place with a
/// random 1024-byte pattern, cut to length 0 and erased. A file with further
/// names keeps its contents for them and loses only this name. When its
/// attributes may not be changed nothing is done. From the moment the source
/// leaves its name, break requests wait until the replacement is complete (a
/// waiting one cuts the overwrite short). A failure of the renames ends the
/// run at once, the original intact; once the overwrite has begun, the wipe
/// goes on as far as it can and returns its first failure instead.
/// GeneratorSeed is the same after the call as before it.
PendingError WipeSource(const RunState& run);

/// With the result complete: locks the current directory (waiting for
/// another run's wipe at most LockWaitLimit()), checks that the wipe's names are
/// free, that both names still name the run's files and that the source did
/// not change since start-up (no writer came, its stamp is the same; else
/// runtime error SourceChangedError, the source left as it is), gives the result its owner, group and access rules
/// through its handle, wipes the source file, gives the result the source
/// file's name (moving it into the source file's directory) and then its
/// permission bits; only then is a failure of the wipe reported, and then a
/// break request that waited ends the run. A name taken by another file ends
/// the run with runtime error 5 after a line that names the name taken (also
/// a wipe name or the file's name found taken as the run renames a file to
/// it), the result kept and its name shown.
void ReplaceSource(const RunState& run);

/// The end of a run aborted before its pass: erases the temporary file
/// (while its name is still its own) and closes it, restores the normal
/// cursor and ends with QuitStatus; the end of the run gives the source its
/// attributes back.
[[noreturn]] void AbortRun();
