/*
 * Checks the number and text helpers directly, and the screen and key routines against a simulated
 * console. The fixture's tests start from a clean program, write text or type keys, and read back
 * cells, attributes, the cursor or key bytes. The last one makes console writes fail and looks at
 * the status the run ends with.
 */
#include "front/console.h"

#include "tests/support/program_fixture.h"

namespace {

TEST(FormatThousands, GroupsDigitsByThree) {
  const struct {
    int64_t Value;
    const char* Expected;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {2147483647, "2,147,483,647"},
      {-1000, "-1,000"},
      {-999, "-999"},
      {-2147483648LL, "-2,147,483,648"},
      {5000000000LL, "5,000,000,000"},  // files over 4 GiB
  };
  for (const auto& c : cases) EXPECT_EQ(FormatThousands(c.Value), c.Expected) << c.Value;
}

TEST(TextHelpers, CutAfterAndRepeatChar) {
  const Text abc = MakeText("abc");
  EXPECT_EQ(TextView(CutAfter(abc, 0)), "");
  EXPECT_EQ(TextView(CutAfter(abc, 2)), "ab");
  EXPECT_EQ(TextView(CutAfter(abc, 3)), "abc");
  // A count past the end gives the whole text, not an error.
  EXPECT_EQ(TextView(CutAfter(abc, 200)), "abc");
  EXPECT_EQ(TextView(RepeatChar(MakeText(".x"), 3)), "...");
  EXPECT_EQ(RepeatChar(MakeText("*"), 255).Length, 255);
}

class ConsoleRoutines : public testing::Test {
 protected:
  void SetUp() override { StartCleanProgram(); }
};

TEST_F(ConsoleRoutines, WriteAtRunsOnIntoTheNextRowAndKeepsAttributes) {
  Highlight();
  GotoCell(1, 2);
  Print("X");  // cell (1,2) now bright
  Lowlight();
  // The cursor is parked away from the cells written below, so a WriteAt that moved it would show.
  GotoCell(5, 5);
  // Column 80 takes the a, and the b runs on into column 1 of row 2, the cell made bright above.
  WriteAt(80, 1, MakeText("ab"));
  EXPECT_EQ(SimChar(80, 1), 'a');
  EXPECT_EQ(SimChar(1, 2), 'b');
  EXPECT_TRUE(SimAttribute(1, 2) & IntensityBit) << "WriteAt must not change a cell's colours";
  EXPECT_EQ(SimCursorColumn(), 5);
  EXPECT_EQ(SimCursorRow(), 5);
}

// The three letters land in columns 1 to 3 of row 1, so this needs the cursor at the top left
// after SetUp.
TEST_F(ConsoleRoutines, HighlightAndLowlightChangeOnlyLaterText) {
  Print("a");
  Highlight();
  Print("b");
  Lowlight();
  Print("c");
  EXPECT_FALSE(SimAttribute(1, 1) & IntensityBit);
  EXPECT_TRUE(SimAttribute(2, 1) & IntensityBit);
  EXPECT_FALSE(SimAttribute(3, 1) & IntensityBit);
}

TEST_F(ConsoleRoutines, ReadConsoleKeyHoldsTheScanCodeOfAnExtendedKey) {
  SimTypeKey(0, 0x44);  // F10
  // A plain key has a scan code too, but it is not owed: if 2Dh were held, the last read would
  // give it instead of 03h.
  SimTypeKey('x', 0x2D);
  EXPECT_EQ(ReadConsoleKey(), 0);
  EXPECT_EQ(ReadConsoleKey(), 0x44);
  EXPECT_EQ(ReadConsoleKey(), 'x');
  SimTypeKey(0, 0);  // the break key gives both codes 0
  EXPECT_EQ(ReadConsoleKey(), 0x03);
}

TEST_F(ConsoleRoutines, ReadRawKeyGivesZeroThenTheScanCode) {
  SimTypeKey(0, 0x4B);  // Left
  SimTypeKey('5', 0x06);
  EXPECT_EQ(ReadRawKey(), 0);
  EXPECT_EQ(ReadRawKey(), 0x4B);
  EXPECT_EQ(ReadRawKey(), '5');
}

TEST_F(ConsoleRoutines, CursorShapes) {
  HideCursor();
  EXPECT_EQ(SimCursorShape(), 0x2000);
  NormalCursor();
  EXPECT_EQ(SimCursorShape(), 0x0607);
  SetCursorShape(BlockCursorShape);
  EXPECT_EQ(SimCursorShape(), 0x000D);
}

TEST_F(ConsoleRoutines, AFailedConsoleWriteIsARuntimeError) {
  SimFailConsoleWrites(162);
  const int status = RunUntilEnd([] { Print("lost"); });
  // The reporter cannot write either, so its own test ends the process with
  // the number; what matters is that the failure does not pass unnoticed.
  EXPECT_NE(status, 0);
}

}  // namespace
