#include "platform/posix/key_decoder.h"

#include <algorithm>

#include "platform/key_codes.h"
#include "platform/posix/code_page.h"

namespace {

constexpr char Esc = '\x1b';

// A sequence that never ends is dropped once it is this long.
constexpr size_t LongestSequence = 32;

enum class MatchStatus { Complete, Incomplete };

// The outcome of looking at the front of the pending bytes: how many bytes
// form one unit, and what they mean (Kind None: swallowed).
struct Match {
  MatchStatus Status = MatchStatus::Complete;
  size_t Length = 0;
  DecodedInput Input;
};

Match Incomplete() { return {MatchStatus::Incomplete, 0, {}}; }

Match Swallow(size_t length) { return {MatchStatus::Complete, length, {}}; }

Match KeyOf(size_t length, uint8_t code, uint8_t scan) {
  return {MatchStatus::Complete, length, {InputKind::Key, {code, scan}, 0, 0}};
}

Match ExtendedKey(size_t length, uint8_t scan) { return KeyOf(length, 0, scan); }

bool IsPrintable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The key `c` (printable ASCII) pressed with Alt, as the PC keyboard gives
// it: 0 and the key's scan code, the top row's keys with codes of their own
// (Alt+1 to Alt+= are 78h to 83h). Alt+Space still types a blank.
Match AltKey(size_t length, uint8_t c) {
  const uint8_t scan = PlainScanCode(c);
  if (c == ' ') return KeyOf(length, ' ', scan);
  return ExtendedKey(length, AltScanCode(scan));
}

// Esc before another control byte: Backspace and Enter have Alt codes of
// their own on the PC; any other byte follows a lone Esc.
Match AltOfControlByte(uint8_t c) {
  if (c == 0x7F || c == 0x08) return ExtendedKey(2, BackspaceScan);
  if (c == '\r') return ExtendedKey(2, EnterScan);
  return KeyOf(1, 0x1B, EscScan);
}

bool IsParameterByte(char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediateByte(char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7E; }

// The numbers of a parameter string "1;5": missing ones count as 0.
std::vector<int> ParseNumbers(std::string_view params) {
  std::vector<int> numbers(1, 0);
  for (const char c : params) {
    if (c == ';' || c == ':') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 9999);
    }
  }
  return numbers;
}

// Modifier keys as a sequence's modifier parameter counts them, less one.
constexpr int ShiftBit = 1;
constexpr int AltBit = 2;
constexpr int CtrlBit = 4;

// The modifier keys that the parameter after the first names (xterm: 1 +
// the bits); none when there is no such parameter.
int ModifiersOf(const std::vector<int>& numbers) {
  return numbers.size() > 1 && numbers[1] > 1 ? (numbers[1] - 1) & (ShiftBit | AltBit | CtrlBit) : 0;
}

uint8_t ModifiedScan(uint8_t scan, int modifiers) {
  return ModifiedScanCode(scan, (modifiers & ShiftBit) != 0, (modifiers & CtrlBit) != 0, (modifiers & AltBit) != 0);
}

Match ModifiedKey(size_t length, int scan, int modifiers) {
  if (scan < 0) return Swallow(length);
  return ExtendedKey(length, ModifiedScan(static_cast<uint8_t>(scan), modifiers));
}

// Keys named by the final byte of CSI or SS3; rxvt's lower-case finals are
// the same keys with a modifier (see MeaningOfCsi and MatchSs3).
int ScanForFinal(char final) {
  switch (final) {
    case 'A':
    case 'a': return UpScan;
    case 'B':
    case 'b': return DownScan;
    case 'C':
    case 'c': return RightScan;
    case 'D':
    case 'd': return LeftScan;
    case 'H': return HomeScan;
    case 'F': return EndScan;
    case 'P': return F1Scan;
    case 'Q': return F1Scan + 1;
    case 'R': return F1Scan + 2;
    case 'S': return F1Scan + 3;
    default: return -1;
  }
}

// Keys of the "CSI n ~" family, by their number.
int ScanForNumber(int n) {
  switch (n) {
    case 1:
    case 7: return HomeScan;
    case 4:
    case 8: return EndScan;
    case 2: return InsertScan;
    case 3: return DeleteScan;
    case 5: return PageUpScan;
    case 6: return PageDownScan;
    default: break;
  }
  if (n >= 11 && n <= 15) return F1Scan + (n - 11);      // F1..F5
  if (n >= 17 && n <= 21) return F1Scan + 5 + (n - 17);  // F6..F10
  return -1;
}

