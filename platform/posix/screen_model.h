#pragma once
// The terminal's screen as the console knows it. A terminal cannot be asked
// what a cell holds, so every output goes through this model: per cell the
// character and its intensity, the cursor, the text attribute, the cursor
// shape, and what the terminal is believed to have now (cursor place, bold,
// cursor shape and visibility). The routines append the escape sequences that
// bring the terminal along to `Out`; emitting a move or SGR only when the
// terminal does not have it already. Nothing here does any I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/terminal_traits.h"

#include "platform/console.h"

struct ScreenCell {
  uint8_t Char = ' ';
  bool Bright = false;
  bool Known = false;      // written by the program, so it can be painted again
  uint32_t Character = 0;  // a character from the system, shown as it is; 0: Char's glyph
};

struct ScreenModel {
  int Width = 80;
  int Height = 25;
  std::vector<ScreenCell> Cells;  // row after row
  int Column = 0;                 // the cursor, 0-based
  int Row = 0;
  uint8_t Attribute = StartAttribute;
  uint16_t Shape = NormalCursorShape;

  bool PlainText = false;  // no cursor addressing: text only, no escape sequences
  bool LineEdits = false;  // plain text on a terminal: the cursor moves back on its line
  bool Utf8 = true;        // glyphs in UTF-8, else ASCII stand-ins
  TerminalControls Controls;

  // What the terminal is believed to have; a "Known" false forces the next
  // output that depends on it to set it.
  bool PlaceKnown = false;
  int TerminalColumn = 0;
  int TerminalRow = 0;
  // The model's rows are a guess (GuessScreenPlace) that only moves relative
  // to the terminal's cursor have relied on so far. The model's cursor when
  // the terminal was asked where its own is, and the model's scrolls since.
  bool PlaceGuessed = false;
  int AskedColumn = 0;
  int AskedRow = 0;
  int GuessedScrolls = 0;
  bool BoldKnown = false;
  bool TerminalBold = false;
  bool VisibilityKnown = false;
  bool TerminalHidden = false;
  bool ShapeKnown = false;
  bool TerminalBlock = false;  // the block shape, else the underline
  bool StyleSet = false;       // the model has set the terminal's cursor style at all

  std::string Out;  // bytes for the terminal, written by the caller
};

/// A model of `width` x `height` blank, unknown cells, cursor at the top left.
void StartScreenModel(ScreenModel& screen, int width, int height);

/// Follows a change of the terminal's size. The rows move so that the
/// cursor's row lands on `cursorRow` (0-based), where the terminal says its
/// cursor is now; with -1 they stay, unless the cursor's row would be cut
/// off, when they scroll up just enough. Columns are kept from the left.
/// Returns how many rows the content moved up (down when negative).
int ResizeScreenModel(ScreenModel& screen, int width, int height, int cursorRow = -1);

/// Writes code page 437 bytes at the cursor in the current attribute, the PC
/// way: CR to column 1, LF one row down (scrolling at the bottom), the wrap
/// right after the last column. Expects autowrap off on the terminal.
void WriteScreenText(ScreenModel& screen, std::string_view bytes);

/// Writes text that comes from the system (a file name, the program's path)
/// at the cursor like WriteScreenText, in the terminal's character set: on a
/// UTF-8 terminal decoded as UTF-8, elsewhere byte by byte. Bytes that are
/// no character, and the characters platform/name_characters.h calls unsafe,
/// show as the replacement character.
void WriteScreenName(ScreenModel& screen, std::string_view bytes);

/// Stores characters into consecutive cells from (column, row), 1-based,
/// running on into the next row; each cell keeps its intensity, and cells
/// past the end of the screen are dropped. The cursor stays in the model;
/// the terminal's cursor is brought back by ShowScreenCursor.
void PutScreenCells(ScreenModel& screen, int column, int row, std::string_view chars);

/// Takes the cells from the cursor to the end of the screen as blank on the
/// terminal, as they are below and after a shell's prompt, so a repaint
/// clears them too.
void ClaimScreenAfterCursor(ScreenModel& screen);

/// Starts the model at the start of the bottom row, where the terminal's
/// cursor is after most commands, as a guess: until the terminal says where
/// its cursor is (TakeStartPlace), the model's output moves the cursor only
/// relative to where it is (text, carriage return, line feed, moves counted
/// in rows and columns) as long as the terminal has such moves; an absolute
/// move relies on the guess.
void GuessScreenPlace(ScreenModel& screen);

/// The terminal has been asked where its cursor is, now.
void MarkPlaceAsked(ScreenModel& screen);

/// The terminal's cursor stood at (column, row), 0-based, when it was asked.
/// While no absolute move has relied on the guess, the model's rows move to
/// where they are on the terminal and what lies after the cursor and was
/// never written is taken as blank; returns how many rows the content moved
/// up, as ResizeScreenModel does. Once the guess has been relied on, nothing
/// changes (0).
int TakeStartPlace(ScreenModel& screen, int column, int row);

/// Moves the cursor to (column, row), 0-based, kept on the screen.
void MoveScreenCursor(ScreenModel& screen, int column, int row);

/// Sets the cursor shape (PC cursor type: start line with visibility, end line).
void SetScreenCursorShape(ScreenModel& screen, uint16_t shape);

/// Brings the terminal's cursor to the model's cursor; the last step of every
/// output so the user sees the cursor where the program has it.
void ShowScreenCursor(ScreenModel& screen);

/// Forgets what the terminal was believed to have and paints every known cell,
/// the cursor and its shape again (after a resize or a stop).
void RepaintScreen(ScreenModel& screen);
