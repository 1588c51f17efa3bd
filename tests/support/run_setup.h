#pragma once
// Support for tests and benchmarks of whole runs of the file processing: the
// state the main flow and the dialogue leave behind for ProcessFile.

#include <string>
#include <string_view>

#include "cipher/block_schedule.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "files/passes.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/dialogue.h"
#include "front/main_flow.h"
#include "tests/support/program_start.h"

/// Everything the main flow and the dialogue do before ProcessFile: a clean
/// program, the source prepared (attributes saved, archive only), the digests
/// and RC4 key of `password`, the mode, the work files open, and in decrypt
/// mode the trailer checked; the temporary file is `tempName`.
/// Returns the trailer check (a match in encrypt mode, where none is made).
inline TrailerCheck SetUpRun(std::string_view password, char mode, const std::string& path,
                             const std::string& tempName) {
  StartCleanProgram();
  CurrentRun.SourceName = ShownName(path);
  PrepareSource(path);
  SetTrailerMagic(TrailerToWrite);
  TakePassword(CurrentRun, MakeText(password));
  CurrentRun.ModeKey = mode;
  TempFile.Name = tempName;
  OpenWorkFiles(CurrentRun);
  if (mode == 'E') return TrailerCheck::TrailerMatch;
  return CheckTrailer(SourceFile, Digests.Check);
}
