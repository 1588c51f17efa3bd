#pragma once
// Support for tests and benchmarks: a clean start of the program on the
// simulated console, as if the process had just begun.

#include "files/trailer.h"
#include "files/work_files.h"
#include "front/banner_texts.h"
#include "front/console.h"
#include "front/field_editor.h"
#include "front/main_flow.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/sim/sim.h"

/// The scrambled banner texts as built, put back before every test, because a
/// run descrambles them in place.
struct StoredBanners {
  Text Opening1 = OpeningLine1, Opening2 = OpeningLine2, Refusal = RefusalText;
  Text LineA = BannerLineA, LineB = BannerLineB, LineC = BannerLineC;
};

inline const StoredBanners& BuiltBanners() {
  static const StoredBanners banners;
  return banners;
}

/// The handles a former run (or a killed pass) left open are closed, so each
/// run starts with none, and no lock of a former run is held.
inline void ForgetWorkFiles() { ResetWorkFiles(); }

/// A clean process: an empty record of the run, every module's own state as
/// at start-up (no work files or locks held, no key byte owed, an empty field
/// buffer, no trailer read), blank simulated screen, empty exit chain, no
/// error pending, banners scrambled as built, then the start-up of the end
/// of the run and of the machine guard.
inline void StartCleanProgram() {
  CurrentRun = RunState{};
  ForgetWorkFiles();
  TempName.clear();
  TrailerToWrite = TrailerRead = Trailer{};
  ConsoleKeyScan = PendingScan{};
  EditBuffer = Text{};
  const StoredBanners& built = BuiltBanners();
  OpeningLine1 = built.Opening1;
  OpeningLine2 = built.Opening2;
  RefusalText = built.Refusal;
  BannerLineA = built.LineA;
  BannerLineB = built.LineB;
  BannerLineC = built.LineC;
  SimReset();
  ExitChain = nullptr;
  ExitStatus = 0;
  ErrorLocation = {};
  InstallBreakHandler();
  InstallEndOfRun(CurrentRun);
  InstallErrorReporter();
  StartKeyboardGuard();
}
