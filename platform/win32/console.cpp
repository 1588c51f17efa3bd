// The console on Windows: the process's console through its own input and
// screen buffer handles (CONIN$ and CONOUT$, so redirecting the standard
// handles does not capture the dialogue). Text goes out in wide characters
// through the code page 437 glyph table, whatever the console's code page;
// the text attribute is the console's own, with the same intensity bit; keys
// come from the console's input records (key_events.h), which a thread of
// their own reads from start-up on: a read is always pending, so no key waits
// in the console unread (and Wine's console, which takes over a terminal only
// once a read is pending, never lets the terminal echo a key). A console that
// is gone (Wine's, once its terminal is closed) counts as closed: a break
// request, as the console's close event is. Without a console the
// text goes to standard output as it stands and keys come from standard
// input, where the end of the input reads as Esc.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/key_codes.h"
#include "platform/name_characters.h"
#include "platform/posix/code_page.h"
#include "platform/posix/key_decoder.h"
#include "platform/win32/break_paths.h"
#include "platform/win32/key_events.h"
#include "platform/win32/names.h"
#include "platform/win32/windows_api.h"

namespace {

constexpr int PlainWidth = 80;
constexpr int PlainHeight = 25;
constexpr uint8_t CtrlCScan = 0x2E;
/// Wine's console on a terminal makes a key of each byte it cannot join into
/// a key sequence at once, with no Esc delay: a lone Esc (given without its
/// character), and each byte of a sequence that reached it in parts (as over
/// a slow line). Such an Esc is held for a terminal's usual Esc delay, and the
/// characters after it are decoded as the POSIX terminal decodes its bytes.
constexpr DWORD WineEscDelay = 100;  // ms

struct ConsoleState {
  bool Started = false;
  bool Taken = false;  // a console, with its modes changed
  HANDLE In = INVALID_HANDLE_VALUE;
  HANDLE Out = INVALID_HANDLE_VALUE;
  DWORD SavedInMode = 0;
  DWORD SavedOutMode = 0;
  WORD SavedAttribute = StartAttribute;
  CONSOLE_CURSOR_INFO SavedCursor{25, TRUE};
  uint8_t Attribute = StartAttribute;
  bool KeyboardOn = true;
  std::deque<KeyPress> Ready;  // keys read and not yet taken
  PendingScan DirectKeyScan;   // the scan code of an extended key ReadDirectKey owes
  KeyDecoder Split;            // a sequence Wine's console split, from its Esc on
  ULONGLONG SplitEnds = 0;     // when the Esc delay of that sequence ends
  // Without a console.
  int PlainColumn = 0;
  int PlainRow = 0;
  bool EndOfInput = false;
  bool AfterCarriageReturn = false;
};

ConsoleState Console;

// Between the input thread and the program's thread.
std::mutex RecordsLock;
std::vector<INPUT_RECORD> Records;  // read and not yet taken (guarded by RecordsLock)
HANDLE RecordsWaiting = nullptr;    // set while Records holds any
// Read on the system's thread that delivers break events.
std::atomic<bool> BreakChecking{true};
std::atomic<bool> QuitFiltered{false};
std::atomic<bool> PauseFiltered{false};

/// Whether a console call failed with `code` because the console is gone:
/// its server ended (under Wine, once the terminal it ran on was closed).
bool ConsoleGone(DWORD code) {
  return code == ERROR_INVALID_HANDLE || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
         code == ERROR_PIPE_NOT_CONNECTED;
}

/// A console that is gone is closed: a break request, as the close event
/// is, taken up at the next console call (or once the work that may not be
/// cut in two is done).
void TakeConsoleAsClosed() {
  if (BreakRequestEvent() != nullptr) SetEvent(BreakRequestEvent());
}

/// Error numbers of a console write: none for a console that is gone (its
/// close is taken up instead), the table's own codes as they are, any other
/// failure a device write fault.
int WriteErrorNumber() {
  const DWORD code = GetLastError();
  if (ConsoleGone(code)) {
    TakeConsoleAsClosed();
    return 0;
  }
  return code >= 1 && code <= 18 ? static_cast<int>(code) : DeviceWriteFault;
}

/// Ctrl+C is a break only with break checking on; the system handles it (and
/// the Pause key) itself only while the pause keys are not filtered.
void ApplyInputMode() {
  if (!Console.Taken) return;
  DWORD mode = ENABLE_EXTENDED_FLAGS | (Console.SavedInMode & (ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE));
  if (BreakChecking && !PauseFiltered) mode |= ENABLE_PROCESSED_INPUT;
  SetConsoleMode(Console.In, mode);
}

HANDLE OpenConsoleBuffer(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

CONSOLE_SCREEN_BUFFER_INFO BufferInfo() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(Console.Out, &info);
  return info;
}

/// Glyphs for code page 437 bytes.
std::wstring Glyphs(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (const char c : bytes) wide += static_cast<wchar_t>(GlyphCharacter(static_cast<uint8_t>(c)));
  return wide;
}

int WriteWide(const std::wstring& text) {
  DWORD written = 0;
  if (!text.empty() &&
      !WriteConsoleW(Console.Out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return WriteErrorNumber();
  }
  return 0;
}

/// 0Ah as the PC does it: down one row in the same column, scrolling at the
/// bottom. The console's own line feed also returns to the first column.
int LineFeed() {
  const SHORT column = BufferInfo().dwCursorPosition.X;
  if (const int error = WriteWide(L"\n")) return error;
  COORD place = BufferInfo().dwCursorPosition;
  place.X = column;
  return SetConsoleCursorPosition(Console.Out, place) ? 0 : WriteErrorNumber();
}

int WriteToConsole(std::string_view bytes) {
  if (!SetConsoleTextAttribute(Console.Out, Console.Attribute)) return WriteErrorNumber();
  size_t start = 0;
  for (size_t k = 0; k <= bytes.size(); ++k) {
    if (k < bytes.size() && bytes[k] != '\n' && bytes[k] != '\r') continue;
    if (const int error = WriteWide(Glyphs(bytes.substr(start, k - start)))) return error;
    if (k < bytes.size()) {
      const int error = bytes[k] == '\n' ? LineFeed() : WriteWide(L"\r");
      if (error != 0) return error;
    }
    start = k + 1;
  }
  return 0;
}

/// A name from the system as the user's code page shows it: a byte that is
/// no character there, and an unsafe one (platform/name_characters.h), as the
/// replacement character. Every unsafe character lies in the Basic
/// Multilingual Plane, so one UTF-16 unit tells.
std::wstring NameCharacters(std::string_view bytes) {
  std::wstring wide = WideName(std::string(bytes), false);
  for (wchar_t& c : wide) {
    if (IsUnsafeNameCharacter(static_cast<uint32_t>(c))) c = static_cast<wchar_t>(ReplacementCharacter);
  }
  return wide;
}

int WritePlain(std::string_view bytes) {
  DWORD written = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr)) {
    return WriteErrorNumber();
  }
  for (const char c : bytes) {
    if (c == '\r') {
      Console.PlainColumn = 0;
    } else if (c == '\n') {
      if (Console.PlainRow < PlainHeight - 1) ++Console.PlainRow;
    } else if (++Console.PlainColumn == PlainWidth) {
      Console.PlainColumn = 0;
      if (Console.PlainRow < PlainHeight - 1) ++Console.PlainRow;
    }
  }
  return 0;
}

