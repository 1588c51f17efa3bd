#include "platform/win32/key_events.h"

#include "platform/key_codes.h"
#include "platform/posix/code_page.h"

namespace {

constexpr uint8_t F11Scan = 0x57;
constexpr uint8_t F12Scan = 0x58;

bool IsModifierKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_PAUSE: return true;
    default: return false;
  }
}

bool IsExtendedScan(uint8_t scan) {
  return (scan >= F1Scan && scan <= F10Scan) ||
         (scan >= HomeScan && scan <= DeleteScan && scan != 0x4A && scan != 0x4C && scan != 0x4E);
}

/// F11 and F12: 85h and 86h, each moved by two for Shift, Ctrl and Alt.
uint8_t F11F12Scan(uint8_t scan, bool shift, bool ctrl, bool alt) {
  const int step = alt ? 3 : ctrl ? 2 : shift ? 1 : 0;
  return static_cast<uint8_t>(0x85 + (scan - F11Scan) + 2 * step);
}

/// The code page 437 byte of a typed character, or -1.
int CharacterByte(WCHAR character) {
  if (character < 0x80) return character;
  return GlyphByte(character);
}

bool CharacterKey(WCHAR character, uint8_t scan, KeyPress& key) {
  const int byte = CharacterByte(character);
  if (byte < 0) return false;
  key.Code = static_cast<uint8_t>(byte);
  key.Scan = scan != 0 ? scan : PlainScanCode(key.Code);
  return true;
}

}  // namespace

bool KeyFromEvent(const KEY_EVENT_RECORD& event, KeyPress& key) {
  // Wine's console on a terminal gives a lone Esc without its character.
  const WCHAR character =
      event.uChar.UnicodeChar == 0 && event.wVirtualKeyCode == VK_ESCAPE ? WCHAR{0x1B} : event.uChar.UnicodeChar;
  const auto scan = static_cast<uint8_t>(event.wVirtualScanCode);
  // A character made with Alt and the number pad arrives as Alt is released.
  if (!event.bKeyDown) return event.wVirtualKeyCode == VK_MENU && character != 0 && CharacterKey(character, 0, key);
  if (event.wVirtualKeyCode == VK_CANCEL) {
    key = {0, 0};
    return event.wVirtualScanCode == PlacedBreakScan;
  }
  if (IsModifierKey(event.wVirtualKeyCode)) return false;
  const DWORD state = event.dwControlKeyState;
  const bool shift = (state & SHIFT_PRESSED) != 0;
  bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  // AltGr is Right Alt with Ctrl: a character of the layout, not an Alt key.
  if (character != 0 && ctrl && (state & RIGHT_ALT_PRESSED) != 0) ctrl = alt = false;
  if (character == 0 && IsExtendedScan(scan)) {
    key = {0, ModifiedScanCode(scan, shift, ctrl, alt)};
    return true;
  }
  if (character == 0 && (scan == F11Scan || scan == F12Scan)) {
    key = {0, F11F12Scan(scan, shift, ctrl, alt)};
    return true;
  }
  // Alt with a character key gives 0 and the key's Alt code; Alt+Space still
  // types a blank.
  if (alt && scan != 0 && character != L' ') {
    key = {0, AltScanCode(scan)};
    return true;
  }
  if (character == '\t' && shift) {
    key = {0, TabScan};
    return true;
  }
  if (character == 0 && ctrl && event.wVirtualKeyCode == '2') {
    key = {0, PlainScanCode(0)};  // Ctrl+2 gives the code 0 as an extended key
    return true;
  }
  return character != 0 && CharacterKey(character, scan, key);
}
