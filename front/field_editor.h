#pragma once
// The masked field editor: a one-line input field of fixed width painted
// straight into the screen's cells, with cursor movement, insert/overwrite,
// delete and clear, ending on Enter, Tab, Esc or a navigation/function key.

#include <bitset>
#include <cstdint>

#include "platform/key_codes.h"  // the scan codes of the extended keys
#include "text/text.h"

/// One bit per character code: the characters a field takes as text.
using AcceptedSet = std::bitset<256>;

/// Plain key codes.
constexpr uint8_t BackspaceKey = 0x08;
constexpr uint8_t TabKey = 0x09;
constexpr uint8_t EnterKey = 0x0D;
constexpr uint8_t CtrlYKey = 0x19;
constexpr uint8_t EscKey = 0x1B;


/// The text of the last EditField call; after a call it equals its result.
extern Text EditBuffer;

/// Gives the field editor's state its start values: an empty EditBuffer.
void ResetFieldEditor();

/// The ten digits "0" to "9" and nothing else.
AcceptedSet DigitSet();

/// Edits a field of `width` cells (1 to 255, kept on one screen row) at
/// (column, row), starting from `defaultText` with the cursor on cell
/// `initialCursor` (-1: the end of the default text) in insert mode when
/// `insert` is true. Empty cells show the first character of `fillText` (a
/// blank when empty); each character of the text shows as the first character
/// of `maskText` (itself when empty). Returns the text whatever key ended the
/// edit, stores that key (a code or a scan code) in `exitKey`, leaves the
/// cursor hidden and writes one line break.
Text EditField(uint8_t column, uint8_t row, const Text& defaultText, const Text& fillText, const Text& maskText,
               int16_t width, int16_t initialCursor, const AcceptedSet& accepted, bool insert, uint8_t& exitKey);
