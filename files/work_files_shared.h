#pragma once
// What the three parts of the work files share beyond files/work_files.h:
// work_files.cpp opens and locks the files, replacement.cpp wipes the source
// and puts the result in its place, end_of_run.cpp ends every run.

#include <cstdint>
#include <string>
#include <string_view>

#include "files/work_files.h"

/// The wipe renames the file twice in the current directory: the first name
/// moves it out of the source file's directory, the second is the name under
/// which it is overwritten and erased.
inline const std::string FirstWipeName = "~~~~~~~~.~~~";
inline const std::string LastWipeName = "~";

/// The permission bits of a file no one but its owner may read or change.
constexpr uint32_t OwnerOnlyMode = 0600;

/// What of the source's access rules the result got, as OpenWorkFiles found.
extern AccessCarry Carried;

/// The name the user gave, as shown to them.
std::string ShownSourceName(const RunState& run);

/// A line of output around a name from outside (a file's, an attribute's):
/// the name is shown as PrintName shows it, so it can neither break the
/// line nor forge another.
struct NamedLine {
  std::string_view Before;
  std::string_view Name;
  std::string_view After;
};

/// Prints `line`, then a line break.
void PrintNamedLine(const NamedLine& line);

/// Ends the run with runtime error 5 after `reason`, shown on its own line.
[[noreturn]] void StopWithAccessDenied(const NamedLine& reason);

/// Locks the current directory, for as long as the run looks at or uses the
/// wipe's names in it, which every run in it shares; waits for another run
/// at most LockWaitLimit().
void LockCurrentDirectory();

/// Lets the current directory go for other runs.
void UnlockCurrentDirectory();

/// Refuses an entry named like one of the wipe's names in the current
/// directory, which the wipe would meet after the whole pass.
void RefuseWipeNamesTaken();

/// Whether `name` is an entry of `directory`, whatever it is.
bool NameTaken(int directory, const std::string& name);

/// Ends the run with runtime error 5 after the line that no temporary name
/// of TempNameTries was free.
[[noreturn]] void StopNoFreeTempName();

/// Makes an entry of the current directory under `name` with `make` (which
/// returns an error number); a name found taken is followed at once by the
/// next one drawn, TempNameTries in all, and then the run stops before it
/// makes anything. Any other failure ends the run. The name it was made
/// under.
template <typename Make>
std::string MakeUnderFreeName(std::string name, Make make) {
  for (int tries = 1;; ++tries) {
    const int error = make(name);
    // Access denied is also what an existing entry of that name gives.
    if (error != FileAccessDeniedError || !NameTaken(CurrentDirectory, name)) {
      CheckResult(error);
      return name;
    }
    if (tries == TempNameTries) StopNoFreeTempName();
    name = NextTempName();
  }
}

/// Whether the name of `file` names the file whose identity is `open`.
bool NamesFile(const WorkFile& file, const FileIdentity& open);
