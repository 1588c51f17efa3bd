#include "front/dialogue.h"

#include <string>

#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "files/passes.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/console.h"
#include "front/field_editor.h"
#include "platform/capital_letters.h"
#include "platform/console.h"

namespace {

/// The key that ended the last password field.
uint8_t ExitKey = 0;

void AskMode(RunState& run) {
  Highlight();
  Print("E");
  Lowlight();
  Print("ncrypt/");
  Highlight();
  Print("D");
  Lowlight();
  Print("ecrypt? ");
  uint8_t key = 0;
  do {
    // An extended key arrives as two reads: its 0 is ignored, then its scan code is judged like a
    // letter, so F10 (44h) chooses D.
    key = Capital(ReadConsoleKey());
  } while (key != EscKey && key != 'D' && key != 'E');
  if (key == EscKey) AbortRun();
  run.ModeKey = static_cast<char>(key);
  PrintLine(std::string(1, run.ModeKey));
}

/// The two-cell, digits-only, masked field at the cursor.
Text ReadPasswordField() {
  return EditField(static_cast<uint8_t>(CursorColumn()), static_cast<uint8_t>(CursorRow()), Text{}, MakeText("."),
                   MakeText("*"), 2, -1, DigitSet(), true, ExitKey);
}

/// Asks for the password and takes it.
void EnterPassword(RunState& run) {
  PrintLine();
  Print("Enter Password: ");
  TakePassword(run, ReadPasswordField());
  // Esc is known only from ExitKey, since the field also returns the digits typed before it.
  if (ExitKey == EscKey) AbortRun();
  PrintLine();
}

/// Whether the verification entry equals the password.
bool VerifyPassword(RunState& run) {
  Print("Verify        : ");
  run.VerifyText = ReadPasswordField();
  if (ExitKey == EscKey) AbortRun();
  PrintLine();
  if (run.VerifyText == run.PasswordText) return true;
  PrintLine("Passwords do not match! Redo.");
  return false;
}

/// Whether the source file's trailer accepts the password.
bool TrailerAcceptsPassword() {
  switch (CheckTrailer(SourceFile, Digests.Check)) {
    case TrailerCheck::TrailerMatch: return true;
    case TrailerCheck::NotEncrypted:
      PrintLine("File NOT encrypted with VAULTIX v2.7");
      PrintLine("Press any key to quit...");
      ReadConsoleKey();
      AbortRun();
    case TrailerCheck::WrongPassword: break;
  }
  PrintLine("Incorrect Password!");
  PrintLine("Press any key to redo, or ESC to quit...");
  if (ReadConsoleKey() == EscKey) AbortRun();
  return false;
}

void AskPassword(RunState& run) {
  for (;;) {
    EnterPassword(run);
    if (run.ModeKey == 'E' ? VerifyPassword(run) : TrailerAcceptsPassword()) return;
  }
}

void ReportFile(const RunState& run) {
  SeekWorkFile(SourceFile, 0);
  // In decryption the size does not count the trailer the file still ends with.
  PrintLine("Filesize: " + FormatThousands(PassLength(run.ModeKey == 'E')) + " bytes");
  Print("Mode: ");
  Highlight();
  PrintLine(run.ModeKey == 'E' ? "Encryption" : "Decryption");
  Lowlight();
}

}  // namespace

void ResetDialogue() { ExitKey = 0; }

// Runs for each first entry, so the last one stands: after 12 fails its verification and 34 is
// entered, the digests and the key belong to 34.
void TakePassword(RunState& run, const Text& password) {
  run.PasswordText = password;
  Digests.Check = CheckDigest(password);
  Digests.Seed = SeedDigest(password);
  TrailerToWrite.Digest = Digests.Check;
  Rc4Setup(password);
}

void RunDialogue(RunState& run) {
  TempFile.Name = MakeTempName();
  SetTrailerMagic(TrailerToWrite);
  SetBreakChecking(false);
  OpenWorkFiles(run);
  HideCursor();
  AskMode(run);
  AskPassword(run);
  ReportFile(run);
  ProcessFile(run);
}
