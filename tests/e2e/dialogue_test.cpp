// The mode and password dialogue through the real program in a terminal:
// every transcript, its intensity and cursor, every way out, and the keys a
// terminal user would try on it.

#include <signal.h>
#include <sys/stat.h>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"

namespace {

using DialogueTest = EndToEndTest;

const std::string CheckMark = "\u221A";  // the square-root sign of code page 437's FBh

// Column where a password field begins, after "Enter Password: ".
constexpr int FieldColumn = 16;

// 30000 bytes under "80"; the block schedule takes 3418 0 8405 1199 1881
// 13400 1697 0 bytes, one dot each.
FileVector SeveralBlocks() { return LoadVector("several-blocks.vec"); }

// The first verification, "8", is one character short of "80", so both fields must be asked again,
// and the run then goes on as an encryption without asking for the mode anew. A field shows two
// cells, a star for a typed character and a dot for a free one: "8" stands as "*." and "80" as
// "**".
TEST_F(DialogueTest, EncryptsAfterOneMismatchedVerification) {
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext, 0640));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", "8"));
  ASSERT_TRUE(WaitForText(Run, "Passwords do not match! Redo."));
  // The 2 asks for the second showing of the prompt. The first attempt stays on the screen, so a
  // wait for the bare text would be met at once by the old line, and the keys could go out before
  // the new field is ready.
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password, 2));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password, 2));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);

  ExpectBanners();
  // The offsets in the checks below count within this list: 0 is the mode prompt, 6 the mismatch
  // message, 13 the mode and 15 the last line. A line added or dropped here moves them too. The
  // eight dots include one for each of the two empty blocks.
  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? E", "", "Enter Password: **", "", "Verify        : *.", "",
                             "Passwords do not match! Redo.", "", "Enter Password: **", "", "Verify        : **", "",
                             "Filesize: 30,000 bytes", "Mode: Encryption", "Encrypting........ " + CheckMark,
                             "Writing file... Done!"});
  // Column ranges run from the first bold column to one past the last: {0, 1} is the E of
  // "Encrypt" and {8, 9} the D of "Decrypt", the two keys to choose from.
  ExpectBoldColumns(ModeLine, {{0, 1}, {8, 9}});
  // "Mode: " takes columns 0 to 5, and the ten letters of "Encryption" take 6 to 15.
  ExpectBoldColumns(ModeLine + 13, {{6, 16}});
  for (int line = ModeLine + 1; line < ModeLine + 13; ++line) ExpectBoldColumns(line, {});
  ExpectNoBoldFrom(ModeLine + 14);
  // The transcript fills offsets 0 to 15, so the cursor must rest at the start of the line after
  // "Done!".
  EXPECT_EQ(CursorAt(Run).Line, ModeLine + 16);
  EXPECT_EQ(CursorAt(Run).Column, 0);

  // Comparing inside EXPECT_TRUE keeps a failure to the short message; EXPECT_EQ would print both
  // strings of some 30000 bytes.
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";
  // The result takes the file's name while still readable by its owner only, and gets the old
  // permissions last, so finding 0640 here shows that the last step was done.
  EXPECT_EQ(FileMode(PathOf("plain.txt")), 0640);
  ExpectDirectory({"plain.txt"});
}

// Decryption asks for the password once and has no verification field, so the transcript is
// shorter than that of encryption and the mode stands at offset 5 instead of 13.
TEST_F(DialogueTest, DecryptsWithTheRightPassword) {
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("secret.dat", vector.Encrypted, 0600));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);

  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? D", "", "Enter Password: **", "", "Filesize: 30,000 bytes",
                             "Mode: Decryption", "Decrypting........ " + CheckMark, "Writing file... Done!"});
  ExpectBoldColumns(ModeLine, {{0, 1}, {8, 9}});
  for (int line = ModeLine + 1; line < ModeLine + 5; ++line) ExpectBoldColumns(line, {});
  ExpectBoldColumns(ModeLine + 5, {{6, 16}});
  ExpectNoBoldFrom(ModeLine + 6);

  EXPECT_TRUE(ReadFile(PathOf("secret.dat")) == vector.Plaintext) << "not the plaintext";
  EXPECT_EQ(FileMode(PathOf("secret.dat")), 0600);
  ExpectDirectory({"secret.dat"});
}