Match MeaningOfCsi(const KeyDecoder& decoder, size_t length, std::string_view params, char final) {
  if (!params.empty() && std::string_view("<=>?").find(params[0]) != std::string_view::npos) {
    return Swallow(length);  // replies and private reports, never keys
  }
  const std::vector<int> numbers = ParseNumbers(params);
  if (final == 'R' && numbers.size() == 2) {
    // A cursor-position reply looks like a modified F3. It is a reply when one
    // was asked for, or when it names a row below the first.
    if (decoder.ExpectingCursorReport) {
      return {MatchStatus::Complete, length, {InputKind::CursorReport, {}, numbers[0], numbers[1]}};
    }
    if (numbers[0] != 1) return Swallow(length);
  }
  int modifiers = ModifiersOf(numbers);
  // rxvt marks Ctrl with '^', Shift with '$', both with '@'.
  if (final == '^' || final == '@') modifiers |= CtrlBit;
  if (final == '$' || final == '@') modifiers |= ShiftBit;
  if (final == '~' || final == '^' || final == '@' || final == '$') {
    return ModifiedKey(length, ScanForNumber(numbers[0]), modifiers);
  }
  if (final == 'Z') return ExtendedKey(length, TabScan);    // Shift+Tab
  if (final >= 'a' && final <= 'd') modifiers |= ShiftBit;  // rxvt's shifted arrows
  return ModifiedKey(length, ScanForFinal(final), modifiers);
}

// ESC [ params intermediates final. The Linux console's function keys are
// ESC [ [ A to E; rxvt ends shifted keys with '$'.
Match MatchCsi(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  if (p.size() < 3) return Incomplete();
  if (p[2] == '[') {
    if (p.size() < 4) return Incomplete();
    if (p[3] >= 'A' && p[3] <= 'E') return ExtendedKey(4, static_cast<uint8_t>(F1Scan + (p[3] - 'A')));
    return IsFinalByte(p[3]) ? Swallow(4) : Swallow(3);
  }
  size_t i = 2;
  while (i < p.size() && IsParameterByte(p[i])) ++i;
  const size_t paramsEnd = i;
  const std::string_view params = p.substr(2, paramsEnd - 2);
  const bool plainNumbers = params.find_first_not_of("0123456789;") == std::string_view::npos;
  if (i < p.size() && p[i] == '$' && plainNumbers) return MeaningOfCsi(decoder, i + 1, params, '$');
  while (i < p.size() && IsIntermediateByte(p[i])) ++i;
  if (i == p.size()) return i >= LongestSequence ? Swallow(i) : Incomplete();
  if (!IsFinalByte(p[i])) return Swallow(i);  // broken off: drop what came so far
  if (i > paramsEnd) return Swallow(i + 1);   // intermediate bytes: no key has them
  return MeaningOfCsi(decoder, i + 1, params, p[i]);
}

// ESC O final, possibly with a modifier digit before the final (old xterm).
Match MatchSs3(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  size_t i = 2;
  while (i < p.size() && IsParameterByte(p[i])) ++i;
  if (i == p.size()) return i >= LongestSequence ? Swallow(i) : Incomplete();
  const char final = p[i];
  if (!IsFinalByte(final)) return Swallow(i);
  const size_t length = i + 1;
  // The keypad in application mode: Enter and the digits.
  if (final == 'M') return KeyOf(length, '\r', EnterScan);
  if (final >= 'p' && final <= 'y') {
    const auto digit = static_cast<uint8_t>('0' + (final - 'p'));
    return KeyOf(length, digit, PlainScanCode(digit));
  }
  // A modifier digit (old xterm), or rxvt's lower-case finals for Ctrl.
  int modifiers = i > 2 ? ModifiersOf({0, ParseNumbers(p.substr(2, i - 2))[0]}) : 0;
  if (final >= 'a' && final <= 'd') modifiers |= CtrlBit;
  return ModifiedKey(length, ScanForFinal(final), modifiers);
}

// The terminal's own sequences, matched exactly. Complete when one of them
// begins the pending bytes (the longest wins); Incomplete when the pending
// bytes are the beginning of one; otherwise no match (Length 0).
Match MatchTerminalKeys(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  const KeySequence* best = nullptr;
  bool prefix = false;
  for (const KeySequence& sequence : decoder.TerminalKeys) {
    const std::string_view s = sequence.Bytes;
    if (p.starts_with(s)) {
      if (best == nullptr || s.size() > best->Bytes.size()) best = &sequence;
    } else if (s.starts_with(p)) {
      prefix = true;
    }
  }
  if (best != nullptr) return KeyOf(best->Bytes.size(), best->Key.Code, best->Key.Scan);
  if (prefix) return Incomplete();
  return Swallow(0);
}

// ESC P ... ESC backslash: a device control string, taken only while the answer to
// a cursor-style request is awaited (else ESC P is Alt+P). "1$r" and a
// DECSCUSR "n SP q" name the terminal's style; anything else says it has none.
Match MatchDeviceString(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  const size_t end = p.find("\x1b\\", 2);
  if (end == std::string_view::npos) return p.size() >= LongestSequence ? Swallow(p.size()) : Incomplete();
  const std::string_view body = p.substr(2, end - 2);
  DecodedInput report{InputKind::StyleReport, {}, 0, 0, -1};
  if (body.starts_with("1$r") && body.ends_with(" q")) {
    const std::string_view number = body.substr(3, body.size() - 5);
    if (!number.empty() && number.size() <= 2 && number.find_first_not_of("0123456789") == std::string_view::npos) {
      report.Style = ParseNumbers(number)[0];
    }
  }
  return {MatchStatus::Complete, end + 2, report};
}

