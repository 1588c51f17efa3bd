#pragma once
// The keyboard lock-out: the keys that would interrupt, quit, suspend or pause
// the program are filtered from start-up to the end, and the keyboard can be
// switched off for the length of a pass.

/// Installs both filters and their exit handlers, and turns break checking off.
void StartKeyboardGuard();

/// Installs the pause filter and its exit handler; called by StartKeyboardGuard.
void InstallPauseFilter();

/// Exit handlers: each puts back what its filter changed.
void RebootFilterExit();
void PauseFilterExit();

/// Switches the keyboard interface off; keys typed meanwhile are lost.
void KeyboardOff();

/// Switches the keyboard interface back on.
void KeyboardOn();