// A wrong password is found before anything is written to the file, so leaving at the redo prompt
// must give back the same bytes under the same name, with no temporary file beside it.
TEST_F(DialogueTest, WrongPasswordThenEscLeavesTheFileEncrypted) {
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("secret.dat", vector.Encrypted, 0400));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "12"));
  ASSERT_TRUE(WaitForText(Run, "Press any key to redo, or ESC to quit..."));
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);

  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? D", "", "Enter Password: **", "", "Incorrect Password!",
                             "Press any key to redo, or ESC to quit..."});
  ExpectNoBoldFrom(ModeLine + 1);
  // The six lines above take offsets 0 to 5. Unlike Esc at the mode prompt or in a field, leaving
  // here puts the cursor on the line below the last text.
  EXPECT_EQ(CursorAt(Run).Line, ModeLine + 6);
  EXPECT_TRUE(ReadFile(PathOf("secret.dat")) == vector.Encrypted) << "the file was changed";
  // An aborted run gives the file its permissions back: still read-only.
  EXPECT_EQ(FileMode(PathOf("secret.dat")), 0400);
  ExpectDirectory({"secret.dat"});
}

// The redo prompt takes the E merely as "some key": it is not echoed and does not choose a mode.
// The proof is in the transcript, which goes on with a new password field and then says "Mode:
// Decryption".
TEST_F(DialogueTest, WrongPasswordThenRedoStaysDecryption) {
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("secret.dat", vector.Encrypted, 0644));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "12"));
  ASSERT_TRUE(WaitForText(Run, "Press any key to redo, or ESC to quit..."));
  SendNamedKey(Run, "E");  // any key but Esc asks again; the run stays a decryption
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password, 2));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);

  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? D", "", "Enter Password: **", "", "Incorrect Password!",
                             "Press any key to redo, or ESC to quit...", "", "Enter Password: **", "",
                             "Filesize: 30,000 bytes", "Mode: Decryption", "Decrypting........ " + CheckMark,
                             "Writing file... Done!"});
  EXPECT_TRUE(ReadFile(PathOf("secret.dat")) == vector.Plaintext) << "not the plaintext";
  ExpectDirectory({"secret.dat"});
}

// An extended key arrives as two codes, 0 and then a scan code, while a redo prompt takes one.
// Here F1's 0 answers the first prompt, "34" fails as the second password, and the scan code still
// waiting answers the second prompt, so a third password field opens although one redo key was
// pressed.
TEST_F(DialogueTest, ExtendedKeyAsRedoAlsoAnswersTheNextRedoPrompt) {
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("secret.dat", vector.Encrypted));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "12"));
  ASSERT_TRUE(WaitForText(Run, "Press any key to redo, or ESC to quit..."));
  SendNamedKey(Run, "F1");  // 0 answers this prompt; its scan code is held
  // The held scan code must not end up in this field: the transcript below shows two stars for
  // "34", and the code is still there for the next redo prompt.
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "34", 2));
  // The held scan code answers the second redo prompt without a key.
  ASSERT_TRUE(WaitForText(Run, "Enter Password: ", 3));
  // Esc leaves the third field untouched, which is why the expected transcript ends with two dots.
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
  ExpectLinesFrom(ModeLine + 6, {"", "Enter Password: **", "", "Incorrect Password!",
                                 "Press any key to redo, or ESC to quit...", "", "Enter Password: .."});
  EXPECT_TRUE(ReadFile(PathOf("secret.dat")) == vector.Encrypted) << "the file was changed";
  ExpectDirectory({"secret.dat"});
}

