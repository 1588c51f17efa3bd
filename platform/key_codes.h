#pragma once
// Keyboard scan codes: the extended keys the program tells apart, and a
// plausible code for every plain ASCII key on a US layout. Header-only, so
// every console, real or simulated, gives keys the same codes, and the program
// tells keys apart by the same names.

#include <cstdint>
#include <string_view>

constexpr uint8_t EscScan = 0x01;
constexpr uint8_t BackspaceScan = 0x0E;
constexpr uint8_t TabScan = 0x0F;
constexpr uint8_t EnterScan = 0x1C;
constexpr uint8_t F1Scan = 0x3B;  // F1..F10 are 3Bh..44h
constexpr uint8_t F10Scan = 0x44;
constexpr uint8_t HomeScan = 0x47;
constexpr uint8_t UpScan = 0x48;
constexpr uint8_t PageUpScan = 0x49;
constexpr uint8_t LeftScan = 0x4B;
constexpr uint8_t RightScan = 0x4D;
constexpr uint8_t EndScan = 0x4F;
constexpr uint8_t DownScan = 0x50;
constexpr uint8_t PageDownScan = 0x51;
constexpr uint8_t InsertScan = 0x52;
constexpr uint8_t DeleteScan = 0x53;

/// The scan code of the key that types ASCII byte `code` (a control byte
/// counts as its Ctrl-key); 0 for bytes no key of the layout gives.
constexpr uint8_t PlainScanCode(uint8_t code) {
  // Rows of the layout, each a run of consecutive scan codes.
  struct Row {
    uint8_t First;
    std::string_view Plain, Shifted;
  };
  constexpr Row rows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"},
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  switch (code) {
    case 0x1B: return EscScan;
    case 0x08:
    case 0x7F: return BackspaceScan;
    case 0x09: return TabScan;
    case 0x0D:
    case 0x0A: return EnterScan;
    case ' ': return 0x39;
    case 0x00: return 0x03;  // Ctrl+2
    case 0x1C: return 0x2B;  // Ctrl+backslash
    case 0x1D: return 0x1B;  // Ctrl+]
    case 0x1E: return 0x07;  // Ctrl+6
    case 0x1F: return 0x0C;  // Ctrl+-
    default: break;
  }
  // Ctrl+letter gives the letter's position in the alphabet.
  if (code >= 0x01 && code <= 0x1A) code = static_cast<uint8_t>('a' + code - 1);
  for (const Row& row : rows) {
    for (size_t k = 0; k < row.Plain.size(); ++k) {
      if (row.Plain[k] == code || row.Shifted[k] == code) return static_cast<uint8_t>(row.First + k);
    }
  }
  return 0;
}

/// The scan code the PC keyboard gives an extended key pressed together with
/// modifier keys: the function keys have a code for each of Shift, Ctrl and
/// Alt, the editing and cursor keys for Ctrl and Alt (Shift gives the plain
/// code). Alt counts before Ctrl, and Ctrl before Shift.
constexpr uint8_t ModifiedScanCode(uint8_t scan, bool shift, bool ctrl, bool alt) {
  if (scan >= F1Scan && scan <= F10Scan) {
    const int k = scan - F1Scan;
    if (alt) return static_cast<uint8_t>(0x68 + k);
    if (ctrl) return static_cast<uint8_t>(0x5E + k);
    if (shift) return static_cast<uint8_t>(0x54 + k);
    return scan;
  }
  struct Row {
    uint8_t Plain, Ctrl, Alt;
  };
  constexpr Row rows[] = {
      {HomeScan, 0x77, 0x97},   {UpScan, 0x8D, 0x98},     {PageUpScan, 0x84, 0x99}, {LeftScan, 0x73, 0x9B},
      {RightScan, 0x74, 0x9D},  {EndScan, 0x75, 0x9F},    {DownScan, 0x91, 0xA0},   {PageDownScan, 0x76, 0xA1},
      {InsertScan, 0x92, 0xA2}, {DeleteScan, 0x93, 0xA3},
  };
  for (const Row& row : rows) {
    if (row.Plain != scan) continue;
    if (alt) return row.Alt;
    if (ctrl) return row.Ctrl;
  }
  return scan;
}

/// The scan code the PC keyboard gives a character key pressed with Alt (its
/// character code is then 0): the digit row and its "-" and "=" move to
/// 78h..83h, every other key keeps its own code.
constexpr uint8_t AltScanCode(uint8_t scan) {
  return scan >= 0x02 && scan <= 0x0D ? static_cast<uint8_t>(scan + 0x76) : scan;
}
