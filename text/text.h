#pragma once
// Text: the length-counted byte string every part of the program passes
// around; a module of its own, beneath every subsystem.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/// A byte string of at most 255 characters. Positions count from 1; position 0
/// is the length. Assigning a longer value keeps its first 255 characters.
struct Text {
  uint8_t Length = 0;
  std::array<uint8_t, 255> Chars{};  // Chars[k - 1] is position k
};

/// The text holding the first 255 bytes of `bytes`.
Text MakeText(std::string_view bytes);

/// The live characters of `text`, positions 1 to Length.
std::string_view TextView(const Text& text);

/// The byte at `position`: 0 gives the length, 1..Length a character, any
/// other position 0 (the bytes a text does not supply read as zero).
uint8_t TextAt(const Text& text, int position);

/// Appends one character; a full text stays as it is.
void AppendChar(Text& text, uint8_t c);

/// Exact comparison: same length, same characters.
bool operator==(const Text& a, const Text& b);