// The vector's Encrypted bytes are the input here, a file without the program's mark. No password
// could help, so no redo is offered: the key pressed ends the run, be it Esc or, as here, x.
TEST_F(DialogueTest, FileNotEncryptedEndsAfterAnyKey) {
  const FileVector vector = LoadVector("not-encrypted.vec");
  ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Encrypted));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Press any key to quit..."));
  // Once the output has settled, a program that meant to end by itself has had time to do so;
  // checking at once could find it still running on its way out.
  ASSERT_TRUE(WaitForQuiet(Run));
  EXPECT_TRUE(ProgramRunning(Run)) << "the program must wait for a key";
  SendNamedKey(Run, "x");
  ExpectEndWith(QuitStatus);

  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? D", "", "Enter Password: *.", "",
                             "File NOT encrypted with VAULTIX v2.7", "Press any key to quit..."});
  ExpectNoBoldFrom(ModeLine + 1);
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "the file was changed";
  ExpectDirectory({"plain.txt"});
}

TEST_F(DialogueTest, EscAtModePromptRemovesTheTemporaryFile) {
  ASSERT_TRUE(StartAtModePrompt("notes.txt", "abc", 0444));
  ASSERT_TRUE(WaitForQuiet(Run));
  // The temporary file is made before the mode is asked, so it is already there, and empty. Seeing
  // it now gives the directory check at the end its meaning: the file was there and has been
  // removed.
  ExpectSourceAndEmptyTempFile("notes.txt");
  EXPECT_FALSE(Run.CursorVisible) << "the cursor is hidden at the prompt";
  EXPECT_EQ(CursorAt(Run).Line, ModeLine);
  // ModePrompt ends in a blank, so the cursor stands in column 17, although the transcript shows
  // the 16 characters of "Encrypt/Decrypt?" without it.
  EXPECT_EQ(CursorAt(Run).Column, static_cast<int>(ModePrompt.size()));
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);

  // Nothing follows "ecrypt? ", not even a line break.
  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt?"});
  EXPECT_EQ(CursorAt(Run).Line, ModeLine);
  EXPECT_EQ(CursorAt(Run).Column, static_cast<int>(ModePrompt.size()));
  ExpectBoldColumns(ModeLine, {{0, 1}, {8, 9}});
  ExpectDirectory({"notes.txt"});
  EXPECT_EQ(ReadFile(PathOf("notes.txt")), "abc");
  EXPECT_EQ(FileMode(PathOf("notes.txt")), 0444) << "a read-only file stays read-only";
}

struct EscCase {
  const char* Name;
  bool Encrypted;  // the source file is the known encrypted one
  const char* ModeKey;
  const char* FirstPassword;       // entered before the field left with Esc, or nullptr
  std::vector<std::string> Lines;  // from the mode line on
};

class EscInFieldTest : public EndToEndTest, public ::testing::WithParamInterface<EscCase> {};

// Esc comes after one typed digit, so the field must stay as "*." and no message may follow it.
// The source must come through unchanged from either mode.
TEST_P(EscInFieldTest, EndsTheRunWithTheFieldAsItWas) {
  const EscCase& test = GetParam();
  const FileVector vector = SeveralBlocks();
  const std::string& content = test.Encrypted ? vector.Encrypted : vector.Plaintext;
  ASSERT_TRUE(StartAtModePrompt("file.bin", content));
  SendNamedKey(Run, test.ModeKey);
  if (test.FirstPassword != nullptr) {
    ASSERT_TRUE(EnterAt(Run, "Enter Password: ", test.FirstPassword));
    ASSERT_TRUE(WaitForText(Run, "Verify        : "));
  } else {
    ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
  }
  SendText(Run, "4");
  // Waits for the digit to be echoed before Esc is sent. The short text fits whichever field is
  // open, and a finished first password cannot match it, since "42" shows as "**".
  ASSERT_TRUE(WaitForText(Run, ": *."));
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
  ExpectLinesFrom(ModeLine, test.Lines);
  EXPECT_TRUE(ReadFile(PathOf("file.bin")) == content) << "the file was changed";
  ExpectDirectory({"file.bin"});
}

