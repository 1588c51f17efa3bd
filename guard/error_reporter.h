#pragma once
// The runtime error reporter: the last exit handler, which prints the pending
// runtime error, if any, and turns the end into an ordinary one.

#include <string_view>

/// Adds RuntimeErrorReporter to the exit chain; once, at start-up.
void InstallErrorReporter();

/// Exit handler: with an error pending, shows the cursor, switches the
/// keyboard on, prints the two-line report at the cursor and clears the error
/// location; the exit status stays the error number. With none pending it
/// does nothing.
void RuntimeErrorReporter();

/// The message for a runtime error number; "Unknown Error" for numbers
/// without one.
std::string_view ErrorMessage(int number);
