#pragma once
// The program's entry and the checks before the dialogue.

#include <string>

#include "text/text.h"
#include "platform/files.h"

/// The file name from the command line with 'a'..'z' raised to capitals: the
/// name the user is shown.
extern Text SourceName;

/// The name every file operation on the source file uses: the argument as
/// typed, or the one entry of its directory that matches it regardless of case.
extern std::string SourcePath;

/// The source file's attributes as found before the first change; a zero
/// word without permission bits when they could not be read.
extern FileAttributes SavedAttributes;

/// Runs the program after start-up: banners, checks, dialogue, processing.
/// Never returns.
[[noreturn]] void RunProgram();

/// Prints the two opening lines and an empty line, in the start-up colours.
void ShowOpeningBanner();

/// Prints the file banner in high intensity, between two empty lines.
void ShowFileBanner();

/// Whether the program runs inside a virtual-8086 host (never on POSIX).
bool UnderVirtualHost();

/// Saves the source file's attributes and, when it is a file to process,
/// clears them; whether it is one.
bool PrepareSource();

/// Whether `name` is an existing entry that is neither a directory nor a volume label.
bool FileExists(const std::string& name);
