#pragma once
// The mode and password dialogue.

#include "files/run_state.h"

/// Takes `password` as the run's password and, before anything else,
/// everything derived from it: the two digests, the digest of the trailer to
/// write, the RC4 key.
void TakePassword(RunState& run, const Text& password);

/// Gives the dialogue's own state its start values: no key has ended a field.
void ResetDialogue();

/// Runs the dialogue, which fixes `run`'s mode and passwords, and hands the
/// run to ProcessFile. Never returns.
[[noreturn]] void RunDialogue(RunState& run);