/// Keys from standard input without a console: one byte a key, a line end
/// (CR, LF or CR LF) one Enter, the end of the input Esc.
KeyPress ReadPlainKey() {
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (Console.EndOfInput || !ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) || got == 0) {
      Console.EndOfInput = true;
      return {0x1B, EscScan};
    }
    const bool afterCr = Console.AfterCarriageReturn;
    Console.AfterCarriageReturn = c == '\r';
    if (c == '\n' && afterCr) continue;
    if (c == '\n' || c == '\r') return {'\r', EnterScan};
    const auto code = static_cast<uint8_t>(c);
    return {code, PlainScanCode(code)};
  }
}

/// The input thread: reads the console's input records as they come.
DWORD WINAPI ReadRecords(void*) {
  for (;;) {
    INPUT_RECORD records[32];
    DWORD count = 0;
    if (!ReadConsoleInputW(Console.In, records, 32, &count)) {
      if (ConsoleGone(GetLastError())) {
        TakeConsoleAsClosed();
        return 0;
      }
      Sleep(50);
      continue;
    }
    const std::lock_guard<std::mutex> hold(RecordsLock);
    Records.insert(Records.end(), records, records + count);
    SetEvent(RecordsWaiting);
  }
}

/// Forgets the records read and not yet taken, and those still in the console.
void DropRecords() {
  const std::lock_guard<std::mutex> hold(RecordsLock);
  FlushConsoleInputBuffer(Console.In);
  Records.clear();
  ResetEvent(RecordsWaiting);
}

/// Takes the keys the split sequence's bytes make so far; with `timedOut`,
/// the Esc delay has passed: a lone Esc is the Esc key, and a sequence still
/// unfinished is dropped whole.
void DecodeSplitSequence(bool timedOut) {
  for (;;) {
    const DecodedInput input = TakeInput(Console.Split, timedOut);
    if (input.Kind == InputKind::None) break;
    if (input.Kind == InputKind::Key) Console.Ready.push_back(input.Key);
  }
  if (timedOut) ClearKeyDecoder(Console.Split);
}

