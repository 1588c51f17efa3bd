#include "platform/posix/screen_model.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "platform/console.h"
#include "platform/name_characters.h"
#include "platform/posix/code_page.h"

namespace {

ScreenCell& CellAt(ScreenModel& s, int column, int row) {
  return s.Cells[static_cast<size_t>(row * s.Width + column)];
}

void Emit(ScreenModel& s, std::string_view bytes) { s.Out.append(bytes); }

void EmitCellGlyph(ScreenModel& s, const ScreenCell& cell) {
  if (cell.Character != 0) {
    if (s.Utf8) {
      AppendUtf8(s.Out, cell.Character);
    } else {
      s.Out += cell.Character <= 0xFF ? static_cast<char>(cell.Character) : '?';
    }
  } else if (s.Utf8) {
    AppendUtf8(s.Out, GlyphCharacter(cell.Char));
  } else {
    s.Out += GlyphStandIn(cell.Char);
  }
}

// Plain text on a terminal: brings the terminal's cursor to `column` of its
// line, left with backspaces (or a carriage return) and right by writing
// again what the cells hold. Another row is out of reach: the line the
// terminal is on takes its place.
void EmitLineMove(ScreenModel& s, int column, int row) {
  if (!s.LineEdits) return;
  s.TerminalRow = row;
  int& at = s.TerminalColumn;
  if (column < at) {
    if (!s.Controls.Backspace.empty() && at - column <= column) {
      for (; at > column; --at) Emit(s, s.Controls.Backspace);
      return;
    }
    Emit(s, "\r");
    at = 0;
  }
  for (; at < column; ++at) EmitCellGlyph(s, CellAt(s, at, row));
}

// While the model's place is a guess: the move from the terminal's cursor,
// counted in rows and columns, which holds wherever the cursor really is.
// The program's own cells are on the terminal's screen, above the guessed
// bottom row by as much as the guess is off, so such a move never meets an
// edge. False where the terminal has no counted moves.
bool EmitSteps(ScreenModel& s, int column, int row) {
  const TerminalControls& c = s.Controls;
  if (!s.PlaceGuessed || c.Up.empty()) return false;
  if (row != s.TerminalRow) s.Out += CursorSteps(row < s.TerminalRow ? c.Up : c.Down, std::abs(row - s.TerminalRow));
  if (column == 0 && s.TerminalColumn != 0) {
    Emit(s, "\r");
  } else if (column != s.TerminalColumn) {
    s.Out += CursorSteps(column < s.TerminalColumn ? c.Left : c.Right, std::abs(column - s.TerminalColumn));
  }
  return true;
}

// Brings the terminal's cursor to (column, row): CR or LF when that is all it
// takes (output processing is off, so each does just that), else a counted
// move while the place is a guess, else an absolute move.
void EmitMove(ScreenModel& s, int column, int row) {
  if (s.PlainText) return EmitLineMove(s, column, row);
  if (s.PlaceKnown && s.TerminalColumn == column && s.TerminalRow == row) return;
  if (s.PlaceKnown && s.TerminalRow == row && column == 0) {
    Emit(s, "\r");
  } else if (s.PlaceKnown && s.TerminalRow + 1 == row && column == 0) {
    Emit(s, "\r\n");  // the next row exists, so this line feed cannot scroll
  } else if (s.PlaceKnown && s.TerminalRow + 1 == row && s.TerminalColumn == column) {
    Emit(s, "\n");
  } else if (!s.PlaceKnown || !EmitSteps(s, column, row)) {
    s.Out += CursorAddress(s.Controls, row, column);
    s.PlaceGuessed = false;  // the terminal is now drawn where the guess says
  }
  s.PlaceKnown = true;
  s.TerminalColumn = column;
  s.TerminalRow = row;
}

void EmitBold(ScreenModel& s, bool bright) {
  if (s.PlainText || s.Controls.Bold.empty() || (s.BoldKnown && s.TerminalBold == bright)) return;
  Emit(s, bright ? s.Controls.Bold : s.Controls.Normal);
  s.BoldKnown = true;
  s.TerminalBold = bright;
}

// One glyph at the terminal's cursor. With autowrap off the terminal's
// cursor stays on the last column after writing there; with it on, where it
// goes is not known.
void EmitGlyph(ScreenModel& s, const ScreenCell& cell) {
  EmitCellGlyph(s, cell);
  if (s.TerminalColumn < s.Width - 1) {
    ++s.TerminalColumn;
  } else if (s.Controls.WrapOff.empty()) {
    s.PlaceKnown = false;
  }
}

// Down one row; at the bottom the terminal scrolls with a line feed on its
// last row, and the model with it. Plain text: a line feed, which on a
// terminal (no output processing) keeps the column.
void LineFeed(ScreenModel& s) {
  if (s.PlainText) {
    if (s.LineEdits && s.Column == 0 && s.TerminalColumn != 0) {
      Emit(s, "\r");
      s.TerminalColumn = 0;
    }
    Emit(s, "\n");
    s.TerminalRow = std::min(s.Row + 1, s.Height - 1);
  }
  if (s.Row < s.Height - 1) {
    ++s.Row;
    return;
  }
  if (!s.PlainText) {
    EmitMove(s, s.Column, s.Height - 1);
    // Some terminals fill the new row with the current attributes.
    EmitBold(s, false);
    Emit(s, "\n");
    if (s.PlaceGuessed) ++s.GuessedScrolls;
  }
  std::move(s.Cells.begin() + s.Width, s.Cells.end(), s.Cells.begin());
  std::fill(s.Cells.end() - s.Width, s.Cells.end(), ScreenCell{' ', false, true});
}

// One cell at the cursor: a code page 437 byte, or with `character` a
// character from the system.
void WriteGlyph(ScreenModel& s, uint8_t c, uint32_t character = 0) {
  const bool bright = (s.Attribute & IntensityBit) != 0;
  const ScreenCell cell{c, bright, true, character};
  if (s.PlainText && !s.LineEdits) {
    EmitCellGlyph(s, cell);
  } else {
    EmitMove(s, s.Column, s.Row);
    EmitBold(s, bright);
    EmitGlyph(s, cell);
  }
  CellAt(s, s.Column, s.Row) = cell;
  if (++s.Column == s.Width) {
    s.Column = 0;
    LineFeed(s);
  }
}

// Visibility first: on some terminals showing the cursor also resets its shape.
void EmitCursorShape(ScreenModel& s) {
  if (s.PlainText) return;
  const TerminalControls& c = s.Controls;
  const bool hidden = ((s.Shape >> 8) & 0x60) == 0x20;
  const int start = (s.Shape >> 8) & 0x1F;
  const int end = s.Shape & 0x1F;
  // A cursor covering four lines or more looks like a block.
  const bool block = end - start >= 3;
  if (hidden) {
    // Hidden keeps whatever shape the terminal has.
    if (!s.VisibilityKnown || !s.TerminalHidden) Emit(s, c.Hide);
  } else {
    if (!s.VisibilityKnown || s.TerminalHidden) {
      Emit(s, c.Show);
      // Where showing the cursor is how the underline is set, it is set now.
      if (c.Show == c.UnderlineCursor) {
        s.StyleSet = true;
        s.ShapeKnown = true;
        s.TerminalBlock = false;
      }
    }
    if (!s.ShapeKnown || s.TerminalBlock != block) Emit(s, block ? c.BlockCursor : c.UnderlineCursor);
    s.ShapeKnown = true;
    s.StyleSet = true;
    s.TerminalBlock = block;
  }
  s.VisibilityKnown = true;
  s.TerminalHidden = hidden;
}

}  // namespace

