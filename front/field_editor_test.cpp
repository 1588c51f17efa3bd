#include "front/field_editor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "front/console.h"
#include "platform/console.h"
#include "platform/sim/sim.h"

namespace {

// Columns and rows count from 1. A field of width 2 here covers columns 30 and 31, and column 32
// is the cell that must stay untouched.
constexpr int FieldColumn = 30;
constexpr int FieldRow = 12;

/// The arguments of one EditField call; the defaults are the password field's.
struct FieldCall {
  const char* Default = "";
  const char* Fill = ".";
  const char* Mask = "*";
  int Width = 2;
  int Cursor = -1;
  bool Insert = true;
  bool Letters = false;  // accept "a" to "z" instead of the digits
  // Adds the Esc code to the accepted characters, so that one key is both text and an ending key.
  bool AcceptEsc = false;
};

/// Types a key script: plain characters as they are, named keys in braces
/// ({Left}, {BS}, {^Y}, ...) and any other extended key as {xHH}.
void TypeScript(std::string_view script) {
  static const std::map<std::string, std::pair<uint8_t, uint8_t>> named = {
      {"BS", {BackspaceKey, 0x0E}}, {"Tab", {TabKey, 0x0F}},   {"Enter", {EnterKey, 0x1C}},
      {"Esc", {EscKey, 0x01}},      {"^Y", {CtrlYKey, 0x15}},  {"^C", {0x03, 0x2E}},
      {"Home", {0, HomeScan}},      {"Left", {0, LeftScan}},   {"Right", {0, RightScan}},
      {"End", {0, EndScan}},        {"Ins", {0, InsertScan}},  {"Del", {0, DeleteScan}},
      {"Up", {0, UpScan}},          {"PgUp", {0, PageUpScan}}, {"Down", {0, DownScan}},
      {"PgDn", {0, PageDownScan}},  {"F1", {0, F1Scan}},       {"F10", {0, F10Scan}},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      SimTypeKey(static_cast<uint8_t>(script[i]), 0);
      continue;
    }
    const size_t close = script.find('}', i);
    const std::string name(script.substr(i + 1, close - i - 1));
    i = close;
    if (name[0] == 'x') {
      SimTypeKey(0, static_cast<uint8_t>(std::stoi(name.substr(1), nullptr, 16)));
    } else {
      const auto key = named.at(name);
      SimTypeKey(key.first, key.second);
    }
  }
}

// Letters replace the digits rather than joining them: a letter field rejects "1", and a digit
// field rejects "a". Esc is added on top of either choice.
AcceptedSet AcceptedFor(const FieldCall& call) {
  AcceptedSet accepted;
  if (call.Letters) {
    for (int c = 'a'; c <= 'z'; ++c) accepted.set(c);
  } else {
    accepted = DigitSet();
  }
  if (call.AcceptEsc) accepted.set(EscKey);
  return accepted;
}

/// The outcome of a call that ended on a key.
struct FieldEnd {
  std::string Result;
  uint8_t ExitKey = 0;
};

// Returns only when a key ends the edit. If the queue runs dry, the exception passes through and
// there is no FieldEnd, which is why the waiting cases read EditBuffer instead.
FieldEnd CallField(const FieldCall& call) {
  FieldEnd end;
  const Text result = EditField(FieldColumn, FieldRow, MakeText(call.Default), MakeText(call.Fill),
                                MakeText(call.Mask), static_cast<int16_t>(call.Width),
                                static_cast<int16_t>(call.Cursor), AcceptedFor(call), call.Insert, end.ExitKey);
  end.Result = std::string(TextView(result));
  return end;
}

/// The field's cells and the one after it, which the field must never touch.
std::string FieldCells(int width) {
  std::string cells;
  // The bound is inclusive on purpose: width 2 gives three characters, the last being the
  // neighbour cell.
  for (int k = 0; k <= width; ++k) cells += static_cast<char>(SimChar(FieldColumn + k, FieldRow));
  return cells;
}

