#pragma once
// Support for tests and benchmarks: a clean start of the program on the
// simulated console, as if the process had just begun.

#include "cipher/block_schedule.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/banner_texts.h"
#include "front/console.h"
#include "front/dialogue.h"
#include "front/field_editor.h"
#include "front/main_flow.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/sim/sim.h"

/// The handles a former run (or a killed pass) left open are closed, so each
/// run starts with none, and no lock of a former run is held.
inline void ForgetWorkFiles() { ResetWorkFiles(); }

/// A clean process: every module's own state as at start-up, each given its
/// start values by the module's own routine (the test knobs,
/// tests/support/test_knobs.h, are left as they are: a test that sets one
/// puts it back), a blank simulated screen, then the program's own start-up
/// after the platform's (StartProgram), which gives the exit-chain links
/// their values.
inline void StartCleanProgram() {
  ResetMainFlow();
  ResetDialogue();
  ResetFieldEditor();
  ResetConsoleRoutines();
  ResetBannerTexts();
  ResetTrailers();
  ResetExitChain();
  ResetPasswordDigests();
  ResetKeystream();
  ResetSharedGenerator();
  ResetBlockSchedule();
  ResetWorkFiles();
  SimReset();
  StartProgram();
}
