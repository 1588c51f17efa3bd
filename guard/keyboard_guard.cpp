#include "guard/keyboard_guard.h"

#include "guard/exit_chain.h"
#include "platform/console.h"

// On a terminal the keys that could end or hold the program are the signal
// keys (interrupt, quit, suspend) and the flow-control keys. The reboot filter
// turns the quit and suspend keys into plain key bytes, the pause filter the
// flow-control keys, and break checking the interrupt key.
static ExitHandler RebootFilterLink = nullptr;
static ExitHandler PauseFilterLink = nullptr;

void StartKeyboardGuard() {
  SetQuitKeysFiltered(true);
  AddExitHandler(RebootFilterExit, RebootFilterLink);
  InstallPauseFilter();
  SetBreakChecking(false);
}

void InstallPauseFilter() {
  SetPauseKeysFiltered(true);
  AddExitHandler(PauseFilterExit, PauseFilterLink);
}

void PauseFilterExit() {
  HandOn(PauseFilterLink);
  SetPauseKeysFiltered(false);
}

void RebootFilterExit() {
  HandOn(RebootFilterLink);
  SetQuitKeysFiltered(false);
}

void KeyboardOff() { SetKeyboardEnabled(false); }

void KeyboardOn() { SetKeyboardEnabled(true); }