Match MatchEscape(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  if (p.size() == 1) return Incomplete();
  const Match known = MatchTerminalKeys(decoder);
  if (known.Status == MatchStatus::Incomplete || known.Length > 0) return known;
  if (p[1] == '[') return MatchCsi(decoder);
  if (p[1] == 'O') return MatchSs3(decoder);
  if (p[1] == 'P' && decoder.ExpectingStyleReport) return MatchDeviceString(decoder);
  const auto next = static_cast<uint8_t>(p[1]);
  if (IsPrintable(next)) return AltKey(2, next);
  // Esc followed by a byte that starts no sequence: the Esc key alone, and
  // the byte is decoded on its own afterwards.
  return AltOfControlByte(next);
}

// A byte of 80h and above that is no character: the eighth bit set by the
// meta key when what is left is a printable key, else nothing.
Match MetaByte(uint8_t c) {
  const auto key = static_cast<uint8_t>(c & 0x7F);
  return IsPrintable(key) ? AltKey(1, key) : Swallow(1);
}

// A character typed as UTF-8: its code page 437 byte, or swallowed whole when
// the code page has no such character. A byte that begins no character is
// taken as the meta key's form.
Match MatchUtf8(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  const auto lead = static_cast<uint8_t>(p[0]);
  size_t length = 0;
  uint32_t character = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    character = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    character = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    character = lead & 0x07;
  } else {
    return MetaByte(lead);
  }
  for (size_t k = 1; k < length; ++k) {
    if (k == p.size()) return Incomplete();
    const auto next = static_cast<uint8_t>(p[k]);
    if ((next & 0xC0) != 0x80) return k == 1 ? MetaByte(lead) : Swallow(k);
    character = (character << 6) | (next & 0x3F);
  }
  const int byte = GlyphByte(character);
  return byte < 0 ? Swallow(length) : KeyOf(length, static_cast<uint8_t>(byte), 0);
}

Match MatchPlainByte(KeyDecoder& decoder) {
  const auto c = static_cast<uint8_t>(decoder.Pending[0]);
  const bool afterCr = decoder.AfterCarriageReturn;
  decoder.AfterCarriageReturn = c == '\r';
  switch (c) {
    case '\r': return KeyOf(1, '\r', EnterScan);
    case '\n':
      if (!decoder.LineFeedIsEnter) return KeyOf(1, '\n', EnterScan);
      // A line end CR LF from a file is one Enter.
      return afterCr ? Swallow(1) : KeyOf(1, '\r', EnterScan);
    case 0x7F:
    case 0x08: return KeyOf(1, 0x08, BackspaceScan);
    case 0x00: return ExtendedKey(1, PlainScanCode(0));  // Ctrl+2 is extended on the PC
    default: return KeyOf(1, c, PlainScanCode(c));
  }
}

Match MatchNext(KeyDecoder& decoder) {
  const auto first = static_cast<uint8_t>(decoder.Pending[0]);
  if (first >= 0x80 && !decoder.Utf8 && decoder.MetaSetsEighthBit) {
    decoder.AfterCarriageReturn = false;
    return MetaByte(first);
  }
  if (first != 0x1B && (first < 0x80 || !decoder.Utf8)) return MatchPlainByte(decoder);
  decoder.AfterCarriageReturn = false;
  return first == 0x1B ? MatchEscape(decoder) : MatchUtf8(decoder);
}

// After the Esc delay: a lone Esc is the Esc key, and Esc with one more byte
// was Alt with that key ("[" and "O" too); a UTF-8 character cut short is the
// meta key's form of its first byte; a half-read sequence is dropped whole.
Match ResolveStalled(const KeyDecoder& decoder) {
  const std::string_view p = decoder.Pending;
  const auto first = static_cast<uint8_t>(p[0]);
  if (first >= 0x80) return p.size() == 1 ? MetaByte(first) : Swallow(p.size());
  if (p.size() == 1) return KeyOf(1, 0x1B, EscScan);
  const auto next = static_cast<uint8_t>(p[1]);
  if (p.size() == 2) return IsPrintable(next) ? AltKey(2, next) : AltOfControlByte(next);
  if (next == '[' || next == 'O' || next == 'P') return Swallow(p.size());
  return KeyOf(1, 0x1B, EscScan);
}

}  // namespace

void FeedKeyBytes(KeyDecoder& decoder, std::string_view bytes) { decoder.Pending.append(bytes); }

DecodedInput TakeInput(KeyDecoder& decoder, bool timedOut) {
  while (!decoder.Pending.empty()) {
    Match match = MatchNext(decoder);
    if (match.Status == MatchStatus::Incomplete) {
      if (!timedOut) return {};
      match = ResolveStalled(decoder);
    }
    decoder.Pending.erase(0, match.Length);
    if (match.Input.Kind != InputKind::None) return match.Input;
  }
  return {};
}

void ClearKeyDecoder(KeyDecoder& decoder) {
  decoder.Pending.clear();
  decoder.AfterCarriageReturn = false;
}
