// The simulated screen and keyboard: the behaviours every front-end test
// relies on, where a fault would mislead all of them.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/sim/sim.h"

namespace {

class SimConsoleTest : public testing::Test {
 protected:
  // All simulator state is global, so without this reset a test would inherit the cells, cursor
  // and queued keys of the one before.
  void SetUp() override { SimReset(); }
};

TEST_F(SimConsoleTest, WritingTheLastColumnMovesOnAtOnce) {
  // Leaves the cursor in column 80 of row 1, so the single bar written next is what sets off the
  // wrap.
  ASSERT_EQ(ConsoleWrite(std::string(79, '-')), 0);
  ASSERT_EQ(ConsoleWrite("|"), 0);
  EXPECT_EQ(SimChar(80, 1), '|');
  EXPECT_EQ(SimCursorColumn(), 1) << "the PC does not defer the wrap";
  EXPECT_EQ(SimCursorRow(), 2);
  ConsoleWrite("x");
  EXPECT_EQ(SimRowText(2), "x");
}

TEST_F(SimConsoleTest, LineFeedKeepsTheColumnAndScrollsAtTheBottom) {
  ConsoleWrite("ab\n");
  EXPECT_EQ(SimCursorColumn(), 3);
  EXPECT_EQ(SimCursorRow(), 2);
  // The cursor call takes the row first and counts from 0; the Sim readers take the column first
  // and count from 1. This is row 25, column 1.
  SetCursorPosition(SimRows - 1, 0);
  SetConsoleAttribute(0x0F);
  ConsoleWrite("last");
  ConsoleWrite("\r\n");
  EXPECT_EQ(SimRowText(1), "") << "row 2 moved up to row 1";
  EXPECT_EQ(SimRowText(SimRows - 1), "last");
  EXPECT_TRUE(SimAttribute(1, SimRows - 1) & IntensityBit) << "cells keep their attribute as they scroll";
  EXPECT_EQ(SimRowText(SimRows), "");
  // The row scrolled in is blank in 07h, not in the 0Fh still set for writing.
  EXPECT_EQ(SimAttribute(1, SimRows), 0x07);
  EXPECT_EQ(SimCursorRow(), SimRows);
  EXPECT_EQ(SimCursorColumn(), 1);
}

TEST_F(SimConsoleTest, WrapOnTheBottomRowScrolls) {
  SetCursorPosition(SimRows - 1, SimColumns - 1);
  ConsoleWrite("z");
  EXPECT_EQ(SimRowText(SimRows - 1), std::string(79, ' ') + "z");
  EXPECT_EQ(SimCursorRow(), SimRows);
  EXPECT_EQ(SimCursorColumn(), 1);
}

TEST_F(SimConsoleTest, PutScreenCharsKeepsAttributesAndCursor) {
  SetConsoleAttribute(0x0F);
  ConsoleWrite("AB");
  SetConsoleAttribute(0x07);
  SetCursorPosition(9, 19);
  PutScreenChars(2, 1, "xy");
  EXPECT_EQ(SimRowText(1), "Axy");
  EXPECT_EQ(SimAttribute(2, 1), 0x0F);
  EXPECT_EQ(SimAttribute(3, 1), 0x07);
  EXPECT_EQ(SimCursorColumn(), 20);
  EXPECT_EQ(SimCursorRow(), 10);
  // Offset 24 * 80 + 79 = 1999 is the last cell; the second character would land at 2000 and is
  // dropped.
  PutScreenChars(80, SimRows, "12");  // the second lands past the screen
  EXPECT_EQ(SimChar(80, SimRows), '1');
}

TEST_F(SimConsoleTest, ExtendedKeysGiveZeroThenTheScanCode) {
  SimTypeKey(0, 0x48);
  SimTypeText("7");
  EXPECT_EQ(ReadDirectKey(), 0);
  EXPECT_EQ(ReadDirectKey(), 0x48);
  // The scan code owed by the extended key was paid out before the queue was touched, so '7' is
  // still there to read.
  const KeyPress seven = ReadFirmwareKey();
  EXPECT_EQ(seven.Code, '7');
  EXPECT_EQ(seven.Scan, 0x08);
  EXPECT_THROW(ReadDirectKey(), SimKeysExhausted);
}

TEST_F(SimConsoleTest, KeysPressedDuringLockoutAreLostWhenTheKeyboardComesBack) {
  SimTypeKeyDuringLockout('1');
  SimTypeKey('2');
  SetKeyboardEnabled(false);
  SetKeyboardEnabled(true);
  // Switching from off to on removes '1' although it was queued ahead of '2'.
  EXPECT_EQ(SimTypedKeysLeft(), 1);
  EXPECT_EQ(ReadDirectKey(), '2');
  SimTypeKeyDuringLockout('3');
  SetKeyboardEnabled(true);  // never off: nothing is lost
  EXPECT_EQ(ReadDirectKey(), '3');
}

TEST_F(SimConsoleTest, OnlyTheFirmwareReadEndsTheProgramOnTheBreakKey) {
  SimTypeText("\x03\x03\x03");
  EXPECT_EQ(ReadDirectKey(), 0x03) << "direct input passes the break key on";
  SetBreakChecking(false);
  EXPECT_EQ(ReadFirmwareKey().Code, 0x03);
  SetBreakChecking(true);
  try {
    // No break routine is set after the reset, so the request goes straight to EndProcess(255),
    // which throws.
    ReadFirmwareKey();
    FAIL() << "the break key was read as a key";
  } catch (const SimulatedEnd& end) {
    EXPECT_EQ(end.Status, 255);
  }
}

}  // namespace
