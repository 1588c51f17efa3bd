#include "front/console.h"

#include "guard/exit_chain.h"
#include "platform/console.h"

int CursorColumn() { return ConsoleColumn(); }

int CursorRow() { return ConsoleRow(); }

std::string FormatThousands(int64_t value) {
  std::string s = std::to_string(value);
  // The walk stops before the first digit, past a minus sign, or -999 would become -,999.
  const size_t start = s[0] == '-' ? 2 : 1;
  // Walk from the last digit towards the front; the first comma goes three
  // digits from the end, every later one three digits before the first comma.
  for (size_t i = s.size(); i > start; --i) {
    const size_t comma = s.find(',');
    const size_t firstComma = comma == std::string::npos ? 0 : comma + 1;  // 1-based, 0 for none
    // For 1000000 the first test holds at i = 5 and gives 1000,000; that comma is character 5, so
    // the second test holds at i = 2 and gives 1,000,000.
    if (s.size() - i == 2 || firstComma == i + 3) {
      s.insert(i - 1, 1, ',');
    }
  }
  return s;
}

void Highlight() { SetConsoleAttribute(ConsoleAttribute() | IntensityBit); }

void Lowlight() { SetConsoleAttribute(ConsoleAttribute() & ~IntensityBit); }

void SetCursorShape(uint16_t shape) { CheckResult(SetCursorType(shape)); }

void HideCursor() { CheckResult(SetCursorType(HiddenCursorShape)); }

void NormalCursor() { CheckResult(SetCursorType(NormalCursorShape)); }

void GotoCell(int column, int row) { CheckResult(SetCursorPosition(row - 1, column - 1)); }

void WriteAt(int column, int row, const Text& text) {
  if (text.Length > 0) CheckResult(PutScreenChars(column, row, TextView(text)));
}

Text RepeatChar(const Text& c, int count) {
  return MakeText(std::string(static_cast<size_t>(count), static_cast<char>(TextAt(c, 1))));
}

Text CutAfter(const Text& text, int count) { return MakeText(TextView(text).substr(0, static_cast<size_t>(count))); }

uint8_t ReadRawKey() { return ReadDirectKey(); }

PendingScan ConsoleKeyScan;

void ResetConsoleRoutines() { ConsoleKeyScan = PendingScan{}; }

uint8_t ReadConsoleKey() {
  // An owed scan code goes out before a new key is read, which keeps the two bytes of an extended
  // key together.
  if (ConsoleKeyScan.Owed) return TakePendingScan(ConsoleKeyScan);
  const KeyPress key = ReadFirmwareKey();
  if (key.Code == 0 && key.Scan == 0) return 0x03;  // the break key gives both codes 0
  return FirstKeyByte(key, ConsoleKeyScan);
}
