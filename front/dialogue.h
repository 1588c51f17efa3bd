#pragma once
// The mode and password dialogue.

#include "files/run_state.h"

/// Runs the dialogue, which fixes `run`'s mode and passwords, and hands the
/// run to ProcessFile. Never returns.
[[noreturn]] void RunDialogue(RunState& run);
