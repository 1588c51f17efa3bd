#include "front/field_editor.h"

#include <string>

#include "front/console.h"

Text EditBuffer;

void ResetFieldEditor() { EditBuffer = Text{}; }

// The running call's own state between keys. The text itself lives in
// EditBuffer.
struct FieldState {
  int Column = 1;
  int Row = 1;
  int Width = 1;
  Text Fill;       // one character: the mark of an empty cell
  Text Mask;       // one character, or empty to show the text itself
  int Cursor = 0;  // 0-based cell index
  bool InsertMode = false;
  uint8_t PendingCode = 0;  // scan code of the key in hand, 0 for a plain key
  bool Ended = false;
  uint8_t ExitKey = 0;
};

AcceptedSet DigitSet() {
  AcceptedSet digits;
  for (int c = '0'; c <= '9'; ++c) digits.set(c);
  return digits;
}

// The characters of EditBuffer from 0-based index `from` to its end.
static std::string BufferFrom(int from) { return std::string(TextView(EditBuffer).substr(from)); }

static void InsertCharAt(Text& text, int index, uint8_t c) {
  for (int k = text.Length; k > index; --k) text.Chars[k] = text.Chars[k - 1];
  text.Chars[index] = c;
  ++text.Length;
}

static void RemoveCharAt(Text& text, int index) {
  for (int k = index; k + 1 < text.Length; ++k) text.Chars[k] = text.Chars[k + 1];
  --text.Length;
}

// Shows character `c` of the text in the cell at screen column `cell`: the
// mask character when there is one.
static void PaintChar(const FieldState& field, int cell, uint8_t c) {
  const Text shown = field.Mask.Length > 0 ? field.Mask : MakeText(std::string(1, static_cast<char>(c)));
  WriteAt(cell, field.Row, shown);
}

static void MoveCursor(const FieldState& field) { GotoCell(field.Column + field.Cursor, field.Row); }

// Repaints what a removal changed; the cursor already stands where it ends up.
static void PaintAfterRemoval(const FieldState& field) {
  const int n = EditBuffer.Length;
  const int p = field.Cursor;
  const std::string fill = std::string(TextView(field.Fill));
  if (field.Mask.Length == 0) {
    // The rest of the text moves one cell left and the freed cell is filled.
    WriteAt(field.Column + p, field.Row, MakeText(BufferFrom(p) + fill));
  } else if (p > 0) {
    // Masked cells all look alike, so only the end of the text changes.
    WriteAt(field.Column + n - 1, field.Row, MakeText(std::string(TextView(field.Mask)) + fill));
  } else {
    WriteAt(field.Column + n, field.Row, field.Fill);
  }
}

static void TypeChar(FieldState& field, uint8_t c) {
  const int n = EditBuffer.Length;
  int& p = field.Cursor;
  if (p == n && n < field.Width) {
    AppendChar(EditBuffer, c);
    PaintChar(field, field.Column + p, c);
    ++p;
  } else if (n < field.Width) {
    if (field.InsertMode) {
      InsertCharAt(EditBuffer, p, c);
    } else {
      EditBuffer.Chars[p] = c;
    }
    if (field.Mask.Length == 0) {
      WriteAt(field.Column + p, field.Row, MakeText(BufferFrom(p)));
    } else {
      WriteAt(field.Column + EditBuffer.Length - 1, field.Row, field.Mask);
    }
    ++p;
  } else if (!field.InsertMode) {
    // A full field takes characters only by overwriting.
    EditBuffer.Chars[p] = c;
    PaintChar(field, field.Column + p, c);
    ++p;
  }
}

