#pragma once
// Console routines: printing at the cursor, text intensity, cursor shape and
// position, direct writes into the screen's cells, small text helpers and the
// two key readers. Every console write is followed by its result test.

#include <cstdint>
#include <string>
#include <string_view>

#include "guard/exit_chain.h"
#include "platform/console.h"
#include "text/text.h"

/// Cursor shapes (start line, visibility, end line) in use beside the normal
/// one (platform/console.h): hidden, the full block, and the underline hidden.
constexpr uint16_t HiddenCursorShape = 0x2000;
constexpr uint16_t BlockCursorShape = 0x000D;
constexpr uint16_t HiddenKeptCursorShape = HiddenCursorShape | NormalCursorShape;

/// Prints code page 437 text at the cursor in the current attribute. Inlined,
/// so a failing write is reported at the place of the print.
[[gnu::always_inline]] inline void Print(std::string_view text) { CheckResult(ConsoleWrite(text)); }

/// Prints text that comes from the system (a file name, the program's path)
/// as the user's character set has it.
[[gnu::always_inline]] inline void PrintName(std::string_view text) { CheckResult(ConsoleWriteName(text)); }

/// Prints `text`, then a line break (carriage return, line feed).
[[gnu::always_inline]] inline void PrintLine(std::string_view text = {}) {
  std::string line(text);
  line += "\r\n";
  CheckResult(ConsoleWrite(line));
}

/// The cursor's column and row, 1-based.
int CursorColumn();
int CursorRow();

/// The decimal text of `value` with a comma between groups of three digits.
std::string FormatThousands(int64_t value);

/// Text printed from now on in high (Highlight) or normal (Lowlight) intensity.
void Highlight();
void Lowlight();

/// Sets the cursor's shape (start line, visibility, end line).
void SetCursorShape(uint16_t shape);

/// Hides the cursor.
void HideCursor();

/// The underline cursor, lines 6 to 7.
void NormalCursor();

/// Moves the cursor to (column, row), 1-based.
void GotoCell(int column, int row);

/// Stores the characters of `text` into the cells from (column, row) on,
/// leaving their colours and the cursor alone; past column 80 it runs on
/// into the next row.
void WriteAt(int column, int row, const Text& text);

/// `count` copies of the first character of `c` (which is not empty).
Text RepeatChar(const Text& c, int count);

/// The first `count` characters of `text`.
Text CutAfter(const Text& text, int count);

/// Waits for a key, without echo and without reacting to break keys; an
/// extended key gives 0, then its scan code at the next call.
uint8_t ReadRawKey();

/// Like ReadRawKey, but through the keyboard firmware with its own held scan
/// code: an extended key gives 0 now and its scan code at the next call.
uint8_t ReadConsoleKey();

/// What ReadConsoleKey owes its next call; nothing at start-up.
extern PendingScan ConsoleKeyScan;

/// Gives the console routines' state its start values: no scan code owed.
void ResetConsoleRoutines();
