// The screen model against a real terminal emulator: after every step, each
// cell the model knows and the cursor must be what the terminal shows.
#include "platform/posix/screen_model.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>

#include "platform/console.h"
#include "platform/posix/code_page.h"

namespace {

struct CursorLook {
  bool Visible = true;
  int Shape = VTERM_PROP_CURSORSHAPE_BLOCK;
};

int KeepCursorLook(VTermProp prop, VTermValue* value, void* user) {
  auto* look = static_cast<CursorLook*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) look->Visible = value->boolean != 0;
  if (prop == VTERM_PROP_CURSORSHAPE) look->Shape = value->number;
  return 1;
}

class ScreenModelTest : public testing::Test {
 protected:
  static constexpr int Width = 80;
  static constexpr int Height = 25;

  void SetUp() override {
    Terminal = vterm_new(Height, Width);
    vterm_set_utf8(Terminal, 1);
    Screen = vterm_obtain_screen(Terminal);
    Callbacks.settermprop = KeepCursorLook;
    vterm_screen_set_callbacks(Screen, &Callbacks, &Look);
    vterm_screen_reset(Screen, 1);
    StartScreenModel(Model, Width, Height);
    Model.PlaceKnown = true;  // the emulator starts at the top left
    Model.Out = "\x1b[?7l";   // as the console starts the terminal
    Send();
  }

  void TearDown() override { vterm_free(Terminal); }

  // Hands the model's output to the terminal and compares the two.
  void Send() {
    ShowScreenCursor(Model);
    vterm_input_write(Terminal, Model.Out.data(), Model.Out.size());
    Sent += Model.Out;
    Model.Out.clear();
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(Terminal), &cursor);
    ASSERT_EQ(cursor.col, Model.Column);
    ASSERT_EQ(cursor.row, Model.Row);
    for (int r = 0; r < Height; ++r) {
      for (int c = 0; c < Width; ++c) {
        const ScreenCell& known = Model.Cells[static_cast<size_t>(r * Width + c)];
        if (!known.Known) continue;
        VTermScreenCell shown{};
        vterm_screen_get_cell(Screen, VTermPos{r, c}, &shown);
        const uint32_t character = shown.chars[0] == 0 ? ' ' : shown.chars[0];
        ASSERT_EQ(character, GlyphCharacter(known.Char)) << "column " << c + 1 << ", row " << r + 1;
        ASSERT_EQ(shown.attrs.bold != 0, known.Bright) << "column " << c + 1 << ", row " << r + 1;
      }
    }
  }

  void Write(std::string_view text, uint8_t attribute = 0x07) {
    Model.Attribute = attribute;
    WriteScreenText(Model, text);
    Send();
  }

  VTerm* Terminal = nullptr;
  VTermScreen* Screen = nullptr;
  VTermScreenCallbacks Callbacks{};
  CursorLook Look;
  ScreenModel Model;
  std::string Sent;  // every byte the terminal got
};

constexpr uint8_t Bright = 0x0F;

TEST_F(ScreenModelTest, TextLineBreaksAndIntensity) {
  Write("plain ");
  Write("bright", Bright);
  Write(" again\r\n\nnext\rN");
  EXPECT_EQ(Model.Row, 2);
  Write("\xfb\xc9\xcd\xbb\x01");  // code page 437 glyphs, a control byte as its symbol
}

TEST_F(ScreenModelTest, WrapsRightAfterTheLastColumn) {
  Write(std::string(Width - 1, '-'));
  Write("|", Bright);
  EXPECT_EQ(Model.Column, 0) << "the PC does not defer the wrap";
  EXPECT_EQ(Model.Row, 1);
  Write("x");
  Write(std::string(3 * Width + 5, '#'));
}

TEST_F(ScreenModelTest, ScrollsAtTheBottom) {
  for (int k = 0; k < Height + 5; ++k) Write("line " + std::to_string(k) + "\r\n", k % 2 ? Bright : 0x07);
  MoveScreenCursor(Model, Width - 1, Height - 1);
  Write("z", Bright);  // the last cell: wrap and scroll at once
  EXPECT_EQ(Model.Row, Height - 1);
  EXPECT_EQ(Model.Column, 0);
  Write("after");
}

TEST_F(ScreenModelTest, PutCellsKeepsEachCellsIntensityAndTheCursor) {
  Write("Bb", Bright);
  Write("nn\r\n");
  MoveScreenCursor(Model, 10, 5);
  PutScreenCells(Model, 1, 1, "XyZw");
  Send();
  EXPECT_TRUE(Model.Cells[0].Bright);
  EXPECT_FALSE(Model.Cells[2].Bright);
  EXPECT_EQ(Model.Column, 10);
  PutScreenCells(Model, Width - 1, 3, "abcd");  // runs on into row 4
  Send();
  PutScreenCells(Model, Width, Height, "!?");  // the second lands past the screen
  Send();
  Write("at the cursor");
}

