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

#include "guard/exit_chain.h"
#include "platform/error_numbers.h"
#include "platform/files.h"

/// An open file: its handle (-1 when none is open) and the name it was opened
/// under.
struct WorkFile {
  int Handle = -1;
  std::string Name;
};

/// The source file (opened under SourcePath) and the temporary file.
extern WorkFile SourceFile;
extern WorkFile TempFile;

/// The temporary file's name: eight letters "a".."y", ".", three letters, in
/// the current directory.
extern std::string TempName;

/// Closes the handle `file` holds; afterwards it holds none.
[[gnu::always_inline]] inline void CloseWorkFile(WorkFile& file) {
  CheckResult(file.Handle < 0 ? FileNotOpenError : CloseFile(file.Handle));
  file.Handle = -1;
}

/// Opens `name` for reading and writing at position 0 as `file`; a handle
/// `file` still holds is closed first.
[[gnu::always_inline]] inline void OpenWorkFile(WorkFile& file, const std::string& name) {
  if (file.Handle >= 0) CloseWorkFile(file);
  CheckResult(OpenFile(name, file.Handle));
  file.Name = name;
}

/// Creates `name` empty (emptying our own earlier file of that name) as
/// `file`; a handle `file` still holds is closed first.
[[gnu::always_inline]] inline void CreateWorkFile(WorkFile& file, const std::string& name) {
  if (file.Handle >= 0) CloseWorkFile(file);
  CheckResult(CreateFile(name, file.Handle));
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

/// Writes up to `count` bytes and says how many were taken; a short count is
/// no error.
[[gnu::always_inline]] inline size_t WriteSome(WorkFile& file, const void* data, size_t count) {
  size_t taken = 0;
  CheckResult(file.Handle < 0 ? FileNotOpenError : WriteFile(file.Handle, data, count, taken));
  return taken;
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

/// Closes the source file, then the temporary file once its data is on disk:
/// the result is complete before anything may destroy the source file.
void CloseWorkFiles();

/// A new temporary name, drawn from a generator seeded from the time of day.
/// GeneratorSeed is the same after the call as before it.
std::string MakeTempName();

/// Opens SourcePath as SourceFile, then creates TempName new as TempFile.
/// When an entry named TempName exists, TempName is made afresh until it
/// names none: an existing file is never emptied.
void OpenWorkFiles();

/// Destroys the file `name`: it is renamed into the current directory, there
/// overwritten in place with a random 1024-byte pattern, cut to length 0 and
/// erased. When its attributes cannot be cleared nothing is done. GeneratorSeed
/// is the same after the call as before it.
void WipeFile(const std::string& name);

/// With both files closed: wipes the source file and gives the temporary file
/// the source file's name (moving it into the source file's directory).
void ReplaceSource();

/// The end of a run aborted before its pass: closes and erases the temporary
/// file, restores the normal cursor and ends with exit code 0. The source
/// file is left open and untouched.
[[noreturn]] void AbortRun();
