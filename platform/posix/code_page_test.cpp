#include "platform/posix/code_page.h"

#include <gtest/gtest.h>

namespace {

// Known glyphs of the PC's character set, written out here rather than taken
// from the table under test.
TEST(CodePage, GlyphsOfTheBytesTheProgramShows) {
  const struct {
    uint8_t Byte;
    const char* Utf8;
  } cases[] = {
      {'A', "A"},       {0xFB, "\u221A"}, {0xCD, "\u2550"}, {0xBA, "\u2551"}, {0xB3, "\u2502"},
      {0xC9, "\u2554"}, {0x82, "\u00E9"}, {0xE1, "\u00DF"}, {0x01, "\u263A"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendUtf8(text, GlyphCharacter(c.Byte));
    EXPECT_EQ(text, c.Utf8) << int{c.Byte};
    if (c.Byte >= 0x80) {
      EXPECT_EQ(GlyphByte(GlyphCharacter(c.Byte)), c.Byte);
    }
  }
}

}  // namespace