/// Takes a key event into a sequence that Wine's console split: true when it
/// is the sequence's.
bool TakeSplitSequenceEvent(const KEY_EVENT_RECORD& event) {
  const bool open = !Console.Split.Pending.empty();
  const bool modified = (event.dwControlKeyState &
                         (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED | LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const WCHAR character = event.uChar.UnicodeChar;
  if (event.bKeyDown && event.wVirtualKeyCode == VK_ESCAPE && character == 0 && !modified) {
    if (open) DecodeSplitSequence(true);
    FeedKeyBytes(Console.Split, "\x1b");
    Console.SplitEnds = GetTickCount64() + WineEscDelay;
    return true;
  }
  if (!open) return false;
  if (!event.bKeyDown) return true;  // the release of a key of the sequence
  if (character >= 0x20 && character < 0x7F && !modified) {
    FeedKeyBytes(Console.Split, std::string(1, static_cast<char>(character)));
    DecodeSplitSequence(false);
    return true;
  }
  DecodeSplitSequence(true);
  return false;
}

/// Takes the records the input thread has read into the ready keys; returns
/// at once when a break request comes first, and once the Esc delay of a
/// split sequence has passed.
void ReadInputRecords() {
  const HANDLE waits[] = {RecordsWaiting, BreakRequestEvent()};
  DWORD wait = INFINITE;
  if (!Console.Split.Pending.empty()) {
    const ULONGLONG now = GetTickCount64();
    wait = Console.SplitEnds > now ? static_cast<DWORD>(Console.SplitEnds - now) : 0;
  }
  const DWORD woke = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, wait);
  if (woke == WAIT_TIMEOUT) DecodeSplitSequence(true);
  if (woke != WAIT_OBJECT_0) return;
  std::vector<INPUT_RECORD> taken;
  {
    const std::lock_guard<std::mutex> hold(RecordsLock);
    taken.swap(Records);
    ResetEvent(RecordsWaiting);
  }
  for (const INPUT_RECORD& record : taken) {
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (TakeSplitSequenceEvent(event)) continue;
    KeyPress key;
    if (!KeyFromEvent(event, key)) continue;
    for (WORD n = 0; n < std::max<WORD>(event.wRepeatCount, 1); ++n) Console.Ready.push_back(key);
  }
}

KeyPress ReadKeyPress() {
  for (;;) {
    TakeUpBreakRequest();
    if (!Console.Taken) return ReadPlainKey();
    if (Console.Ready.empty()) {
      ReadInputRecords();
      continue;
    }
    const KeyPress key = Console.Ready.front();
    Console.Ready.pop_front();
    // With the pause keys filtered the system leaves Ctrl+C to us.
    if (BreakChecking && key.Code == 0x03 && key.Scan == CtrlCScan) {
      SetEvent(BreakRequestEvent());
      continue;
    }
    return key;
  }
}

/// Puts a key into the console's own input, behind the keys typed before it.
void PlaceKey(WORD virtualKey, WORD scan, WCHAR character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.wVirtualScanCode = scan;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  DWORD written = 0;
  WriteConsoleInputW(Console.In, &record, 1, &written);
}

}  // namespace

bool ConsoleTakesBreakKey(DWORD event) {
  if (!Console.Taken) return false;
  if (event == CTRL_C_EVENT && !BreakChecking) {
    PlaceKey('C', CtrlCScan, 0x03);
    return true;
  }
  if (event == CTRL_BREAK_EVENT && (!BreakChecking || QuitFiltered)) {
    PlaceKey(VK_CANCEL, PlacedBreakScan, 0);
    return true;
  }
  return false;
}

