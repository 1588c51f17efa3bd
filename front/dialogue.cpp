#include "front/dialogue.h"

#include "guard/exit_chain.h"

char ModeKey = 'E';
Text PasswordText;
Text VerifyText;

void RunDialogue() { EndProgram(0); }