// The last argument makes each case's Name part of its test's name, so the names must differ and
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, EscInFieldTest,
    ::testing::Values(
        EscCase{"PasswordOfEncryption", false, "E", nullptr, {"Encrypt/Decrypt? E", "", "Enter Password: *."}},
        EscCase{"Verification",
                false,
                "E",
                "42",
                {"Encrypt/Decrypt? E", "", "Enter Password: **", "", "Verify        : *."}},
        EscCase{"PasswordOfDecryption", true, "D", nullptr, {"Encrypt/Decrypt? D", "", "Enter Password: *."}}),
    [](const auto& info) { return info.param.Name; });

struct ModeKeysCase {
  const char* Name;
  std::vector<std::string> Ignored;  // keys that must change nothing
  const char* Choice;
  char Mode;  // 'E' or 'D', as echoed
};

class ModeKeysTest : public EndToEndTest, public ::testing::WithParamInterface<ModeKeysCase> {};

// The ignored keys go first, and the prompt must still be the last line and bare. Then the choice
// is made and the run is left early, by a way that depends on the mode, so that the file must be
// unchanged in both.
TEST_P(ModeKeysTest, ChooseTheModeOrAreIgnored) {
  const ModeKeysCase& test = GetParam();
  ASSERT_TRUE(StartAtModePrompt("plain.txt", "some text"));
  for (const std::string& key : test.Ignored) SendNamedKey(Run, key);
  ASSERT_TRUE(WaitForQuiet(Run));
  EXPECT_TRUE(ProgramRunning(Run));
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), ModeLine + 1) << "an ignored key was echoed";
  EXPECT_EQ(LineText(Run, ModeLine), "Encrypt/Decrypt?");

  SendNamedKey(Run, test.Choice);
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", "1"));
  // Encryption asks for the verification; decryption tests the file at once.
  if (test.Mode == 'E') {
    ASSERT_TRUE(WaitForText(Run, "Verify        : "));
    SendNamedKey(Run, "Esc");
  } else {
    // The source is plain text, so decryption stops with the message for a file that is not
    // encrypted, and Enter serves as the key that ends it.
    ASSERT_TRUE(WaitForText(Run, "Press any key to quit..."));
    SendNamedKey(Run, "Enter");
  }
  ExpectEndWith(QuitStatus);
  // The echo is the mode's capital letter, not the key: "e" shows as E, and F10 as D.
  EXPECT_EQ(LineText(Run, ModeLine), std::string(ModePrompt) + test.Mode);
  ExpectBoldColumns(ModeLine, {{0, 1}, {8, 9}});
  EXPECT_EQ(ReadFile(PathOf("plain.txt")), "some text");
  ExpectDirectory({"plain.txt"});
}

INSTANTIATE_TEST_SUITE_P(Keys, ModeKeysTest,
                         ::testing::Values(ModeKeysCase{"LowerCaseE", {}, "e", 'E'},
                                           ModeKeysCase{"LowerCaseD", {}, "d", 'D'},
                                           ModeKeysCase{"UpperCaseE", {}, "E", 'E'},
                                           // F10 arrives as 0 and scan code 44h, the code of 'D'.
                                           ModeKeysCase{"F10ChoosesDecryption", {}, "F10", 'D'},
                                           ModeKeysCase{"OtherKeysIgnored",
                                                        {"Enter", "x", "1", "Space", "Tab", "Backspace", "F1", "F9",
                                                         "Up", "Home", "Delete", "Ctrl+y"},
                                                        "e",
                                                        'E'}),
                         [](const auto& info) { return info.param.Name; });

