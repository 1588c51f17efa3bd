// The simulated console: an 80x25 screen of character and attribute cells as
// in PC screen memory, one cursor that is both the console's and the
// hardware's, a cursor shape, and a scripted queue of keys.
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/key_codes.h"
#include "platform/name_characters.h"
#include "platform/sim/sim.h"

namespace {

constexpr uint8_t BreakKey = 0x03;

struct SimCell {
  uint8_t Char = ' ';
  uint8_t Attribute = StartAttribute;
};

struct ScriptedKey {
  KeyPress Key;
  bool DuringLockout = false;
};

struct SimConsole {
  SimCell Cells[SimRows][SimColumns];
  int Column = 0;  // cursor, 0-based
  int Row = 0;
  uint8_t Attribute = StartAttribute;
  uint16_t Shape = NormalCursorShape;
  std::deque<ScriptedKey> Keys;
  PendingScan DirectKeyScan;  // what ReadDirectKey owes its next call
  bool KeyboardOn = true;
  bool BreakChecking = true;
  bool QuitFiltered = false;
  bool PauseFiltered = false;
  int WriteFailure = 0;
};

SimConsole Sim;

// Line feed as the PC does it: down one row, the screen scrolls up at the
// bottom and the new bottom row is blank.
void LineFeed() {
  if (Sim.Row < SimRows - 1) {
    ++Sim.Row;
    return;
  }
  for (int r = 1; r < SimRows; ++r) {
    for (int c = 0; c < SimColumns; ++c) Sim.Cells[r - 1][c] = Sim.Cells[r][c];
  }
  for (SimCell& cell : Sim.Cells[SimRows - 1]) cell = SimCell{};
}

// The PC moves on to the next row as soon as the last column is written.
void PutGlyph(uint8_t c) {
  Sim.Cells[Sim.Row][Sim.Column] = {c, Sim.Attribute};
  if (++Sim.Column == SimColumns) {
    Sim.Column = 0;
    LineFeed();
  }
}

KeyPress NextScriptedKey() {
  if (Sim.Keys.empty()) throw SimKeysExhausted{};
  const KeyPress key = Sim.Keys.front().Key;
  Sim.Keys.pop_front();
  return key;
}

const SimCell& CellAt(int column, int row) { return Sim.Cells[row - 1][column - 1]; }

}  // namespace

void StartConsole() {
  Sim.Attribute = StartAttribute;
  Sim.BreakChecking = true;
}

void StopConsole() {}

int ConsoleWrite(std::string_view bytes) {
  if (Sim.WriteFailure != 0) return Sim.WriteFailure;
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '\r') {
      Sim.Column = 0;
    } else if (c == '\n') {
      LineFeed();
    } else {
      PutGlyph(c);
    }
  }
  return 0;
}

// The simulated screen holds bytes: a name's bytes land in its cells as they
// are. As on a real console, an unsafe character (platform/name_characters.h)
// shows as a replacement character, '?', all its bytes one cell: a name never
// moves the cursor nor turns a line around. The bytes are read as UTF-8, and
// a byte that begins no UTF-8 character as the character of that value, so a
// C1 control is caught in either form.
int ConsoleWriteName(std::string_view bytes) {
  std::string shown;
  while (!bytes.empty()) {
    auto [character, length] = DecodeUtf8(bytes);
    if (character == ReplacementCharacter && length == 1) character = static_cast<uint8_t>(bytes[0]);
    shown += IsUnsafeNameCharacter(character) ? std::string_view("?") : bytes.substr(0, length);
    bytes.remove_prefix(length);
  }
  return ConsoleWrite(shown);
}

uint8_t ConsoleAttribute() { return Sim.Attribute; }

void SetConsoleAttribute(uint8_t attribute) { Sim.Attribute = attribute; }

int ConsoleColumn() { return Sim.Column + 1; }

int ConsoleRow() { return Sim.Row + 1; }

void SetBreakChecking(bool on) { Sim.BreakChecking = on; }

int SetCursorType(uint16_t shape) {
  Sim.Shape = shape;
  return Sim.WriteFailure;
}

int SetCursorPosition(int row, int column) {
  // The firmware keeps the cursor on the screen.
  Sim.Row = row < 0 ? 0 : (row >= SimRows ? SimRows - 1 : row);
  Sim.Column = column < 0 ? 0 : (column >= SimColumns ? SimColumns - 1 : column);
  return Sim.WriteFailure;
}

int PutScreenChars(int column, int row, std::string_view chars) {
  int offset = (row - 1) * SimColumns + (column - 1);
  for (const char ch : chars) {
    // Screen memory beyond the last cell is not shown; drop what lands there.
    if (offset >= 0 && offset < SimRows * SimColumns) {
      Sim.Cells[offset / SimColumns][offset % SimColumns].Char = static_cast<uint8_t>(ch);
    }
    ++offset;
  }
  return Sim.WriteFailure;
}

uint8_t ReadDirectKey() {
  if (Sim.DirectKeyScan.Owed) return TakePendingScan(Sim.DirectKeyScan);
  return FirstKeyByte(NextScriptedKey(), Sim.DirectKeyScan);
}

// Only the console layer's key read checks for the break keys; direct console
// input passes them on as bytes.
KeyPress ReadFirmwareKey() {
  const KeyPress key = NextScriptedKey();
  if (Sim.BreakChecking && (key.Code == BreakKey || (key.Code == 0 && key.Scan == 0))) {
    SimRequestBreak();
  }
  return key;
}

void SetKeyboardEnabled(bool on) {
  if (on && !Sim.KeyboardOn) {
    std::erase_if(Sim.Keys, [](const ScriptedKey& key) { return key.DuringLockout; });
    Sim.DirectKeyScan = {};
  }
  Sim.KeyboardOn = on;
}

void SetQuitKeysFiltered(bool on) { Sim.QuitFiltered = on; }

void SetPauseKeysFiltered(bool on) { Sim.PauseFiltered = on; }

void SimResetConsole() { Sim = SimConsole{}; }

void SimTypeKey(uint8_t code, uint8_t scan) { Sim.Keys.push_back({{code, scan}, false}); }

void SimTypeText(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    SimTypeKey(c, PlainScanCode(c));
  }
}

void SimTypeKeyDuringLockout(uint8_t code, uint8_t scan) { Sim.Keys.push_back({{code, scan}, true}); }

int SimTypedKeysLeft() { return static_cast<int>(Sim.Keys.size()); }

uint8_t SimChar(int column, int row) { return CellAt(column, row).Char; }

uint8_t SimAttribute(int column, int row) { return CellAt(column, row).Attribute; }

std::string SimRowText(int row) {
  std::string text;
  for (int c = 1; c <= SimColumns; ++c) text += static_cast<char>(CellAt(c, row).Char);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string SimScreenText() {
  int last = SimRows;
  while (last > 0 && SimRowText(last).empty()) --last;
  std::string text;
  for (int r = 1; r <= last; ++r) {
    if (r > 1) text += '\n';
    text += SimRowText(r);
  }
  return text;
}

int SimCursorColumn() { return Sim.Column + 1; }

int SimCursorRow() { return Sim.Row + 1; }

uint16_t SimCursorShape() { return Sim.Shape; }

bool SimKeyboardEnabled() { return Sim.KeyboardOn; }

bool SimBreakChecking() { return Sim.BreakChecking; }

bool SimQuitKeysFiltered() { return Sim.QuitFiltered; }

bool SimPauseKeysFiltered() { return Sim.PauseFiltered; }

void SimFailConsoleWrites(int error) { Sim.WriteFailure = error; }