class FieldEditor : public testing::Test {
 protected:
  void SetUp() override {
    SimReset();
    // A shape of our own, so that a shape the editor did not set shows.
    SetCursorShape(NormalCursorShape);
  }
};

// Edits interrupted while the editor waits for the next key: the state it is
// in between keys.
struct WaitingCase {
  const char* Name;
  FieldCall Call;
  const char* Keys;
  const char* Cells;  // the field's cells, the cell after it excluded
  const char* Text;
  int Cursor;  // cell index
  uint16_t Shape;
};

// Plays one row from a fresh simulator. SetUp runs once per test and not per row, so the reset and
// the cursor shape are repeated here. The keys must be queued before the call, because the editor
// reads them while it runs and throws as soon as none is left.
void CheckWaiting(const WaitingCase& c) {
  SCOPED_TRACE(c.Name);
  SimReset();
  SetCursorShape(NormalCursorShape);
  TypeScript(c.Keys);
  EXPECT_THROW(CallField(c.Call), SimKeysExhausted);
  // The neighbour cell is blank after the reset, so the added blank fails the row if the editor
  // paints one cell too many.
  EXPECT_EQ(FieldCells(c.Call.Width), std::string(c.Cells) + " ");
  EXPECT_EQ(TextView(EditBuffer), c.Text);
  // The table holds cell indexes from 0: cursor 1 is column 31.
  EXPECT_EQ(SimCursorColumn(), FieldColumn + c.Cursor);
  EXPECT_EQ(SimCursorRow(), FieldRow);
  EXPECT_EQ(SimCursorShape(), c.Shape);
}

constexpr uint16_t Kept = NormalCursorShape;  // insert mode leaves the shape as it was
constexpr uint16_t Block = BlockCursorShape;
constexpr FieldCall Password{};
constexpr FieldCall PasswordOverwrite{.Insert = false};

TEST_F(FieldEditor, PasswordFieldTypingAndRemoval) {
  // A full field has no cell behind the text, so the cursor rests on the last character, index 1
  // of 2. That explains several rows: "123" in overwrite mode gives "13", because the 3 lands on
  // the 2, while insert mode refuses the 3 and keeps "12". Backspace there removes the character
  // under the cursor, not the one before it. With the field not full, as in "1{Del}", the cursor
  // stands behind the text and Delete finds nothing to remove.
  const WaitingCase cases[] = {
      {"empty field", Password, "", "..", "", 0, Kept},
      {"one digit", Password, "1", "*.", "1", 1, Kept},
      {"two digits: cursor stays on the last cell", Password, "12", "**", "12", 1, Kept},
      {"third digit in insert mode", Password, "123", "**", "12", 1, Kept},
      {"third digit in overwrite mode", PasswordOverwrite, "123", "**", "13", 1, Block},
      {"Backspace on a full field removes the digit under the cursor", Password, "12{BS}", "*.", "1", 1, Kept},
      {"second Backspace", Password, "12{BS}{BS}", "..", "", 0, Kept},
      {"Backspace on a full field, overwrite mode", PasswordOverwrite, "12{BS}", "*.", "1", 1, Block},
      {"Backspace on the first cell", Password, "12{Home}{BS}", "**", "12", 0, Kept},
      {"Backspace on an empty field", Password, "{BS}", "..", "", 0, Kept},
      {"Delete at the end of the text", Password, "1{Del}", "*.", "1", 1, Kept},
      {"Delete under the cursor of a full field", Password, "12{Del}", "*.", "1", 1, Kept},
      {"Delete on the first cell", Password, "12{Home}{Del}", "*.", "2", 0, Kept},
      {"Ctrl-Y clears", Password, "12{^Y}", "..", "", 0, Kept},
      {"Ctrl-Y on an empty field", Password, "{^Y}", "..", "", 0, Kept},
      {"typing after Ctrl-Y", Password, "12{^Y}3", "*.", "3", 1, Kept},
      {"digit inserted before the first", Password, "1{Home}2", "**", "21", 1, Kept},
      {"digit overwriting the first", PasswordOverwrite, "1{Home}2", "*.", "2", 1, Block},
      {"Left stops at the first cell", Password, "12{Left}{Left}", "**", "12", 0, Kept},
      {"End on a full field", Password, "12{Home}{End}", "**", "12", 1, Kept},
      {"Right on an empty field", Password, "{Right}", "..", "", 0, Kept},
      {"Insert switches to overwrite", Password, "12{Ins}3", "**", "13", 1, Block},
      {"Insert shows the block at the next key", Password, "1{Ins}", "*.", "1", 1, Block},
      {"Insert switches back; the block stays", PasswordOverwrite, "12{Ins}3", "**", "12", 1, Block},
  };
  for (const auto& c : cases) CheckWaiting(c);
}

