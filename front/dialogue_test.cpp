#include "front/dialogue.h"

#include <filesystem>

#include "cipher/block_schedule.h"
#include "files/work_files.h"
#include "front/main_flow.h"
#include "tests/support/file_test_support.h"
#include "tests/support/program_fixture.h"
#include "tests/support/run_setup.h"

namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t Enter = 0x0D;

// Whole runs of the program on the simulated console, from the opening
// banner to the end, over real files in a fresh current directory.
class Dialogue : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    StartCleanProgram();
  }

  int Run(const std::string& name) {
    ForgetWorkFiles();
    BlockLengthState = BlockLengthStart;
    SimSetArguments({"vaultix", name});
    const int status = RunUntilEnd([] { RunProgram(); });
    EXPECT_EQ(SimTypedKeysLeft(), 0) << "every scripted key is read";
    return status;
  }

  /// A fresh program for the next run in the same test.
  void Restart() { StartCleanProgram(); }

  /// The row of the mode prompt (the screen may have scrolled).
  static int PromptRow() {
    for (int row = 1; row <= 25; ++row) {
      if (SimRowText(row).rfind("Encrypt/Decrypt?", 0) == 0) return row;
    }
    return 0;
  }

  /// The screen rows from the mode prompt on, blanks at their ends not shown.
  std::vector<std::string> DialogueRows() {
    std::vector<std::string> rows;
    for (int row = PromptRow(); row >= 1 && row <= 25; ++row) rows.push_back(SimRowText(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  static void Type(std::string_view keys) { SimTypeText(keys); }

  /// Only the source file is left in the directory: no temporary file.
  void ExpectOnlyEntry(const std::string& name) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(Root)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{name});
  }
};

TEST_F(Dialogue, EncryptsAfterAMismatchedVerificationThenDecrypts) {
  PutFile("notes.txt", "attack at dawn");
  // The digests and the key come from the last password entry: 34.
  Type("e12\r13\r34\r34\r");
  EXPECT_EQ(Run("notes.txt"), 0);
  EXPECT_EQ(DialogueRows(), (std::vector<std::string>{
                                "Encrypt/Decrypt? E",
                                "",
                                "Enter Password: **",
                                "",
                                "Verify        : **",
                                "",
                                "Passwords do not match! Redo.",
                                "",
                                "Enter Password: **",
                                "",
                                "Verify        : **",
                                "",
                                "Filesize: 14 bytes",
                                "Mode: Encryption",
                                "Encrypting.. \xFB",
                                "Writing file... Done!",
                            }));
  const int prompt = PromptRow();
  EXPECT_TRUE(SimAttribute(1, prompt) & IntensityBit) << "the E of the prompt is bright";
  EXPECT_FALSE(SimAttribute(2, prompt) & IntensityBit);
  EXPECT_TRUE(SimAttribute(9, prompt) & IntensityBit) << "the D of the prompt is bright";
  EXPECT_FALSE(SimAttribute(18, prompt) & IntensityBit) << "the echoed letter is not";
  EXPECT_TRUE(SimAttribute(7, prompt + 13) & IntensityBit) << "the mode word is bright";
  EXPECT_FALSE(SimAttribute(1, prompt + 13) & IntensityBit);
  EXPECT_EQ(SimCursorShape(), 0x0607);
  EXPECT_EQ(FileBytes("notes.txt")->size(), 14u + 8u);
  ExpectOnlyEntry("notes.txt");

  Restart();
  Type("D34\r");
  EXPECT_EQ(Run("NOTES.TXT"), 0);
  EXPECT_EQ(DialogueRows(), (std::vector<std::string>{
                                "Encrypt/Decrypt? D",
                                "",
                                "Enter Password: **",
                                "",
                                "Filesize: 14 bytes",
                                "Mode: Decryption",
                                "Decrypting.. \xFB",
                                "Writing file... Done!",
                            }));
  EXPECT_EQ(FileBytes("notes.txt"), "attack at dawn");
  ExpectOnlyEntry("notes.txt");
}

TEST_F(Dialogue, WrongPasswordRedoesUntilEsc) {
  PutFile("a.bin", "data");
  Type("e7\r7\r");
  Run("a.bin");
  const auto encrypted = FileBytes("a.bin");

  Restart();
  // Wrong, 'E' redoes (the run stays a decryption); wrong, an extended key
  // redoes and its scan code stays held; wrong, the held code redoes at once;
  // then Esc in the password field.
  Type("d3\rE4\r");
  SimTypeKey(0, 0x44);
  Type("5\r");
  SimTypeKey(Esc);
  EXPECT_EQ(Run("a.bin"), QuitStatus);
  std::vector<std::string> expected = {"Encrypt/Decrypt? D"};
  for (int attempt = 0; attempt < 3; ++attempt) {
    expected.insert(expected.end(), {"", "Enter Password: *.", "", "Incorrect Password!",
                                     "Press any key to redo, or ESC to quit..."});
  }
  expected.push_back("");
  expected.push_back("Enter Password: ..");
  EXPECT_EQ(DialogueRows(), expected);
  EXPECT_EQ(FileBytes("a.bin"), encrypted) << "a refused file is left as it was";
  ExpectOnlyEntry("a.bin");
}

