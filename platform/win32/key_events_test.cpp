// Console key events to PC keys: one row per kind of key, with the events a
// keyboard (or Wine's console on a terminal) delivers.
#include "platform/win32/key_events.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One console event with the key it must give. VirtualKey to Down are turned into the event record
// by EventOf; GivesKey, Code and KeyScan are the answer KeyFromEvent has to match.
struct EventCase {
  std::string Name;
  WORD VirtualKey;
  WORD Scan;
  WCHAR Character;
  DWORD State;
  bool Down;
  // Code and KeyScan are compared only where this is true, so rows that give no key just leave
  // them 0.
  bool GivesKey;
  uint8_t Code;
  uint8_t KeyScan;
};

KEY_EVENT_RECORD EventOf(const EventCase& c) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = c.Down;
  // KeyFromEvent never reads the repeat count; 1 is what a single press carries.
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = c.VirtualKey;
  event.wVirtualScanCode = c.Scan;
  event.uChar.UnicodeChar = c.Character;
  event.dwControlKeyState = c.State;
  return event;
}

constexpr DWORD Shift = SHIFT_PRESSED;
constexpr DWORD Ctrl = LEFT_CTRL_PRESSED;
constexpr DWORD Alt = LEFT_ALT_PRESSED;
// Both flags together, as a layout with AltGr reports it. KeyFromEvent then clears its Ctrl and
// Alt when a character came along, so '@' with scan 10h stays '@' instead of becoming an extended
// key with code 0.
constexpr DWORD AltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;

// Expected codes can be traced by hand: Alt+F12 has scan 58h, one past F11, and Alt counts as
// three steps of two, so 85h + 1 + 6 = 8Ch.
const EventCase Cases[] = {
    {"letter", 'A', 0x1E, L'a', 0, true, true, 'a', 0x1E},
    {"shifted letter", 'A', 0x1E, L'A', Shift, true, true, 'A', 0x1E},
    {"release gives nothing", 'A', 0x1E, L'a', 0, false, false, 0, 0},
    {"Shift alone", VK_SHIFT, 0x2A, 0, Shift, true, false, 0, 0},
    {"Ctrl alone", VK_CONTROL, 0x1D, 0, Ctrl, true, false, 0, 0},
    {"Pause never holds the program", VK_PAUSE, 0x45, 0, 0, true, false, 0, 0},
    {"Enter", VK_RETURN, 0x1C, L'\r', 0, true, true, 0x0D, 0x1C},
    {"Esc", VK_ESCAPE, 0x01, 0x1B, 0, true, true, 0x1B, 0x01},
    {"Esc from Wine's console on a terminal, without its character", VK_ESCAPE, 0x01, 0, 0, true, true, 0x1B, 0x01},
    {"Backspace", VK_BACK, 0x0E, 0x08, 0, true, true, 0x08, 0x0E},
    {"Tab", VK_TAB, 0x0F, L'\t', 0, true, true, 0x09, 0x0F},
    {"Shift+Tab is extended", VK_TAB, 0x0F, L'\t', Shift, true, true, 0, 0x0F},
    {"Ctrl+C is a plain key", 'C', 0x2E, 0x03, Ctrl, true, true, 0x03, 0x2E},
    {"Ctrl+2 is extended 03h", '2', 0x03, 0, Ctrl, true, true, 0, 0x03},
    {"F1", VK_F1, 0x3B, 0, 0, true, true, 0, 0x3B},
    {"F5", VK_F5, 0x3F, 0, 0, true, true, 0, 0x3F},
    {"Shift+F2", VK_F2, 0x3C, 0, Shift, true, true, 0, 0x55},
    {"Ctrl+F10", VK_F10, 0x44, 0, Ctrl, true, true, 0, 0x67},
    {"Alt+F1", VK_F1, 0x3B, 0, Alt, true, true, 0, 0x68},
    {"F11", VK_F11, 0x57, 0, 0, true, true, 0, 0x85},
    {"Alt+F12", VK_F12, 0x58, 0, Alt, true, true, 0, 0x8C},
    {"Up", VK_UP, 0x48, 0, ENHANCED_KEY, true, true, 0, 0x48},
    {"Ctrl+Left", VK_LEFT, 0x4B, 0, Ctrl | ENHANCED_KEY, true, true, 0, 0x73},
    {"Alt+Delete", VK_DELETE, 0x53, 0, Alt | ENHANCED_KEY, true, true, 0, 0xA3},
    {"Shift+Home is Home", VK_HOME, 0x47, 0, Shift, true, true, 0, 0x47},
    {"number pad 7 with Num Lock", VK_NUMPAD7, 0x47, L'7', NUMLOCK_ON, true, true, '7', 0x47},
    {"Alt+letter", 'X', 0x2D, L'x', Alt, true, true, 0, 0x2D},
    {"Alt+digit", '1', 0x02, L'1', Alt, true, true, 0, 0x78},
    {"Alt+Space types a blank", VK_SPACE, 0x39, L' ', Alt, true, true, ' ', 0x39},
    {"AltGr character", 'Q', 0x10, L'@', AltGr, true, true, '@', 0x10},
    {"e acute is 82h", 0, 0, 0x00E9, 0, true, true, 0x82, 0},
    {"a character code page 437 lacks", 0, 0, 0x20AC, 0, true, false, 0, 0},
    {"Alt and the number pad: the character comes as Alt is released", VK_MENU, 0x38, 0x00E9, 0, false, true, 0x82,
     0},
    {"Ctrl+Break the console placed: both codes 0", VK_CANCEL, PlacedBreakScan, 0, Ctrl, true, true, 0, 0},
    {"Ctrl+Break from the keyboard is left to the break event", VK_CANCEL, 0x46, 0, Ctrl, true, false, 0, 0},
};

TEST(KeyEvents, GiveThePcKeys) {
  for (const EventCase& c : Cases) {
    // No row expects EEh, so a KeyFromEvent that returns true without filling in the key fails the
    // comparisons below.
    KeyPress key{0xEE, 0xEE};
    const bool gives = KeyFromEvent(EventOf(c), key);
    EXPECT_EQ(gives, c.GivesKey) << c.Name;
    // A wrong answer has already been recorded above. Without a key the contents mean nothing: the
    // keyboard's Ctrl+Break returns false, yet has set both codes to 0.
    if (!gives || !c.GivesKey) continue;
    EXPECT_EQ(key.Code, c.Code) << c.Name;
    // A character typed without a key or scan code gets its layout's scan
    // code, where it has one; every other key's scan code is checked.
    if (c.VirtualKey != 0 || c.Scan != 0 || c.KeyScan != 0) {
      // Of the rows that give a key, only the one for a plain e acute skips this. The row for
      // Alt's release has a virtual key, so it does require scan 0.
      EXPECT_EQ(key.Scan, c.KeyScan) << c.Name;
    }
  }
}

}  // namespace