// Enter on an untouched field gives the empty password, and two empty entries agree. The file is
// then decrypted by a second run, which shows that the empty password works both ways.
TEST_F(DialogueTest, EmptyPasswordIsAccepted) {
  ASSERT_TRUE(StartAtModePrompt("short.txt", "short text", 0640));
  SendNamedKey(Run, "E");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", ""));
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", ""));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  ExpectLinesFrom(ModeLine,
                  {"Encrypt/Decrypt? E", "", "Enter Password: ..", "", "Verify        : ..", "",
                   "Filesize: 10 bytes", "Mode: Encryption", "Encrypting.. " + CheckMark, "Writing file... Done!"});
  const std::string encrypted = ReadFile(PathOf("short.txt"));
  // Ten bytes of text are followed by eight more: a four-byte mark and a four-byte digest. This
  // must stop the test on failure, because substr(10) throws on a string shorter than ten bytes.
  ASSERT_EQ(encrypted.size(), 18u);
  // The empty password's check digest is 0.
  EXPECT_EQ(encrypted.substr(10), std::string("\x03VX7\0\0\0\0", 8));

  // The second run starts in the same directory on the file just encrypted, so its permissions
  // have gone through two runs when they are checked at the end.
  Restart({"short.txt"});
  ASSERT_TRUE(WaitForText(Run, ModePrompt));
  SendNamedKey(Run, "D");
  ASSERT_TRUE(EnterAt(Run, "Enter Password: ", ""));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_EQ(ReadFile(PathOf("short.txt")), "short text");
  EXPECT_EQ(FileMode(PathOf("short.txt")), 0640);
}

// Keys that interrupt, quit, suspend or pause a terminal program arrive as
// plain key bytes, and the dialogue ignores them.
TEST_F(DialogueTest, QuitKeysDoNothing) {
  const std::vector<std::string> quitKeys = {"Ctrl+c", "Ctrl+z", "Ctrl+\\", "Ctrl+s"};
  const FileVector vector = SeveralBlocks();
  ASSERT_TRUE(StartAtModePrompt("plain.txt", vector.Plaintext));
  // The terminal itself no longer turns these keys into signals or flow
  // control (a suspend signal would not stop this test's session anyway).
  termios modes{};
  // On Linux, asking the master side gives the settings of the terminal the program runs in, so
  // the test sees what the program has set.
  ASSERT_EQ(tcgetattr(Run.Master, &modes), 0);
  for (const int key : {VINTR, VQUIT, VSUSP}) {
    // Either way of switching a signal key off will do: ISIG cleared for all of them, or this
    // one's character disabled.
    EXPECT_TRUE(!(modes.c_lflag & ISIG) || modes.c_cc[key] == _POSIX_VDISABLE) << "signal key " << key;
  }
  // With IXON left on, Ctrl+s would halt the program's output, and the waits below would run out.
  EXPECT_FALSE(modes.c_iflag & (IXON | IXOFF)) << "flow control keys";
  for (const std::string& key : quitKeys) SendNamedKey(Run, key);
  ASSERT_TRUE(WaitForQuiet(Run));
  ASSERT_TRUE(ProgramRunning(Run));
  EXPECT_FALSE(Run.Stopped) << "the program was suspended";
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), ModeLine + 1);

  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
  SendText(Run, "8");
  for (const std::string& key : quitKeys) SendNamedKey(Run, key);
  // The quit keys came between the "8" and this "0". The field must still show one star, and the
  // password must come out as "80", or the verification and the known encrypted bytes below would
  // not match.
  ASSERT_TRUE(EnterAt(Run, "Enter Password: *.", "0"));
  ASSERT_TRUE(WaitForText(Run, "Verify        : "));
  for (const std::string& key : quitKeys) SendNamedKey(Run, key);
  ASSERT_TRUE(EnterAt(Run, "Verify        : ", vector.Password));
  ASSERT_TRUE(WaitForText(Run, "Done!"));
  ExpectEndWith(0);
  EXPECT_FALSE(Run.Stopped);
  ExpectLinesFrom(ModeLine, {"Encrypt/Decrypt? E", "", "Enter Password: **", "", "Verify        : **", "",
                             "Filesize: 30,000 bytes", "Mode: Encryption", "Encrypting........ " + CheckMark,
                             "Writing file... Done!"});
  EXPECT_TRUE(ReadFile(PathOf("plain.txt")) == vector.Encrypted) << "not the known encrypted file";
}

