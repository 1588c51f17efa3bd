// The program on the terminals users have: what it sends to each kind, the
// keys they send, names in the terminal's own character set, resizes, and
// the answers a terminal gives or does not give.

#include "tests/e2e/fixture.h"

namespace {

using TerminalTest = EndToEndTest;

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

}  // namespace
