#pragma once
// Support for tests and benchmarks: a clean start of the program on the
// simulated console, as if the process had just begun.

#include "files/work_files.h"
#include "front/banner_texts.h"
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

/// A clean process: blank simulated screen, empty exit chain, no error
/// pending, banners scrambled as built, then the start-up of the machine guard.
inline void StartCleanProgram() {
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
  InstallEndOfRun();
  InstallErrorReporter();
  StartKeyboardGuard();
}
