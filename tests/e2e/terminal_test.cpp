// The program on the terminals users have: what it sends to each kind, the
// keys they send, names in the terminal's own character set, resizes, and
// the answers a terminal gives or does not give.

#include <set>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"
#include "tests/e2e/terminal_entry.h"

namespace {

using TerminalTest = EndToEndTest;

const std::string CheckMark = "\u221A";  // the square-root sign of code page 437's FBh

// The usual sequences sent where a terminal's description lacks them.
const std::string WrapFallbacks[] = {"\x1b[?7l", "\x1b[?7h"};
const std::string StyleFallbacks[] = {"\x1b[# q"};
const std::string StyleRequest = "\x1bP$q q\x1b\\";

struct TerminalCase {
  const char* Name;
  const char* Term;  // "" leaves TERM unset
  int Rows = ScreenRows;
  int Columns = ScreenColumns;
  bool Plain = false;                  // no cursor addressing: plain lines of text
  std::vector<std::string> Fallbacks;  // sent though the description lacks them
};

void PrintTo(const TerminalCase& kind, std::ostream* out) { *out << kind.Name; }

class TerminalKindTest : public EndToEndTest, public ::testing::WithParamInterface<TerminalCase> {};

// One whole encryption on each kind of terminal: the dialogue as it should
// look, and nothing sent that the terminal's description does not have.
TEST_P(TerminalKindTest, EncryptsAndSendsOnlyWhatTheTerminalHas) {
  const TerminalCase& kind = GetParam();
  const FileVector vector = LoadVector("several-blocks.vec");
  Run.Setup.Term = kind.Term;
  Run.Setup.Rows = kind.Rows;
  Run.Setup.Columns = kind.Columns;
  WriteFile(PathOf("plain.txt"), vector.Plaintext);
  Start({"plain.txt"});
  ASSERT_TRUE(WaitForText(Run, ModePrompt)) << DescribeScreen(Run);
  SendNamedKey(Run, "E");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!")) << DescribeScreen(Run);
  ExpectEndWith(0);

  const int mode = FindLine(Run, "Encrypt/Decrypt? E");
  ASSERT_NE(mode, -1) << DescribeScreen(Run);
  ExpectLinesFrom(mode, {"Encrypt/Decrypt? E", "", "Enter Password: **", "", "Verify        : **", "",
                         "Filesize: 30,000 bytes", "Mode: Encryption", "Encrypting........ " + CheckMark,
                         "Writing file... Done!"});
  if (kind.Columns == ScreenColumns) {
    ExpectBanners(!kind.Plain);
    if (!kind.Plain) ExpectBoldColumns(mode + 7, {{6, 16}});
  }
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";

  std::set<std::string> allowed = EntrySequenceKinds(kind.Term);
  if (!kind.Plain) allowed.insert("\x18");  // CAN, before the restoring bytes
  allowed.insert(kind.Fallbacks.begin(), kind.Fallbacks.end());
  for (const std::string& sequence : ControlSequences(Run.Output)) {
    EXPECT_TRUE(allowed.contains(SequenceKind(sequence))) << "sent: " << testing::PrintToString(sequence);
  }
  if (kind.Plain) {
    EXPECT_EQ(Run.Output.find('\x1b'), std::string::npos) << "an escape sequence on a plain terminal";
  }
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

const std::vector<std::string> Wrap(std::begin(WrapFallbacks), std::end(WrapFallbacks));
const std::vector<std::string> Style(std::begin(StyleFallbacks), std::end(StyleFallbacks));

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalKindTest,
    ::testing::Values(
        TerminalCase{"tmux", "tmux-256color", ScreenRows, ScreenColumns, false, Joined({Wrap, {StyleRequest}})},
        TerminalCase{"xterm", "xterm-256color", ScreenRows, ScreenColumns, false, {StyleRequest}},
        TerminalCase{"xterm_small", "xterm-256color", 12, 40, false, {StyleRequest}},
        TerminalCase{"screen", "screen", ScreenRows, ScreenColumns, false, Joined({Wrap, Style, {StyleRequest}})},
        TerminalCase{"linux", "linux", ScreenRows, ScreenColumns, false, {}},
        TerminalCase{"vt100", "vt100", ScreenRows, ScreenColumns, false, {}},
        TerminalCase{"dumb", "dumb", ScreenRows, ScreenColumns, true, {}},
        TerminalCase{"unknown", "no-such-terminal", ScreenRows, ScreenColumns, true, {}},
        TerminalCase{"unset", "", ScreenRows, ScreenColumns, true, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Alt with a key comes as Esc and the key; the PC gives 0 and a scan code,
// which the prompt and the field ignore like every extended key.
TEST_F(TerminalTest, AltKeysAreIgnoredByThePromptAndTheField) {
  const FileVector vector = LoadVector("several-blocks.vec");
  ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext));
  SendChar(Run, 'e', VTERM_MOD_ALT);
  SendChar(Run, 'E', VTERM_MOD_ALT);
  ASSERT_TRUE(WaitForQuiet(Run, 400));
  ASSERT_TRUE(ProgramRunning(Run)) << "taken for Esc\n" << DescribeScreen(Run);
  EXPECT_EQ(LineText(Run, ModeLine), ModePrompt.substr(0, ModePrompt.size() - 1));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
  SendChar(Run, '1', VTERM_MOD_ALT);
  ASSERT_TRUE(WaitForQuiet(Run, 400));
  ASSERT_TRUE(ProgramRunning(Run)) << "taken for Esc\n" << DescribeScreen(Run);
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_EQ(LineText(Run, ModeLine + 2), "Enter Password: **");
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";
}

// Names from the system are shown as the user's terminal has them: UTF-8
// characters as they are (only a to z in capitals), bytes that are no
// character, control characters (C0 and C1) and the format characters that
// reorder, hide or break a line as the replacement character, whose bytes
// never reach the terminal.
TEST_F(TerminalTest, NamesAreShownInTheTerminalsCharacterSet) {
  struct Case {
    std::string Typed;
    std::string Shown;
    std::string Unsafe;  // bytes that must not reach the terminal
  };
  const Case cases[] = {
      {"nofile_\xc3\xa4.txt", "NOFILE_\xc3\xa4.TXT", ""},
      {"bad\xff\xc3.txt", "BAD\ufffd\ufffd.TXT", "\xff"},
      {"esc\x1b[2Jname", "ESC\ufffd[2JNAME", "\x1b[2J"},
      {"c1\xc2\x9b"
       "2Jx\xc2\x85y",
       "C1\ufffd2JX\ufffdY", "\xc2\x9b"},
      {"rlo\xe2\x80\xaetxt.exe", "RLO\ufffdTXT.EXE", "\xe2\x80\xae"},
      {"lre\xe2\x80\xaax\xe2\x80\xacy", "LRE\ufffdX\ufffdY", "\xe2\x80\xaa"},
      {"rli\xe2\x81\xa7x\xe2\x81\xa9y", "RLI\ufffdX\ufffdY", "\xe2\x81\xa7"},
      {"rlm\xe2\x80\x8fx\xd8\x9cy", "RLM\ufffdX\ufffdY", "\xe2\x80\x8f"},
      {"bom\xef\xbb\xbfx", "BOM\ufffdX", "\xef\xbb\xbf"},
      {"ls\xe2\x80\xa8x\xe2\x80\xa9y", "LS\ufffdX\ufffdY", "\xe2\x80\xa8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    Restart({c.Typed});
    ASSERT_TRUE(WaitForText(Run, " does not exist in current path!")) << DescribeScreen(Run);
    ExpectEndWith(QuitStatus);
    EXPECT_EQ(LineText(Run, FirstProgramLine + 3), c.Shown + " does not exist in current path!");
    if (!c.Unsafe.empty()) {
      EXPECT_EQ(Run.Output.find(c.Unsafe), std::string::npos) << "sent as it is";
    }
  }
}

TEST_F(TerminalTest, AUtf8NameGoesThroughAWholeRun) {
  const std::string name = "r\xc3\xa9sum\xc3\xa9.txt";
  WriteFile(PathOf(name), "plain words");
  Start({name});
  ASSERT_TRUE(WaitForText(Run, ModePrompt));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "7"));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", "7"));
  ASSERT_TRUE(WaitForText(Run, "Done!")) << DescribeScreen(Run);
  ExpectEndWith(0);
  EXPECT_EQ(ReadFile(PathOf(name)).size(), std::string("plain words").size() + 8);
}

// The window changes size while the password field waits: the next star
// lands next to the first, on the field's own line.
TEST_F(TerminalTest, ResizeDuringTheField) {
  const FileVector vector = LoadVector("several-blocks.vec");
  ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
  SendChar(Run, static_cast<unsigned char>(vector.Password[0]));
  ASSERT_TRUE(WaitForText(Run, "Enter Password: *"));
  for (const auto& [rows, columns] : {std::pair{12, 60}, std::pair{30, 100}}) {
    ResizeTerminal(Run, rows, columns);
    ASSERT_TRUE(WaitForQuiet(Run));
  }
  SendText(Run, vector.Password.substr(1));
  SendNamedKey(Run, "Enter");
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!")) << DescribeScreen(Run);
  ExpectEndWith(0);
  const int field = FindLine(Run, "Enter Password: ");
  ASSERT_NE(field, -1) << DescribeScreen(Run);
  EXPECT_EQ(LineText(Run, field), "Enter Password: " + std::string(vector.Password.size(), '*'))
      << DescribeScreen(Run);
  EXPECT_EQ(FindLine(Run, "Enter Password: ", field + 1), -1) << DescribeScreen(Run);
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";
}

// A terminal that never answers the cursor-position request: a key typed
// while the program waits for the answer is still taken.
TEST_F(TerminalTest, KeyTypedDuringAnUnansweredCursorRequestArrives) {
  WriteFile(PathOf("plain.txt"), "words");
  Run.Setup.AnswersQueries = false;
  Start({"plain.txt"});
  while (Run.Output.find("\x1b[6n") == std::string::npos) ASSERT_TRUE(WaitForQuiet(Run, 1)) << DescribeScreen(Run);
  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: ")) << "the key was lost\n" << DescribeScreen(Run);
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
}

// A terminal that never answers the program's requests: the first prompt
// goes out before any request does, so it cannot wait for an answer, and it
// stands right below the banners, and the password field next to its prompt.
// An answer the terminal gives late is taken for what it is, among the keys,
// at the mode prompt or in the password field, where its digits are no
// password; a key that looks like an answer (a modified F3, CSI 1;2 R) is
// none. A run that ends before it reads a key asks nothing, so no answer can
// reach the shell after it.
TEST_F(TerminalTest, TheFirstPromptWaitsForNoAnswer) {
  Run.Setup.AnswersQueries = false;
  Start({"missing.txt"});
  ExpectEndWith(QuitStatus);
  EXPECT_EQ(Run.Output.find("\x1b[6n"), std::string::npos) << "a request no one reads the answer to";
  EXPECT_EQ(Run.Output.find(StyleRequest), std::string::npos) << "a request no one reads the answer to";

  const FileVector vector = LoadVector("several-blocks.vec");
  // Where the cursor stands at the mode prompt, 1-based on the screen (no
  // line has scrolled off yet), with the cursor style a steady block.
  const std::string answers = "\x1bP1$r2 q\x1b\\\x1b[" + std::to_string(ModeLine + 1) + ";" +
                              std::to_string(ModePrompt.size() + 1) + "R";
  struct Case {
    const char* Name;
    std::string AtThePrompt;  // sent at the mode prompt
    std::string InTheField;   // sent in the password field
  };
  const Case cases[] = {
      {"answered at the mode prompt", answers, ""},
      {"answered in the password field", "", answers},
      {"a modified F3 and no answer", "\x1b[1;2R", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StopProgram(Run);
    Run = TerminalRun{};
    Run.Setup.AnswersQueries = false;
    ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext));
    EXPECT_EQ(LineText(Run, ModeLine), ModePrompt.substr(0, ModePrompt.size() - 1)) << DescribeScreen(Run);
    while (Run.Output.find("\x1b[6n") == std::string::npos) ASSERT_TRUE(WaitForQuiet(Run, 1)) << DescribeScreen(Run);
    EXPECT_GT(Run.Output.find("\x1b[6n"), Run.Output.find("ecrypt? ")) << "a request before the first prompt";
    SendBytes(Run, c.AtThePrompt);
    SendNamedKey(Run, "E");
    ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
    ASSERT_TRUE(WaitForQuiet(Run));
    const size_t before = Run.Output.size();
    SendBytes(Run, c.InTheField);
    ASSERT_TRUE(WaitForQuiet(Run));
    EXPECT_EQ(Run.Output.find('*', before), std::string::npos) << "an answer taken as digits";
    ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
    ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
    ASSERT_TRUE(WaitForText(Run, "Done!")) << DescribeScreen(Run);
    ExpectEndWith(0);
    EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";
    ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? E", "", "Enter Password: **", "", "Verify        : **", "",
                               "Filesize: 30,000 bytes", "Mode: Encryption", "Encrypting........ " + CheckMark,
                               "Writing file... Done!"});
  }
}

// The cursor style the user had (here a steady bar), as the terminal says it
// when asked, is the one it has after the run.
TEST_F(TerminalTest, TheUsersCursorStyleComesBack) {
  Run.Setup.Prefill = "\x1b[6 q";
  ASSERT_TRUE(StartAtModePrompt("plain.txt", "words"));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
  EXPECT_NE(Run.Output.find("\x1b[4 q"), std::string::npos) << "the program's own cursor was never set";
  EXPECT_EQ(Run.CursorShape, VTERM_PROP_CURSORSHAPE_BAR_LEFT);
  EXPECT_FALSE(Run.CursorBlink);
}

}  // namespace
