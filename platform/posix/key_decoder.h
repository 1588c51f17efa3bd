#pragma once
// The key decoder: turns the bytes a terminal sends into the PC's key codes
// (character code and scan code; extended keys have code 0). Pure: bytes go
// in, keys come out; the caller reads the terminal and keeps the time.

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

/// A key sequence from the terminal's own description, and the key it means.
struct KeySequence {
  std::string Bytes;
  KeyPress Key;
};

enum class InputKind {
  None,          // nothing complete yet
  Key,           // a key press
  CursorReport,  // the terminal's answer to a cursor-position request
  StyleReport,   // the terminal's answer to a cursor-style request
};

struct DecodedInput {
  InputKind Kind = InputKind::None;
  KeyPress Key;
  int Row = 0;  // 1-based, for CursorReport
  int Column = 0;
  int Style = -1;  // for StyleReport: the cursor style number, -1 when the terminal has none to say
};

struct KeyDecoder {
  std::vector<KeySequence> TerminalKeys;  // matched first, exactly
  std::string Pending;                    // bytes received and not yet decoded
  bool Utf8 = true;                       // bytes 80h and above come as UTF-8
  bool LineFeedIsEnter = false;           // for keys read from a file or pipe
  bool ExpectingCursorReport = false;     // a cursor-position request is out
  bool ExpectingStyleReport = false;      // a cursor-style request is out
  bool MetaSetsEighthBit = false;         // Alt+key comes as the key's byte plus 80h
  bool AfterCarriageReturn = false;       // the last byte taken was CR
};

/// Appends bytes read from the terminal.
void FeedKeyBytes(KeyDecoder& decoder, std::string_view bytes);

/// Takes the next complete input from the pending bytes, swallowing sequences
/// that mean no key. Esc followed by a printable key (within the Esc delay)
/// is that key with Alt, as is the key's byte with 80h added on a terminal
/// whose meta key sets the eighth bit: 0 and the PC's Alt scan code. None when nothing is pending or, with bytes left pending,
/// when they begin a sequence that is not complete yet; once the caller has
/// waited the Esc delay without more bytes it calls again with `timedOut`: a
/// lone Esc then becomes the Esc key and a half-read sequence is dropped whole.
DecodedInput TakeInput(KeyDecoder& decoder, bool timedOut);

/// Forgets the pending bytes (keys typed while the keyboard was off).
void ClearKeyDecoder(KeyDecoder& decoder);
