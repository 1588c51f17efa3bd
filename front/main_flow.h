#pragma once
// The program's entry and the checks before the dialogue.

#include <string>
#include <string_view>

#include "files/run_state.h"

/// The program's one record of the run, owned here: the main flow fills in
/// the source, the dialogue the mode and the passwords, and the dialogue
/// hands it to the file processing.
extern RunState CurrentRun;

/// Gives the main flow's state its start values: an empty record of the run.
void ResetMainFlow();

/// The name the user is shown for the command-line `argument`: 'a'..'z'
/// raised to capitals.
Text ShownName(std::string_view argument);

/// The program's start-up after the platform's own (StartPlatform), in its
/// fixed order: the break handler, the console, the end of the run
/// (InstallEndOfRun of CurrentRun), the error reporter, the keyboard guard.
/// The tool runs it once; a test's clean start runs it after the start
/// values of every module.
void StartProgram();

/// Runs the program after start-up: banners, checks, dialogue, processing.
/// Never returns.
[[noreturn]] void RunProgram();

/// Prints the two opening lines and an empty line, in the start-up colours.
void ShowOpeningBanner();

/// Prints the file banner in high intensity, between two empty lines.
void ShowFileBanner();

/// Whether the program runs inside a virtual-8086 host (never on POSIX).
bool UnderVirtualHost();

/// Looks the name typed up once and opens and locks the file it names,
/// saving its attributes into CurrentRun; whether it names a file to process.
bool PrepareSource(const std::string& typed);
