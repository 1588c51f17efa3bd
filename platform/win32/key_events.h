#pragma once
// Console key events as PC keys. Pure: an event goes in, a key comes out.

#include "platform/console.h"
#include "platform/win32/windows_api.h"

/// The key of a console key event, as the PC keyboard firmware gives it:
/// typed characters as code page 437 bytes with their scan code; extended
/// keys (function, cursor and editing keys) as code 0 and their scan code,
/// moved by Shift, Ctrl and Alt as the PC moves them; a character key with
/// Alt as code 0 and its scan code; Ctrl+Break as both codes 0. False for an
/// event that gives no key: a release, a modifier key alone, a character the
/// code page lacks.
bool KeyFromEvent(const KEY_EVENT_RECORD& event, KeyPress& key);

/// The scan code that marks a Ctrl+Break key the console puts into its own
/// input (a keyboard's Ctrl+Break event carries the key's real scan code).
constexpr WORD PlacedBreakScan = 0;
