#pragma once
// Code page 437, the PC's character set: each byte's glyph as a Unicode
// character, in UTF-8, or as a plain ASCII stand-in for terminals without it.

#include <cstdint>
#include <string>

/// The Unicode character of the glyph that byte `c` shows on the PC screen
/// (00h shows as a blank, control bytes as their symbols).
uint32_t GlyphCharacter(uint8_t c);

/// The byte of code page 437 whose glyph is `character`, for 80h and above
/// only; -1 when there is none.
int GlyphByte(uint32_t character);

/// A printable ASCII character that stands for the glyph of byte `c`.
char GlyphStandIn(uint8_t c);

/// Appends `character` to `out` in UTF-8.
void AppendUtf8(std::string& out, uint32_t character);