void StartConsole() {
  if (Console.Started) return;
  Console.Started = true;
  BreakChecking = true;
  Console.In = OpenConsoleBuffer(L"CONIN$");
  Console.Out = OpenConsoleBuffer(L"CONOUT$");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (Console.In == INVALID_HANDLE_VALUE || Console.Out == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(Console.In, &Console.SavedInMode) || !GetConsoleMode(Console.Out, &Console.SavedOutMode) ||
      !GetConsoleScreenBufferInfo(Console.Out, &info)) {
    return;  // no console: plain text
  }
  Console.Taken = true;
  Console.SavedAttribute = info.wAttributes;
  Console.Attribute = static_cast<uint8_t>(info.wAttributes);
  GetConsoleCursorInfo(Console.Out, &Console.SavedCursor);
  // Keys typed before the program was ready are not taken.
  FlushConsoleInputBuffer(Console.In);
  SetConsoleMode(Console.Out, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  ApplyInputMode();
  RecordsWaiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE reader = CreateThread(nullptr, 0, ReadRecords, nullptr, 0, nullptr);
  if (reader != nullptr) CloseHandle(reader);
}

void StopConsole() {
  if (!Console.Taken) return;
  SetConsoleTextAttribute(Console.Out, Console.SavedAttribute);
  SetConsoleCursorInfo(Console.Out, &Console.SavedCursor);
  SetConsoleMode(Console.Out, Console.SavedOutMode);
  // Keys typed while the keyboard was off are lost, also at the end.
  if (!Console.KeyboardOn) DropRecords();
  SetConsoleMode(Console.In, Console.SavedInMode);
  Console.Taken = false;
}

int ConsoleWrite(std::string_view bytes) {
  TakeUpBreakRequest();
  return Console.Taken ? WriteToConsole(bytes) : WritePlain(bytes);
}

int ConsoleWriteName(std::string_view bytes) {
  TakeUpBreakRequest();
  if (!Console.Taken) return WritePlain(bytes);
  if (!SetConsoleTextAttribute(Console.Out, Console.Attribute)) return WriteErrorNumber();
  return WriteWide(NameCharacters(bytes));
}

uint8_t ConsoleAttribute() { return Console.Attribute; }

void SetConsoleAttribute(uint8_t attribute) { Console.Attribute = attribute; }

int ConsoleColumn() { return Console.Taken ? BufferInfo().dwCursorPosition.X + 1 : Console.PlainColumn + 1; }

int ConsoleRow() {
  if (!Console.Taken) return Console.PlainRow + 1;
  const CONSOLE_SCREEN_BUFFER_INFO info = BufferInfo();
  return info.dwCursorPosition.Y - info.srWindow.Top + 1;
}

void SetBreakChecking(bool on) {
  BreakChecking = on;
  ApplyInputMode();
}

int SetCursorType(uint16_t shape) {
  TakeUpBreakRequest();
  if (!Console.Taken) return 0;
  // The console draws the cursor as a share of the cell's height: the PC's
  // lines out of a cell of 8 lines, or of 14 when the end line lies below 7.
  const int start = (shape >> 8) & 0x1F;
  const int end = shape & 0x1F;
  const int cellLines = end > 7 ? 14 : 8;
  const int lines = end >= start ? end - start + 1 : cellLines;
  CONSOLE_CURSOR_INFO cursor{};
  cursor.dwSize = static_cast<DWORD>(std::clamp(lines * 100 / cellLines, 1, 100));
  cursor.bVisible = ((shape >> 13) & 0x03) != 0x01;
  return SetConsoleCursorInfo(Console.Out, &cursor) ? 0 : WriteErrorNumber();
}

int SetCursorPosition(int row, int column) {
  TakeUpBreakRequest();
  if (!Console.Taken) {
    Console.PlainColumn = column;
    Console.PlainRow = row;
    return 0;
  }
  const CONSOLE_SCREEN_BUFFER_INFO info = BufferInfo();
  const COORD place{static_cast<SHORT>(column), static_cast<SHORT>(info.srWindow.Top + row)};
  return SetConsoleCursorPosition(Console.Out, place) ? 0 : WriteErrorNumber();
}

int PutScreenChars(int column, int row, std::string_view chars) {
  TakeUpBreakRequest();
  if (!Console.Taken || chars.empty()) return 0;
  const CONSOLE_SCREEN_BUFFER_INFO info = BufferInfo();
  const COORD place{static_cast<SHORT>(column - 1), static_cast<SHORT>(info.srWindow.Top + row - 1)};
  const std::wstring glyphs = Glyphs(chars);
  DWORD written = 0;
  // The console runs on into the next row past the last column itself, and
  // leaves the attributes and the cursor alone.
  if (!WriteConsoleOutputCharacterW(Console.Out, glyphs.data(), static_cast<DWORD>(glyphs.size()), place,
                                    &written)) {
    return WriteErrorNumber();
  }
  return 0;
}

uint8_t ReadDirectKey() {
  if (Console.DirectKeyScan.Owed) return TakePendingScan(Console.DirectKeyScan);
  const KeyPress key = ReadKeyPress();
  if (key.Code == 0 && key.Scan == 0) return 0x03;  // Ctrl+Break
  return FirstKeyByte(key, Console.DirectKeyScan);
}

KeyPress ReadFirmwareKey() { return ReadKeyPress(); }

void SetKeyboardEnabled(bool on) {
  const bool comingBack = on && !Console.KeyboardOn;
  Console.KeyboardOn = on;
  // Keys typed while the keyboard was off are thrown away. Keys from a file
  // or pipe are not typed at any moment, so they are all kept.
  if (!comingBack || !Console.Taken) return;
  DropRecords();
  Console.Ready.clear();
  ClearKeyDecoder(Console.Split);
  Console.DirectKeyScan = {};
}

void SetQuitKeysFiltered(bool on) { QuitFiltered = on; }

void SetPauseKeysFiltered(bool on) {
  PauseFiltered = on;
  ApplyInputMode();
}
