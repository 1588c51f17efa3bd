#pragma once
// The program's one rule for capital letters: 'a' to 'z' become 'A' to 'Z'
// and every other byte stays as it is, whatever the locale. Names are shown
// and looked up that way, and the dialogue reads its mode keys that way.

#include <cstdint>

/// `c` in capitals: 'a' to 'z' as 'A' to 'Z', any other byte as it is.
constexpr uint8_t Capital(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - ('a' - 'A')) : c; }
