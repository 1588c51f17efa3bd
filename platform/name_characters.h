#pragma once
// Which characters of a name from the system (a file name, the program's
// path) every console shows as the replacement character: those that would
// act on the screen instead of being seen. Control characters move the
// cursor or start a sequence; the bidirectional and invisible format
// characters reorder the rest of a line, hide themselves or break it on a
// terminal that applies them.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

/// The character a name's unsafe character, and a byte that is no
/// character, is shown as.
constexpr uint32_t ReplacementCharacter = 0xFFFD;

/// Whether `character` of a name is shown as the replacement character: the
/// C0 controls, DEL and the C1 controls (80h to 9Fh); the marks and
/// embeddings, overrides and isolates that change the direction of text
/// (U+200E, U+200F, U+061C, U+202A to U+202E, U+2066 to U+2069); the byte
/// order mark (U+FEFF), which shows nothing; and the line and paragraph
/// separators (U+2028, U+2029).
constexpr bool IsUnsafeNameCharacter(uint32_t character) {
  return character < 0x20 || (character >= 0x7F && character < 0xA0) || character == 0x061C || character == 0x200E ||
         character == 0x200F || (character >= 0x2028 && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069) || character == 0xFEFF;
}

/// The character that begins `bytes` (not empty) as UTF-8 and its length;
/// the replacement character and 1 when the bytes begin none (a stray or
/// missing continuation byte, an overlong form, a surrogate, a value past
/// the last character).
inline std::pair<uint32_t, size_t> DecodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  uint32_t character = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, character = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, character = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, character = lead & 0x07, least = 0x10000;
  } else {
    return {ReplacementCharacter, 1};
  }
  if (bytes.size() < length) return {ReplacementCharacter, 1};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(bytes[k]);
    if ((next & 0xC0) != 0x80) return {ReplacementCharacter, 1};
    character = (character << 6) | (next & 0x3F);
  }
  if (character < least || (character >= 0xD800 && character <= 0xDFFF) || character > 0x10FFFF) {
    return {ReplacementCharacter, 1};
  }
  return {character, length};
}
