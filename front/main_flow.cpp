#include "front/main_flow.h"

#include "cipher/shared_generator.h"
#include "files/work_files.h"
#include "front/banner_texts.h"
#include "front/console.h"
#include "front/dialogue.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/capital_letters.h"
#include "platform/console.h"
#include "platform/process.h"

RunState CurrentRun;

void ResetMainFlow() { CurrentRun = RunState{}; }

void StartProgram() {
  InstallBreakHandler();
  StartConsole();
  InstallEndOfRun(CurrentRun);
  InstallErrorReporter();
  StartKeyboardGuard();
}

Text ShownName(std::string_view argument) {
  Text text = MakeText(argument);
  for (int i = 0; i < text.Length; ++i) text.Chars[i] = Capital(text.Chars[i]);
  return text;
}

namespace {

[[noreturn]] void RefuseVirtualHost() {
  Descramble(RefusalText, SeedOpening2);
  PrintLine(TextView(RefusalText));
  EndProgram(QuitStatus);
}

[[noreturn]] void ShowSyntax() {
  Print("Syntax: ");
  PrintName(Argument(0));
  PrintLine(" FILE.EXT");
  EndProgram(QuitStatus);
}

[[noreturn]] void ReportMissingSource() {
  PrintName(TextView(CurrentRun.SourceName));
  PrintLine(" does not exist in current path!");
  EndProgram(QuitStatus);
}

}  // namespace

void RunProgram() {
  ShowOpeningBanner();
  if (UnderVirtualHost()) RefuseVirtualHost();
  if (ArgumentCount() != 1) ShowSyntax();
  CurrentRun.SourceName = ShownName(Argument(1));
  if (!PrepareSource(Argument(1))) ReportMissingSource();
  RefuseDoomedRun();
  ShowFileBanner();
  RunDialogue(CurrentRun);
}

void ShowOpeningBanner() {
  Descramble(OpeningLine1, SeedOpening1);
  Descramble(OpeningLine2, SeedOpening2);
  PrintLine(TextView(OpeningLine1));
  PrintLine(TextView(OpeningLine2));
  PrintLine();
}

void ShowFileBanner() {
  Highlight();
  // The three banner lines share one seed: each starts from it afresh.
  const uint32_t saved = GeneratorSeed;
  for (Text* line : {&BannerLineA, &BannerLineB, &BannerLineC}) {
    GeneratorSeed = SeedFileBanner;
    XorWithDraws(*line);
  }
  PrintLine();
  PrintLine(TextView(BannerLineA));
  PrintLine(TextView(BannerLineC));
  PrintLine(TextView(BannerLineB));
  PrintLine(TextView(BannerLineA));
  PrintLine();
  Lowlight();
  GeneratorSeed = saved;
}

bool UnderVirtualHost() { return RunsUnderVirtualHost(); }

bool PrepareSource(const std::string& typed) {
  // The user sees the name in capitals; file operations use the name as
  // typed, or the one entry that matches it regardless of case. The file is
  // locked before anything else, so a second run on it stops here, and from
  // here on it is worked on through its handle.
  return OpenSource(CurrentRun, typed);
}