TEST_F(ScreenModelTest, RepaintRestoresTheKnownCells) {
  Write("keep ");
  Write("this", Bright);
  PutScreenCells(Model, 3, 1, "E");
  Send();
  vterm_screen_reset(Screen, 1);  // the terminal lost everything
  RepaintScreen(Model);
  Send();
}

TEST_F(ScreenModelTest, CursorShapes) {
  const struct {
    uint16_t Shape;
    bool Visible;
    int Look;
  } cases[] = {
      {0x0607, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {0x2000, false, VTERM_PROP_CURSORSHAPE_UNDERLINE},  // hidden keeps the shape
      {0x000D, true, VTERM_PROP_CURSORSHAPE_BLOCK},
      {0x2607, false, VTERM_PROP_CURSORSHAPE_BLOCK},
      {0x0607, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
  };
  for (const auto& c : cases) {
    SetScreenCursorShape(Model, c.Shape);
    Send();
    EXPECT_EQ(Look.Visible, c.Visible) << std::hex << c.Shape;
    if (c.Visible) {
      EXPECT_EQ(Look.Shape, c.Look) << std::hex << c.Shape;
    }
  }
}

// The model starts on a guess of the cursor's place (the bottom row) and
// learns the real one late, after lines, cells written by place and moves
// back up have gone out and the terminal has been asked: from the answer on,
// the model and the terminal agree, cell for cell, wherever the cursor
// started (the terminal scrolling or not), and a cell written by place lands
// where the model has it.
TEST_F(ScreenModelTest, AGuessedPlaceTakesTheTerminalsLateAnswer) {
  for (const int startRow : {3, 18, Height - 1}) {
    SCOPED_TRACE(startRow);
    vterm_screen_reset(Screen, 1);
    const std::string start = "\x1b[?7l\x1b[" + std::to_string(startRow + 1) + ";1H";
    vterm_input_write(Terminal, start.data(), start.size());
    Model = ScreenModel{};
    StartScreenModel(Model, Width, Height);
    GuessScreenPlace(Model);
    int askedRow = startRow;
    for (int k = 0; k < 10; ++k) {
      if (k == 6) {
        MarkPlaceAsked(Model);
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(Terminal), &cursor);
        askedRow = cursor.row;
      }
      Model.Attribute = k % 3 == 0 ? Bright : 0x07;
      WriteScreenText(Model, "line " + std::to_string(k) + (k % 4 == 1 ? "\r\n\r\n" : "\r\n"));
      if (k % 3 == 2) {
        // A field two rows up, the cursor in it, then back below.
        PutScreenCells(Model, 9, Model.Row - 1, "**..");
        MoveScreenCursor(Model, 10, Model.Row - 2);
        ShowScreenCursor(Model);
        WriteScreenText(Model, "*");
        MoveScreenCursor(Model, 0, Model.Row + 2);
      }
      ShowScreenCursor(Model);
      vterm_input_write(Terminal, Model.Out.data(), Model.Out.size());
      Model.Out.clear();
    }
    EXPECT_EQ(Model.Out.find("\x1b["), std::string::npos);
    TakeStartPlace(Model, 0, askedRow);
    Send();
    PutScreenCells(Model, 5, Model.Row, "put");
    Send();
    Write("and on");
  }
}

// On a terminal without counted moves a cell written by place relies on the
// guess; a late answer then changes nothing: the terminal has been drawn
// where the guess says (here rightly).
TEST_F(ScreenModelTest, AGuessReliedOnStays) {
  vterm_input_write(Terminal, "\x1b[25;1H", 8);
  Model.Controls.Up = Model.Controls.Down = Model.Controls.Left = Model.Controls.Right = "";
  GuessScreenPlace(Model);
  Write("before");
  PutScreenCells(Model, 3, Height, "x");
  Send();
  const ScreenModel before = Model;
  EXPECT_EQ(TakeStartPlace(Model, 0, 2), 0);
  EXPECT_EQ(Model.Row, before.Row);
  Write("after");
}

// A terminal without cursor addressing: the field on the current line is
// still painted, moving back with a backspace where the terminal has one and
// with a carriage return and the line written again where it has not.
TEST_F(ScreenModelTest, PlainTextEditsTheCurrentLine) {
  for (const char* backspace : {"\b", ""}) {
    SCOPED_TRACE(*backspace ? "backspace" : "carriage return");
    vterm_screen_reset(Screen, 1);
    Model = ScreenModel{};
    Sent.clear();
    Model.PlainText = Model.LineEdits = true;
    Model.Controls.Backspace = backspace;
    StartScreenModel(Model, Width, Height);
    Write("first line\r\nEnter Password: ");
    PutScreenCells(Model, 17, 2, "..");
    Send();
    for (const int column : {16, 17, 16, 15}) {
      PutScreenCells(Model, column + 1, 2, "*");
      MoveScreenCursor(Model, column + 1, 1);
      Send();
    }
    PutScreenCells(Model, 1, 1, "F");  // another row: kept in the model only
    Model.Cells[0].Known = false;
    Write("\r\nnext");
    EXPECT_EQ(Sent.find('\x1b'), std::string::npos);
  }
}

}  // namespace