TEST_F(FieldEditor, KeysThatAreNeitherAcceptedNorListedChangeNothing) {
  // Each row puts rejected keys after a different state, since a rejected key must leave text,
  // cells, cursor and shape alone. In the capitals row an editor that mixed up plain codes and
  // scan codes would move, delete or end the edit.
  const WaitingCase cases[] = {
      {"letter, blank, Ctrl-C", Password, "1a {^C}", "*.", "1", 1, Kept},
      {"after a cursor move", Password, "12{Home}x{^C}", "**", "12", 0, Kept},
      {"on a full field in overwrite mode", PasswordOverwrite, "12 z", "**", "12", 1, Block},
      // 3Ah and 45h lie just outside F1..F10, 85h is F11.
      {"unlisted scan codes", Password, "1{x3A}{x45}{x85}", "*.", "1", 1, Kept},
      {"after Backspace", Password, "12{BS}q", "*.", "1", 1, Kept},
      // Capitals whose codes equal the scan codes of Home, Left, Insert,
      // Delete, Up, Down and F1 are plain keys.
      {"capitals with scan-code values", Password, "12GKRSHP;", "**", "12", 1, Kept},
  };
  for (const auto& c : cases) CheckWaiting(c);
}

// The empty mask makes the characters themselves visible, so these cases can show which character
// was moved or removed, which a masked field hides.
constexpr FieldCall Plain5{.Mask = "", .Width = 5, .Letters = true};

constexpr FieldCall PlainWith(const char* text, int cursor, bool insert = true) {
  FieldCall call = Plain5;
  call.Default = text;
  call.Cursor = cursor;
  call.Insert = insert;
  return call;
}

TEST_F(FieldEditor, UnmaskedFieldShowsTheTextAndShiftsItOnRemoval) {
  // Backspace has two forms here. With "abcd" and the cursor on 2 it removes the "b" at index 1,
  // pulls "cd" left and steps to 1. With the full "abcde" the cursor is on the "e" at index 4, so
  // that letter goes and the cursor stays on 4, now the end of "abcd". The freed cell must show
  // the fill character again.
  const WaitingCase cases[] = {
      {"typed letters shown", Plain5, "abc", "abc..", "abc", 3, Kept},
      {"Delete shifts the rest left", PlainWith("abcd", -1), "{Home}{Right}{Del}", "acd..", "acd", 1, Kept},
      {"Backspace shifts the rest left", PlainWith("abcd", 2), "{BS}", "acd..", "acd", 1, Kept},
      {"Backspace at the end of the text", PlainWith("abcd", -1), "{BS}", "abc..", "abc", 3, Kept},
      {"Backspace on a full field", PlainWith("abcde", -1), "{BS}", "abcd.", "abcd", 4, Kept},
      {"Backspace to empty", PlainWith("a", -1), "{BS}", ".....", "", 0, Kept},
      {"insert in the middle repaints the rest", PlainWith("abd", 2), "c", "abcd.", "abcd", 3, Kept},
      {"overwrite in the middle", PlainWith("abd", 1, false), "x", "axd..", "axd", 2, Block},
      {"full field in insert mode", PlainWith("abcde", 0), "x", "abcde", "abcde", 0, Kept},
      {"full field in overwrite mode", PlainWith("abcde", -1, false), "x", "abcdx", "abcdx", 4, Block},
      {"Ctrl-Y paints fill over the text", PlainWith("abc", -1), "{^Y}", ".....", "", 0, Kept},
      {"Right stops at the end of the text", PlainWith("ab", 0), "{Right}{Right}{Right}", "ab...", "ab", 2, Kept},
      {"Right stops on the last cell", PlainWith("abcde", 0), "{Right}{Right}{Right}{Right}{Right}", "abcde",
       "abcde", 4, Kept},
      {"End goes to the end of the text", PlainWith("ab", 0), "{End}", "ab...", "ab", 2, Kept},
      {"Home", PlainWith("abc", -1), "{Home}", "abc..", "abc", 0, Kept},
  };
  for (const auto& c : cases) CheckWaiting(c);
}