void StartScreenModel(ScreenModel& screen, int width, int height) {
  screen.Width = width;
  screen.Height = height;
  screen.Cells.assign(static_cast<size_t>(width * height), ScreenCell{});
  screen.Column = 0;
  screen.Row = 0;
  screen.PlaceKnown = false;
  screen.BoldKnown = false;
}

int ResizeScreenModel(ScreenModel& screen, int width, int height, int cursorRow) {
  const int target = cursorRow >= 0 ? std::min(cursorRow, height - 1) : std::min(screen.Row, height - 1);
  const int shift = screen.Row - target;  // rows the content moves up
  std::vector<ScreenCell> cells(static_cast<size_t>(width * height));
  for (int r = 0; r < height; ++r) {
    const int from = r + shift;
    if (from < 0 || from >= screen.Height) continue;
    for (int c = 0; c < width && c < screen.Width; ++c) {
      cells[static_cast<size_t>(r * width + c)] = CellAt(screen, c, from);
    }
  }
  screen.Cells = std::move(cells);
  screen.Width = width;
  screen.Height = height;
  screen.Row -= shift;
  screen.Column = std::min(screen.Column, width - 1);
  screen.PlaceKnown = false;
  return shift;
}

void WriteScreenText(ScreenModel& screen, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '\r') {
      screen.Column = 0;  // a plain-text reader gets only the line feeds
    } else if (c == '\n') {
      LineFeed(screen);
    } else {
      WriteGlyph(screen, c);
    }
  }
}

