#pragma once
// What the terminal's description and the environment say about the terminal.

#include <vector>

#include "platform/posix/key_decoder.h"

/// The escape sequences the terminal named by TERM sends for the keys the
/// program tells apart (cursor keys, Home, End, PgUp, PgDn, Insert, Delete,
/// F1 to F10); empty when it has no description. `fd` is the terminal.
std::vector<KeySequence> LoadTerminalKeys(int fd);

/// Whether the user's locale (character type) is UTF-8; by the locale's name
/// when it is not installed.
bool LocaleIsUtf8();

/// The wait after a lone Esc in ms: ESCDELAY when set, else 100.
int LoneEscDelay();

/// Whether TERM names the Linux console, which has its own cursor shapes.
bool IsLinuxConsole();
