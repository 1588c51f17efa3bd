// Every end of a run: an end before the source left its name puts
// everything back, an end after it says where the data is, a fatal signal
// does what is safe in a signal, and an aborted dialogue erases the
// temporary file.

#include "files/work_files.h"
#include "files/work_files_shared.h"
#include "front/console.h"
#include "platform/process.h"

namespace {

ExitHandler EndOfRunLink = nullptr;

/// The run the end of the run puts back or reports on, as InstallEndOfRun
/// was given it; an exit handler takes no arguments.
const RunState* EndingRun = nullptr;

/// The owner's own permission bits.
constexpr uint32_t OwnerBits = 0700;

/// Whether the name of `file` still names the file open on it, with no
/// failure reported: for the end of the run.
bool StillOwnName(const WorkFile& file) {
  FileIdentity open;
  return file.Handle >= 0 && GetOpenFileIdentity(file.Handle, open) == 0 && NamesFile(file, open);
}

/// The handle the source file is open on for its attributes, -1 for none.
int SourceHandle() { return SourceFile.Handle >= 0 ? SourceFile.Handle : SourceLock.Handle; }

/// The temporary file goes, while its name is its own, unless a result was
/// kept. A failure is not reported: the run is ending already.
void RemoveTempFile() {
  if (Disk.TempMade && !Disk.ResultKept && StillOwnName(TempFile)) EraseFile(TempFile.Directory, TempFile.Name);
  Disk.TempMade = false;
}

/// An abandoned run: the temporary file goes, the source gets its
/// attributes back. Failures are not reported: the run is ending already.
void PutEverythingBack() {
  RemoveTempFile();
  if (Disk.AttributesCleared && SourceHandle() >= 0)
    SetOpenFileAttributes(SourceHandle(), EndingRun->SavedAttributes);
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
  if (Disk.ChangedKeptAway) {
    // No result: the file as the other program left it, under the wipe name.
    PrintNamedLine({"", ShownSourceName(*EndingRun), " kept as " + *Disk.OriginalKeptAs});
    return;
  }
  const std::string& kept = Disk.ResultKept      ? Disk.KeptName
                            : Disk.ResultInPlace ? EndingRun->SourcePath
                                                 : TempFile.Name;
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
  // A source changed by another program after it went away holds what the
  // result lacks: the result goes, the source stays away (its name taken).
  if (Disk.ChangedKeptAway) RemoveTempFile();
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

void AbortRun() {
  // Someone else's entry put in the temporary name's place is left alone.
  if (TempFile.Handle >= 0 && StillNamed(TempFile)) CheckResult(EraseFile(TempFile.Directory, TempFile.Name));
  Disk.TempMade = false;
  CloseWorkFile(TempFile);
  NormalCursor();
  EndProgram(QuitStatus);
}