void WriteScreenName(ScreenModel& screen, std::string_view bytes) {
  while (!bytes.empty()) {
    uint32_t character = static_cast<uint8_t>(bytes[0]);
    size_t length = 1;
    if (screen.Utf8) std::tie(character, length) = DecodeUtf8(bytes);
    bytes.remove_prefix(length);
    if (IsUnsafeNameCharacter(character)) character = ReplacementCharacter;
    if (character < 0x80) {
      WriteGlyph(screen, static_cast<uint8_t>(character));
    } else {
      WriteGlyph(screen, '?', character);
    }
  }
}

void PutScreenCells(ScreenModel& screen, int column, int row, std::string_view chars) {
  const long cellCount = static_cast<long>(screen.Cells.size());
  long offset = static_cast<long>(row - 1) * screen.Width + (column - 1);
  for (const char ch : chars) {
    if (offset >= 0 && offset < cellCount) {
      const int c = static_cast<int>(offset % screen.Width);
      const int r = static_cast<int>(offset / screen.Width);
      ScreenCell& cell = CellAt(screen, c, r);
      cell.Char = static_cast<uint8_t>(ch);
      cell.Character = 0;
      cell.Known = true;
      // Plain text changes only the line the terminal is on.
      if (!screen.PlainText || (screen.LineEdits && r == screen.TerminalRow)) {
        EmitMove(screen, c, r);
        EmitBold(screen, cell.Bright);
        EmitGlyph(screen, cell);
      }
    }
    ++offset;
  }
}

void ClaimScreenAfterCursor(ScreenModel& screen) {
  const auto first = screen.Cells.begin() + (screen.Row * screen.Width + screen.Column);
  std::fill(first, screen.Cells.end(), ScreenCell{' ', false, true});
}

void GuessScreenPlace(ScreenModel& screen) {
  MoveScreenCursor(screen, 0, screen.Height - 1);
  screen.PlaceKnown = true;
  screen.TerminalColumn = 0;
  screen.TerminalRow = screen.Height - 1;
  screen.PlaceGuessed = true;
  MarkPlaceAsked(screen);
}

void MarkPlaceAsked(ScreenModel& screen) {
  screen.GuessedScrolls = 0;
  screen.AskedColumn = screen.Column;
  screen.AskedRow = screen.Row;
}

int TakeStartPlace(ScreenModel& screen, int column, int row) {
  if (!screen.PlaceGuessed) return 0;
  screen.PlaceGuessed = false;
  // The model's rows lay `off` rows below the terminal's when it was asked;
  // each scroll of the model since then was a row down on the terminal while
  // the terminal's cursor had not reached its bottom row.
  const int off = std::max(screen.AskedRow - row - screen.GuessedScrolls, 0);
  const int shift = ResizeScreenModel(screen, screen.Width, screen.Height, screen.Row - off);
  // Every output ends with the terminal's cursor on the model's; only a start
  // away from the line's start can leave it elsewhere.
  screen.PlaceKnown = column == screen.AskedColumn;
  screen.TerminalColumn = screen.Column;
  screen.TerminalRow = screen.Row;
  for (auto cell = screen.Cells.begin() + (screen.Row * screen.Width + screen.Column); cell != screen.Cells.end();
       ++cell) {
    if (!cell->Known) *cell = ScreenCell{' ', false, true};
  }
  return shift;
}

void MoveScreenCursor(ScreenModel& screen, int column, int row) {
  screen.Column = std::clamp(column, 0, screen.Width - 1);
  screen.Row = std::clamp(row, 0, screen.Height - 1);
}

void SetScreenCursorShape(ScreenModel& screen, uint16_t shape) {
  screen.Shape = shape;
  EmitCursorShape(screen);
}

void ShowScreenCursor(ScreenModel& screen) { EmitMove(screen, screen.Column, screen.Row); }

void RepaintScreen(ScreenModel& screen) {
  if (screen.PlainText) return;
  screen.PlaceKnown = screen.BoldKnown = screen.VisibilityKnown = screen.ShapeKnown = false;
  Emit(screen, screen.Controls.WrapOff);
  for (int r = 0; r < screen.Height; ++r) {
    for (int c = 0; c < screen.Width; ++c) {
      const ScreenCell& cell = CellAt(screen, c, r);
      if (!cell.Known) continue;
      EmitMove(screen, c, r);
      EmitBold(screen, cell.Bright);
      EmitGlyph(screen, cell);
    }
  }
  EmitCursorShape(screen);
  ShowScreenCursor(screen);
}