static void HandleControlKey(FieldState& field, uint8_t key) {
  int& p = field.Cursor;
  switch (key) {
    case CtrlYKey:
      if (EditBuffer.Length > 0) WriteAt(field.Column, field.Row, RepeatChar(field.Fill, EditBuffer.Length));
      p = 0;
      EditBuffer = Text{};
      GotoCell(field.Column, field.Row);
      break;
    case BackspaceKey:
      if (p == 0) break;
      if (p + 1 == field.Width && p < EditBuffer.Length) {
        // On the last cell of a full field the character to go is the one
        // under the cursor.
        field.PendingCode = DeleteScan;
        break;
      }
      RemoveCharAt(EditBuffer, p - 1);
      --p;
      MoveCursor(field);
      PaintAfterRemoval(field);
      break;
    case TabKey:
    case EnterKey:
      field.ExitKey = key;
      field.Ended = true;
      break;
    default: break;
  }
}

static bool IsEndingScan(uint8_t code) {
  return (code >= UpScan && code <= PageUpScan) || code == DownScan || code == PageDownScan ||
         (code >= F1Scan && code <= F10Scan);
}

static void HandlePendingCode(FieldState& field) {
  int& p = field.Cursor;
  const int n = EditBuffer.Length;
  const uint8_t code = field.PendingCode;
  if (code == LeftScan) {
    if (p > 0) {
      --p;
      MoveCursor(field);
    }
  } else if (code == RightScan) {
    if (p < n && p + 1 < field.Width) {
      ++p;
      MoveCursor(field);
    }
  } else if (code == InsertScan) {
    field.InsertMode = !field.InsertMode;
  } else if (code == DeleteScan) {
    if (p < n) {
      RemoveCharAt(EditBuffer, p);
      PaintAfterRemoval(field);
    }
  } else if (code == HomeScan) {
    p = 0;
    MoveCursor(field);
  } else if (code == EndScan) {
    p = n < field.Width ? n : field.Width - 1;
    MoveCursor(field);
  } else if (IsEndingScan(code)) {
    field.ExitKey = code;
    field.Ended = true;
  }
}

static void HandleKey(FieldState& field, const AcceptedSet& accepted) {
  field.PendingCode = 0;
  // Overwrite mode shows a block cursor; insert mode leaves the shape alone.
  if (!field.InsertMode) SetCursorShape(BlockCursorShape);
  const uint8_t key = ReadRawKey();
  if (key == 0) field.PendingCode = ReadRawKey();
  if (key == EscKey) {
    // Esc ends the edit, yet the rest of this key's handling still runs.
    field.ExitKey = EscKey;
    field.Ended = true;
  }
  if (accepted.test(key)) {
    TypeChar(field, key);
    if (field.Cursor > field.Width - 1) field.Cursor = field.Width - 1;
    MoveCursor(field);
    return;
  }
  HandleControlKey(field, key);
  HandlePendingCode(field);
}

// Paints the field with its starting text and places the cursor.
static void PrepareField(FieldState& field, const Text& defaultText, int initialCursor) {
  Text start = defaultText;
  if (start.Length > field.Width) start = CutAfter(start, field.Width);
  int cursor = initialCursor;
  if (cursor > start.Length) cursor = start.Length;
  if (cursor == -1) cursor = start.Length;
  if (cursor >= field.Width) cursor = field.Width - 1;
  EditBuffer = start;
  WriteAt(field.Column, field.Row, RepeatChar(field.Fill, field.Width));
  if (start.Length > 0) {
    WriteAt(field.Column, field.Row, field.Mask.Length == 0 ? start : RepeatChar(field.Mask, start.Length));
  }
  field.Cursor = cursor;
  MoveCursor(field);
}

Text EditField(uint8_t column, uint8_t row, const Text& defaultText, const Text& fillText, const Text& maskText,
               int16_t width, int16_t initialCursor, const AcceptedSet& accepted, bool insert, uint8_t& exitKey) {
  FieldState field;
  field.Column = column;
  field.Row = row;
  field.Width = width;
  field.Mask = CutAfter(maskText, 1);
  field.Fill = fillText.Length == 0 ? MakeText(" ") : CutAfter(fillText, 1);
  field.InsertMode = insert;
  PrepareField(field, defaultText, initialCursor);
  while (!field.Ended) HandleKey(field, accepted);
  exitKey = field.ExitKey;
  SetCursorShape(HiddenKeptCursorShape);
  PrintLine();
  return EditBuffer;
}
