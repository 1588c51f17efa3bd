#include "platform/posix/screen_model.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/posix/code_page.h"

namespace {

// The terminal's cursor styles, as DECSCUSR numbers and Linux console codes.
constexpr int SteadyBlock = 2;
constexpr int SteadyUnderline = 4;
constexpr int LinuxHidden = 1;
constexpr int LinuxUnderline = 2;
constexpr int LinuxBlock = 8;

ScreenCell& CellAt(ScreenModel& s, int column, int row) {
  return s.Cells[static_cast<size_t>(row * s.Width + column)];
}

void Emit(ScreenModel& s, std::string_view bytes) { s.Out.append(bytes); }

void EmitNumberSequence(ScreenModel& s, const char* prefix, int n, const char* suffix) {
  s.Out += prefix;
  s.Out += std::to_string(n);
  s.Out += suffix;
}

// Brings the terminal's cursor to (column, row): CR or LF when that is all it
// takes (output processing is off, so each does just that), else an absolute
// move.
void EmitMove(ScreenModel& s, int column, int row) {
  if (s.PlainText) return;
  if (s.PlaceKnown && s.TerminalColumn == column && s.TerminalRow == row) return;
  if (s.PlaceKnown && s.TerminalRow == row && column == 0) {
    Emit(s, "\r");
  } else if (s.PlaceKnown && s.TerminalRow + 1 == row && column == 0) {
    Emit(s, "\r\n");  // the next row exists, so this line feed cannot scroll
  } else if (s.PlaceKnown && s.TerminalRow + 1 == row && s.TerminalColumn == column) {
    Emit(s, "\n");
  } else {
    s.Out += "\x1b[";
    s.Out += std::to_string(row + 1);
    s.Out += ';';
    s.Out += std::to_string(column + 1);
    s.Out += 'H';
  }
  s.PlaceKnown = true;
  s.TerminalColumn = column;
  s.TerminalRow = row;
}

void EmitBold(ScreenModel& s, bool bright) {
  if (s.PlainText || (s.BoldKnown && s.TerminalBold == bright)) return;
  Emit(s, bright ? "\x1b[1m" : "\x1b[22m");
  s.BoldKnown = true;
  s.TerminalBold = bright;
}

// One glyph at the terminal's cursor. With autowrap off the terminal's
// cursor stays on the last column after writing there.
void EmitGlyph(ScreenModel& s, uint8_t c) {
  if (s.Utf8) {
    AppendUtf8(s.Out, GlyphCharacter(c));
  } else {
    s.Out += GlyphStandIn(c);
  }
  if (s.TerminalColumn < s.Width - 1) ++s.TerminalColumn;
}

// Down one row; at the bottom the terminal scrolls with a line feed on its
// last row, and the model with it.
void LineFeed(ScreenModel& s) {
  if (s.PlainText) Emit(s, "\n");
  if (s.Row < s.Height - 1) {
    ++s.Row;
    return;
  }
  if (!s.PlainText) {
    EmitMove(s, s.Column, s.Height - 1);
    // Some terminals fill the new row with the current attributes.
    EmitBold(s, false);
    Emit(s, "\n");
  }
  std::move(s.Cells.begin() + s.Width, s.Cells.end(), s.Cells.begin());
  std::fill(s.Cells.end() - s.Width, s.Cells.end(), ScreenCell{' ', false, true});
}

void WriteGlyph(ScreenModel& s, uint8_t c) {
  const bool bright = (s.Attribute & IntensityBit) != 0;
  if (s.PlainText) {
    if (s.Utf8) {
      AppendUtf8(s.Out, GlyphCharacter(c));
    } else {
      s.Out += GlyphStandIn(c);
    }
  } else {
    EmitMove(s, s.Column, s.Row);
    EmitBold(s, bright);
    EmitGlyph(s, c);
  }
  CellAt(s, s.Column, s.Row) = {c, bright, true};
  if (++s.Column == s.Width) {
    s.Column = 0;
    LineFeed(s);
  }
}

void EmitCursorShape(ScreenModel& s) {
  if (s.PlainText) return;
  const bool hidden = ((s.Shape >> 8) & 0x60) == 0x20;
  const int start = (s.Shape >> 8) & 0x1F;
  const int end = s.Shape & 0x1F;
  // A cursor covering four lines or more looks like a block.
  const bool block = end - start >= 3;
  if (s.LinuxConsole) {
    const int code = hidden ? LinuxHidden : (block ? LinuxBlock : LinuxUnderline);
    if (!s.ShapeKnown || s.TerminalShape != code) EmitNumberSequence(s, "\x1b[?", code, "c");
    s.ShapeKnown = true;
    s.TerminalShape = code;
    return;
  }
  if (hidden) {
    // Hidden keeps whatever shape the terminal has.
    if (!s.VisibilityKnown || !s.TerminalHidden) Emit(s, "\x1b[?25l");
  } else {
    const int style = block ? SteadyBlock : SteadyUnderline;
    if (!s.ShapeKnown || s.TerminalShape != style) EmitNumberSequence(s, "\x1b[", style, " q");
    if (!s.VisibilityKnown || s.TerminalHidden) Emit(s, "\x1b[?25h");
    s.ShapeKnown = true;
    s.TerminalShape = style;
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

void ResizeScreenModel(ScreenModel& screen, int width, int height, int cursorRow) {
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

void PutScreenCells(ScreenModel& screen, int column, int row, std::string_view chars) {
  const long cellCount = static_cast<long>(screen.Cells.size());
  long offset = static_cast<long>(row - 1) * screen.Width + (column - 1);
  for (const char ch : chars) {
    if (offset >= 0 && offset < cellCount) {
      const int c = static_cast<int>(offset % screen.Width);
      const int r = static_cast<int>(offset / screen.Width);
      ScreenCell& cell = CellAt(screen, c, r);
      cell.Char = static_cast<uint8_t>(ch);
      cell.Known = true;
      if (!screen.PlainText) {
        EmitMove(screen, c, r);
        EmitBold(screen, cell.Bright);
        EmitGlyph(screen, cell.Char);
      }
    }
    ++offset;
  }
}

void ClaimScreenAfterCursor(ScreenModel& screen) {
  const auto first = screen.Cells.begin() + (screen.Row * screen.Width + screen.Column);
  std::fill(first, screen.Cells.end(), ScreenCell{' ', false, true});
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
  Emit(screen, "\x1b[?7l");
  for (int r = 0; r < screen.Height; ++r) {
    for (int c = 0; c < screen.Width; ++c) {
      const ScreenCell& cell = CellAt(screen, c, r);
      if (!cell.Known) continue;
      EmitMove(screen, c, r);
      EmitBold(screen, cell.Bright);
      EmitGlyph(screen, cell.Char);
    }
  }
  EmitCursorShape(screen);
  ShowScreenCursor(screen);
}