TEST_F(Dialogue, RefusesAFileThatIsNotEncrypted) {
  PutFile("plain.txt", "not encrypted at all");
  Type("D\rx");
  EXPECT_EQ(Run("plain.txt"), QuitStatus);
  EXPECT_EQ(DialogueRows(), (std::vector<std::string>{
                                "Encrypt/Decrypt? D",
                                "",
                                "Enter Password: ..",
                                "",
                                "File NOT encrypted with VAULTIX v2.7",
                                "Press any key to quit...",
                            }));
  EXPECT_EQ(FileBytes("plain.txt"), "not encrypted at all");
  ExpectOnlyEntry("plain.txt");
  EXPECT_EQ(SimCursorShape(), 0x0607);
}

TEST_F(Dialogue, EscAtEachPromptAbortsAndLeavesNoTemporaryFile) {
  const struct {
    const char* Keys;
    const char* LastRow;
  } cases[] = {
      {"\x1b", "Encrypt/Decrypt?"},
      {"xq\r\x1b", "Encrypt/Decrypt?"},  // other keys, Enter too, are ignored
      {"e1\x1b", "Enter Password: *."},
      {"E1\r\x1b", "Verify        : .."},
  };
  for (const auto& c : cases) {
    Restart();
    PutFile("f.txt", "keep me");
    Type(c.Keys);
    EXPECT_EQ(Run("f.txt"), QuitStatus) << c.Keys;
    const auto rows = DialogueRows();
    EXPECT_EQ(rows.back(), c.LastRow) << c.Keys;
    if (rows.size() == 1) {
      EXPECT_EQ(SimCursorRow(), PromptRow()) << "no line break after the prompt";
    }
    EXPECT_EQ(SimCursorShape(), 0x0607);
    EXPECT_EQ(FileBytes("f.txt"), "keep me");
    ExpectOnlyEntry("f.txt");
  }
}

TEST_F(Dialogue, ExtendedKeysAtTheModePromptAreReadAsTwoKeys) {
  const struct {
    uint8_t Scan;
    const char* Row;  // the mode line afterwards
  } cases[] = {
      {0x44, "Encrypt/Decrypt? D"},  // F10: scan code 44h is 'D'
      {0x45, "Encrypt/Decrypt? E"},  // 45h is 'E'
      {0x64, "Encrypt/Decrypt? D"},  // 64h is 'd'
      {0x1B, "Encrypt/Decrypt?"},    // scan code 1Bh acts as Esc
  };
  for (const auto& c : cases) {
    Restart();
    PutFile("f.txt", "x");
    SimTypeKey(0, 0x48);  // Up: ignored
    SimTypeKey(0, c.Scan);
    if (c.Scan != 0x1B) SimTypeKey(Esc);  // then Esc in the password field
    EXPECT_EQ(Run("f.txt"), QuitStatus);
    EXPECT_EQ(SimRowText(PromptRow()), c.Row) << int{c.Scan};
  }
}

TEST_F(Dialogue, TheBreakKeyDoesNothingAtTheModePrompt) {
  PutFile("f.txt", "x");
  SetBreakChecking(true);  // the dialogue turns it off once more itself
  SimTypeKey(0x03, 0x2E);  // Ctrl+C
  SimTypeKey(Esc);
  EXPECT_EQ(Run("f.txt"), QuitStatus);
  EXPECT_EQ(SimRowText(PromptRow()), "Encrypt/Decrypt?");
}

TEST_F(Dialogue, AnEmptyPasswordIsAccepted) {
  PutFile("e.txt", "");
  Type("E\r\r");
  EXPECT_EQ(Run("e.txt"), 0);
  EXPECT_EQ(SimRowText(PromptRow() + 6), "Filesize: 0 bytes");
  EXPECT_EQ(SimRowText(PromptRow() + 8), "Encrypting. \xFB");
  EXPECT_EQ(FileBytes("e.txt")->size(), 8u);

  Restart();
  SimTypeKey('D');
  SimTypeKey(0, 0x3B);  // F1 ends the field like Enter
  EXPECT_EQ(Run("e.txt"), 0);
  EXPECT_EQ(SimRowText(PromptRow() + 4), "Filesize: 0 bytes");
  EXPECT_EQ(FileBytes("e.txt"), "");
}

TEST_F(Dialogue, ALinkedFileIsProcessedInItsOwnPlace) {
  std::filesystem::create_directory("store");
  PutFile("store/data.txt", "linked content");
  std::filesystem::create_symlink("store/data.txt", "link.txt");
  Type("E4\r4\r");
  EXPECT_EQ(Run("link.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink("link.txt")) << "the link stays a link";
  EXPECT_EQ(FileBytes("store/data.txt")->size(), 14u + 8u);

  Restart();
  Type("D4\r");
  EXPECT_EQ(Run("LINK.TXT"), 0);
  EXPECT_EQ(FileBytes("store/data.txt"), "linked content");
  EXPECT_EQ(std::filesystem::read_symlink("link.txt"), "store/data.txt");
}

TEST_F(Dialogue, APipeIsNotAFileToProcess) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  EXPECT_EQ(Run("pipe"), QuitStatus);
  EXPECT_EQ(SimRowText(4), "PIPE does not exist in current path!");
}

}  // namespace
