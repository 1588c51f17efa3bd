/*
 * Builds, reads and extends texts, stopping at the 255 slots of Chars so Length fits its byte.
 */
#include "text/text.h"

#include <algorithm>

Text MakeText(std::string_view bytes) {
  Text text;
  // Clamping precedes the narrowing cast: 300 bytes give 255, where casting first would give 44.
  text.Length = static_cast<uint8_t>(std::min<size_t>(bytes.size(), text.Chars.size()));
  std::copy_n(bytes.begin(), text.Length, text.Chars.begin());
  return text;
}

std::string_view TextView(const Text& text) {
  // The view borrows the characters, so `text` must outlive it.
  return {reinterpret_cast<const char*>(text.Chars.data()), text.Length};
}

uint8_t TextAt(const Text& text, int position) {
  if (position == 0) return text.Length;
  if (position < 1 || position > text.Length) return 0;
  return text.Chars[position - 1];
}

void AppendChar(Text& text, uint8_t c) {
  if (text.Length < text.Chars.size()) text.Chars[text.Length++] = c;
}

bool operator==(const Text& a, const Text& b) { return TextView(a) == TextView(b); }
