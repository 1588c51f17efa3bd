#pragma once
// The console: text output at the cursor, the text attribute, the cursor's
// shape and position, direct writes into the screen's character cells, and
// the keyboard. One implementation drives the user's terminal, another a
// simulated 80x25 screen with scripted keys for tests.

#include <cstdint>
#include <string_view>

/// Intensity bit of the text attribute (bright foreground).
constexpr uint8_t IntensityBit = 0x08;

/// The text attribute the screen starts with: light grey on black.
constexpr uint8_t StartAttribute = 0x07;

/// The cursor shape the screen starts with and NormalCursor sets: the
/// underline, start line 6, end line 7, visible.
constexpr uint16_t NormalCursorShape = 0x0607;

/// The console's start-up: takes the terminal, learns its size and where the
/// cursor stands, sets the start-up text attribute and turns break checking on.
/// Nothing on the screen is cleared.
void StartConsole();

/// The console's last act at the end of the process: flushes output and puts
/// back what the console itself changed (text attribute, cursor shape and
/// visibility, line wrapping). Safe to call more than once.
void StopConsole();

/// Writes code page 437 bytes at the cursor in the current text attribute.
/// 0Dh returns to column 1, 0Ah moves down one row (scrolling at the bottom);
/// other bytes are glyphs. The cursor moves on and wraps at the last column.
/// Returns 0, or an error number when the console cannot be written.
int ConsoleWrite(std::string_view bytes);

/// Writes text that comes from the system (a file name, the program's path)
/// at the cursor like ConsoleWrite, but in the user's own character set
/// rather than code page 437. Bytes that are no character in it, and the
/// characters that would act on the screen (control and format characters,
/// platform/name_characters.h), show as a replacement character. Returns 0
/// or an error number.
int ConsoleWriteName(std::string_view bytes);

/// The attribute used for text written from now on.
uint8_t ConsoleAttribute();
void SetConsoleAttribute(uint8_t attribute);

/// The cursor's column and row, 1-based.
int ConsoleColumn();
int ConsoleRow();

/// Whether the console ends the program on a break key (Ctrl+C).
void SetBreakChecking(bool on);

/// Video service "set cursor type": high byte = start line (bits 0-4) and
/// visibility (bits 5-6 = 01 hides), low byte = end line. Like every call
/// that writes to the screen, returns 0 or an error number.
int SetCursorType(uint16_t shape);

/// Video service "set cursor position", page 0, 0-based row and column.
int SetCursorPosition(int row, int column);

/// Screen memory: stores `chars` into the character bytes of consecutive cells
/// from (column, row), 1-based, running on into the next row past the last
/// column. Attributes are not touched and the cursor does not move.
int PutScreenChars(int column, int row, std::string_view chars);

/// Direct console input without echo: waits for a key and gives its character
/// code; for an extended key 0, and at the next call its scan code. Break keys
/// arrive as plain bytes.
uint8_t ReadDirectKey();

/// A key as the keyboard firmware reports it.
struct KeyPress {
  uint8_t Code = 0;  // character code, 0 for an extended key
  uint8_t Scan = 0;  // scan code
};

/// Keyboard firmware "wait for key": both codes of the next key.
KeyPress ReadFirmwareKey();

/// What a key reader that gives one byte per read owes its next read: the
/// scan code of an extended key whose 0 it has given.
struct PendingScan {
  bool Owed = false;
  uint8_t Scan = 0;
};

/// The byte a one-byte-per-read reader gives for a fresh `key`: its code, and
/// for an extended key 0, with its scan code owed to the next read.
inline uint8_t FirstKeyByte(KeyPress key, PendingScan& pending) {
  if (key.Code == 0) pending = {true, key.Scan};
  return key.Code;
}

/// The owed scan code, which is then no longer owed.
inline uint8_t TakePendingScan(PendingScan& pending) {
  pending.Owed = false;
  return pending.Scan;
}

/// Switches the keyboard interface off or on. Keys typed while it is off are
/// thrown away when it comes back on.
void SetKeyboardEnabled(bool on);

/// The terminal's counterparts of the keyboard filters: while a filter is on,
/// the keys that would quit, suspend or pause the program (Ctrl+\, Ctrl+Z,
/// Ctrl+S/Ctrl+Q and the like) arrive as ordinary key bytes. Turning a filter
/// off puts back exactly what was found when it was turned on.
void SetQuitKeysFiltered(bool on);
void SetPauseKeysFiltered(bool on);