TEST_F(FieldEditor, PreparationCutsTheDefaultAndPlacesTheCursor) {
  FieldCall noFill = PlainWith("ab", -1);
  noFill.Fill = "";
  FieldCall longMaskAndFill = PlainWith("ab", -1);
  longMaskAndFill.Mask = "#+";
  longMaskAndFill.Fill = "-=";
  // Starts empty, so that mask and fill are painted by typing and removing and not only while the
  // field is prepared.
  FieldCall longMaskEmpty = longMaskAndFill;
  longMaskEmpty.Default = "";
  FieldCall maskedDefault = PlainWith("ab", 1);
  maskedDefault.Mask = "*";
  // The starting cursor comes out as the smallest of the requested cell, the length of the cut
  // text and the last cell. For "abcdefgh" with cursor 7 and width 5 that is the smallest of 7, 5
  // and 4, so 4. For "ab" with cursor 4 it is 2.
  const WaitingCase cases[] = {
      {"default longer than the width", PlainWith("abcdefg", -1), "", "abcde", "abcde", 4, Kept},
      {"cursor beyond the text", PlainWith("ab", 4), "", "ab...", "ab", 2, Kept},
      {"cursor at the width", PlainWith("abcde", 5), "", "abcde", "abcde", 4, Kept},
      {"cursor far beyond a cut default", PlainWith("abcdefgh", 7), "", "abcde", "abcde", 4, Kept},
      {"cursor inside the text", PlainWith("abc", 1), "", "abc..", "abc", 1, Kept},
      {"empty fill text is a blank", noFill, "", "ab   ", "ab", 2, Kept},
      {"mask and fill cut to one character", longMaskAndFill, "", "##---", "ab", 2, Kept},
      {"cut mask and fill when typing and removing", longMaskEmpty, "abc{BS}", "##---", "ab", 2, Kept},
      {"masked default", maskedDefault, "", "**...", "ab", 1, Kept},
  };
  for (const auto& c : cases) CheckWaiting(c);
}

TEST_F(FieldEditor, MaskedFieldWithRoomPaintsOnlyTheEndOfTheText) {
  FieldCall masked4 = PlainWith("abc", -1);
  masked4.Mask = "*";
  FieldCall masked4AtStart = PlainWith("ab", 0);
  masked4AtStart.Mask = "*";
  // Under a mask the cells show only how long the text is, so the text column has to prove which
  // character changed. In "{Left}{BS}" on "abc" the cursor goes from 3 to 2 and the "b" is
  // removed: two mask characters remain, and the text is "ac".
  const WaitingCase cases[] = {
      {"insert before the first character", masked4AtStart, "c", "***..", "cab", 1, Kept},
      {"Backspace at the end", masked4, "{BS}", "**...", "ab", 2, Kept},
      {"Backspace in the middle", masked4, "{Left}{BS}", "**...", "ac", 1, Kept},
      {"Delete on the first cell", masked4, "{Home}{Del}", "**...", "bc", 0, Kept},
  };
  for (const auto& c : cases) CheckWaiting(c);
}

