#pragma once
// The state of one run: what the main flow and the dialogue fix, from the
// command line to the last password typed, and what the file processing then
// works from. The front end owns the program's one record of it (CurrentRun
// in front/main_flow.h) and hands it to the file processing; the file
// processing never reaches back into the front end for it.

#include <string>

#include "platform/files.h"
#include "text/text.h"

/// One run's state.
struct RunState {
  /// The file name from the command line with 'a'..'z' raised to capitals:
  /// the name the user is shown.
  Text SourceName;
  /// The name every file operation on the source file uses: the argument as
  /// typed, or the one entry of its directory that matches it regardless of case.
  std::string SourcePath;
  /// The source file's attributes as found before the first change; a zero
  /// word without permission bits when they could not be read.
  FileAttributes SavedAttributes;
  /// 'E' for encryption or 'D' for decryption, fixed at the mode prompt.
  char ModeKey = 'E';
  /// What was typed at the password prompt and at the verification prompt.
  Text PasswordText;
  Text VerifyText;
};