// The text and the cursor's state may arrive apart, so each look at the cursor comes after the
// output has gone quiet.
TEST_F(DialogueTest, CursorIsHiddenExceptInOverwriteMode) {
  ASSERT_TRUE(StartAtModePrompt("plain.txt", "text"));
  ASSERT_TRUE(WaitForQuiet(Run));
  EXPECT_FALSE(Run.CursorVisible) << "at the mode prompt";
  SendNamedKey(Run, "E");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: .."));
  ASSERT_TRUE(WaitForQuiet(Run));
  // The field starts in insert mode, which keeps the hidden cursor.
  EXPECT_FALSE(Run.CursorVisible) << "in the password field, insert mode";
  EXPECT_EQ(CursorAt(Run).Line, ModeLine + 2);
  EXPECT_EQ(CursorAt(Run).Column, FieldColumn);
  // Insert switches the field to overwrite mode, in which the cursor is shown as a block. The
  // digit typed next moves it from column 16 to 17.
  SendNamedKey(Run, "Insert");
  SendText(Run, "4");
  ASSERT_TRUE(WaitForText(Run, "Enter Password: *."));
  ASSERT_TRUE(WaitForQuiet(Run));
  EXPECT_TRUE(Run.CursorVisible) << "in the password field, overwrite mode";
  EXPECT_EQ(Run.CursorShape, VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(CursorAt(Run).Column, FieldColumn + 1);
  SendNamedKey(Run, "Enter");
  ASSERT_TRUE(WaitForText(Run, "Verify        : .."));
  ASSERT_TRUE(WaitForQuiet(Run));
  // A new field starts in insert mode again, and the cursor left hidden.
  EXPECT_FALSE(Run.CursorVisible) << "in the verification field";
  EXPECT_EQ(CursorAt(Run).Line, ModeLine + 4);
  EXPECT_EQ(CursorAt(Run).Column, FieldColumn);
  SendNamedKey(Run, "Esc");
  ExpectEndWith(QuitStatus);
}

struct SignalCase {
  const char* Name;
  bool InPasswordField;
};

class TerminatedDialogueTest : public EndToEndTest, public ::testing::WithParamInterface<SignalCase> {};

// SIGTERM must end the program with 255, clean up as Esc does, and leave no message. The file
// starts read-only, so its permissions show whether that cleanup was complete.
TEST_P(TerminatedDialogueTest, EndsWith255AndNoReport) {
  ASSERT_TRUE(StartAtModePrompt("plain.txt", "untouched", 0444));
  if (GetParam().InPasswordField) {
    SendNamedKey(Run, "E");
    ASSERT_TRUE(WaitForText(Run, "Enter Password: "));
    SendText(Run, "4");
    ASSERT_TRUE(WaitForText(Run, "Enter Password: *."));
  }
  ASSERT_TRUE(WaitForQuiet(Run));
  // Counted once the output is quiet, as text still on its way would be mistaken for something
  // printed because of the signal.
  const int lines = static_cast<int>(Transcript(Run).size());
  SendSignal(Run, SIGTERM);
  ExpectEndWith(255);
  EXPECT_EQ(static_cast<int>(Transcript(Run).size()), lines) << "nothing is printed";
  ExpectFreshLine();
  EXPECT_EQ(Run.Output.find("Runtime Error"), std::string::npos);
  EXPECT_EQ(ReadFile(PathOf("plain.txt")), "untouched");
  EXPECT_EQ(FileMode(PathOf("plain.txt")), 0444) << "its permissions are back";
  ExpectDirectory({"plain.txt"});
}

INSTANTIATE_TEST_SUITE_P(Places, TerminatedDialogueTest,
                         ::testing::Values(SignalCase{"AtModePrompt", false}, SignalCase{"InPasswordField", true}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