TEST_F(FieldEditor, EndingKeysReturnTheTextAndTheirCode) {
  FieldCall escAccepted = PlainWith("", -1);
  // With Esc in the set the key is stored and also ends the edit, so "a{Esc}" returns two
  // characters.
  escAccepted.AcceptEsc = true;
  const struct {
    const char* Keys;
    FieldCall Call;
    const char* Result;
    uint8_t ExitKey;
  } cases[] = {
      {"12{Enter}", Password, "12", EnterKey},
      {"1{Tab}", Password, "1", TabKey},
      {"1{Esc}", Password, "1", EscKey},
      {"{Esc}", Password, "", EscKey},
      {"12{Up}", Password, "12", UpScan},
      {"{PgUp}", Password, "", PageUpScan},
      {"1{Down}", Password, "1", DownScan},
      {"{PgDn}", Password, "", PageDownScan},
      {"{F1}", Password, "", F1Scan},
      {"1{x40}", Password, "1", 0x40},
      {"{F10}", Password, "", F10Scan},
      // Esc ends the edit even when the field also takes it as a character.
      {"a{Esc}", escAccepted, "a\x1b", EscKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    SimReset();
    TypeScript(c.Keys);
    TypeScript("7");  // must still be waiting after the edit
    const FieldEnd end = CallField(c.Call);
    EXPECT_EQ(end.Result, c.Result);
    EXPECT_EQ(TextView(EditBuffer), c.Result);
    EXPECT_EQ(end.ExitKey, c.ExitKey);
    EXPECT_EQ(SimCursorShape(), HiddenKeptCursorShape);
    // The closing line break leaves the field as it was and starts the next row.
    EXPECT_EQ(SimCursorColumn(), 1);
    EXPECT_EQ(SimCursorRow(), FieldRow + 1);
    // The edit takes no key beyond the one that ended it, so a following prompt still gets what
    // was typed ahead.
    EXPECT_EQ(ReadRawKey(), '7');
  }
}

TEST_F(FieldEditor, InsertModeBelongsToOneCall) {
  // The first call toggles the mode with {Ins} before it ends. If that toggle outlived the call,
  // the two expected results would be swapped: "123" in two cells gives "12" when inserting and
  // "13" when overwriting.
  const struct {
    bool Insert;
    const char* SecondResult;
  } cases[] = {{true, "12"}, {false, "13"}};
  for (const auto& c : cases) {
    SimReset();
    FieldCall call = Password;
    call.Insert = c.Insert;
    // The keys for both edits are queued together; the first call stops at its Enter and leaves
    // the rest for the second.
    TypeScript("1{Ins}{Enter}123{Enter}");
    EXPECT_EQ(CallField(call).Result, "1");
    EXPECT_EQ(CallField(call).Result, c.SecondResult) << "the second call starts in the caller's mode";
  }
}

TEST_F(FieldEditor, FieldCellsKeepTheirColours) {
  GotoCell(1, FieldRow);
  Print("Enter Password: ");
  // Gives the second cell of the field high intensity before the edit, while the first keeps the
  // low one.
  GotoCell(FieldColumn + 1, FieldRow);
  Highlight();
  Print("X");
  // Low intensity must be current again before the edit. An editor that painted with the current
  // attribute would then dim the second cell, and the check below would notice.
  Lowlight();
  // The second cell is painted with fill, mask and fill again, so its attribute has to survive
  // several writes.
  TypeScript("12{BS}{Enter}");
  EXPECT_EQ(CallField(Password).Result, "1");
  EXPECT_EQ(FieldCells(2), "*. ");
  EXPECT_TRUE(SimAttribute(FieldColumn + 1, FieldRow) & IntensityBit) << "a highlighted cell stays highlighted";
  EXPECT_FALSE(SimAttribute(FieldColumn, FieldRow) & IntensityBit);
  // The prompt fills columns 1 to 16, well left of the field at column 30, and must not be
  // disturbed.
  EXPECT_EQ(SimRowText(FieldRow).substr(0, 16), "Enter Password: ");
}

}  // namespace
