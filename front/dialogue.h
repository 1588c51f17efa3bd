#pragma once
// The mode and password dialogue.

#include "text/text.h"

/// 'E' for encryption or 'D' for decryption, fixed at the mode prompt.
extern char ModeKey;

/// What was typed at the password prompt and at the verification prompt.
extern Text PasswordText;
extern Text VerifyText;

/// Runs the dialogue and hands the run to ProcessFile. Never returns.
[[noreturn]] void RunDialogue();
