#include "files/work_files.h"

#include <algorithm>
#include <array>
#include <vector>

#include "cipher/shared_generator.h"
#include "front/console.h"
#include "front/main_flow.h"

WorkFile SourceFile;
WorkFile TempFile;
std::string TempName;

namespace {

/// The wipe renames the file twice in the current directory: the first name
/// moves it out of the source file's directory, the second is the name under
/// which it is overwritten and erased.
const std::string FirstWipeName = "~~~~~~~~.~~~";
const std::string LastWipeName = "~";

constexpr size_t FillerSize = 1024;
using Filler = std::array<uint8_t, FillerSize>;

/// Appends `count` letters "a".."y" drawn from the shared generator.
void AppendLetters(std::string& name, int count) {
  for (int k = 0; k < count; ++k) name += static_cast<char>('a' + RandomBelow(25));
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

/// Whether the file has further names (hard links) beside `name`. Its
/// contents are then still the user's under those names and must survive.
bool HasOtherNames(const std::string& name) {
  FileAttributes found;
  return GetFileAttributes(name, found) == 0 && found.Links > 1;
}

/// Overwrites the whole file with random filler, then cuts it to length 0.
void DestroyContents(const std::string& name) {
  Filler filler;
  for (uint8_t& byte : filler) byte = static_cast<uint8_t>(RandomBelow(256));
  WorkFile wiped;
  OpenWorkFile(wiped, name);
  Overwrite(wiped, filler);
  // Without this the truncate could overtake the overwrite, which would
  // then never reach the disk.
  FlushWorkFile(wiped);
  SeekWorkFile(wiped, 0);
  TruncateWorkFile(wiped);
  CloseWorkFile(wiped);
}

}  // namespace

void CloseWorkFiles() {
  CloseWorkFile(SourceFile);
  FlushWorkFile(TempFile);
  CloseWorkFile(TempFile);
}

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

void OpenWorkFiles() {
  OpenWorkFile(SourceFile, SourcePath);
  if (TempFile.Handle >= 0) CloseWorkFile(TempFile);
  for (;;) {
    const int error = CreateNewFile(TempName, TempFile.Handle);
    if (error == 0) break;
    // Access denied is also what an existing entry of that name gives; only
    // then is another name tried. The clock moves on, so the name does too.
    FileAttributes found;
    if (error != FileAccessDeniedError || GetFileAttributes(TempName, found) != 0) CheckResult(error);
    TempName = MakeTempName();
  }
  TempFile.Name = TempName;
}

void WipeFile(const std::string& name) {
  const uint32_t saved = GeneratorSeed;
  // A file whose attributes cannot be cleared is not ours to destroy; the
  // rename that follows in ReplaceSource then fails with the file intact.
  if (SetFileAttributes(name, FileAttributes{}) == 0) {
    CheckResult(RenameFile(name, FirstWipeName));
    CheckResult(RenameFile(FirstWipeName, LastWipeName));
    if (!HasOtherNames(LastWipeName)) DestroyContents(LastWipeName);
    CheckResult(EraseFile(LastWipeName));
  }
  GeneratorSeed = saved;
}

void ReplaceSource() {
  // The result's data is on disk (CloseWorkFiles); its entry must be too
  // before the source file is destroyed.
  CheckResult(FlushDirectory(TempName));
  WipeFile(SourcePath);
  CheckResult(RenameFile(TempName, SourcePath));
  TempFile.Name = SourcePath;
  CheckResult(FlushDirectory(SourcePath));
  // A source file in another directory: the current one lost the wipe's and
  // the temporary file's entries.
  if (SourcePath.find('/') != std::string::npos) CheckResult(FlushDirectory(TempName));
}

void AbortRun() {
  CloseWorkFile(TempFile);
  CheckResult(EraseFile(TempName));
  NormalCursor();
  EndProgram(0);
}
