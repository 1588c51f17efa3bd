// The Windows tool (vaultix.exe under Wine) in the same terminal as the
// POSIX tool: the same dialogue on the same screen, and the same encrypted
// bytes, so that a file each tool encrypts the other decrypts; the same
// keys, Esc at every prompt, and the same names; the ends Wine allows (a
// closed terminal, TERM and HUP); and the access list the file had, which
// its result keeps.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "guard/exit_chain.h"
#include "tests/e2e/fixture.h"

namespace {

/// The Windows console under Wine takes over the terminal as a blank screen
/// with its cursor in the top left corner; both tools are started on such a
/// screen, so that they are compared from the same start.
const std::string FromBlankScreen = "printf '\\033[H\\033[2J'; exec \"$0\" \"$@\"";

/// A typist's pause in a list of keys. Wine's console, like a Windows
/// console taking Ctrl+C itself, drops the keys not yet read when Ctrl+C
/// comes, so the keys after it wait a moment.
const std::string Pause = "(pause)";

/// A pause shorter than the Esc delay, as between the parts of a key sequence
/// that reach the terminal apart (over a slow line).
const std::string ShortPause = "(short pause)";

/// A key given as the bytes that follow this prefix, written as they stand.
const std::string BytesKey = "bytes:";

/// What the user sees: every row's text and which of its cells are in high
/// intensity ("B"), and where the cursor is.
struct Screen {
  std::vector<std::string> Rows;
  std::vector<std::string> Intensity;
  int CursorLine = 0;
  int CursorColumn = 0;
  bool CursorVisible = false;
  bool operator==(const Screen&) const = default;
};

Screen ScreenOf(const TerminalRun& run) {
  Screen screen;
  const int top = LineCount(run) - ScreenRows;
  for (int line = top; line < LineCount(run); ++line) {
    screen.Rows.push_back(LineText(run, line));
    std::string marks;
    for (int c = 0; c < ScreenColumns; ++c) {
      const ScreenCell cell = CellAt(run, {line, c});
      marks += cell.Text != " " && cell.Bold ? 'B' : '.';
    }
    screen.Intensity.push_back(marks);
  }
  screen.CursorLine = CursorAt(run).Line - top;
  screen.CursorColumn = CursorAt(run).Column;
  screen.CursorVisible = run.CursorVisible;
  return screen;
}

std::string Describe(const Screen& screen) {
  std::string text;
  for (size_t k = 0; k < screen.Rows.size(); ++k) text += screen.Intensity[k] + " |" + screen.Rows[k] + "\n";
  return text + "cursor at line " + std::to_string(screen.CursorLine) + ", column " +
         std::to_string(screen.CursorColumn) + (screen.CursorVisible ? ", visible" : ", hidden") + "\n";
}

/// How a run ends: the text it shows last ("" for none to wait for) and its
/// status; or, with Signal, by that signal sent once the steps are done; with
/// HangUp, the terminal is closed then (and the status is the run's).
struct Ending {
  std::string Text = "Done!";
  int Status = 0;
  int Signal = 0;
  bool HangUp = false;
};

class WineTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (!std::filesystem::exists(VAULTIX_WINDOWS_TOOL)) {
      GTEST_SKIP() << "no " << VAULTIX_WINDOWS_TOOL << " (make windows builds it)";
    }
    if (!std::filesystem::exists("/usr/lib/wine/wine64")) GTEST_SKIP() << "no Wine (Debian's wine64)";
  }

  /// One step of a dialogue: the text to wait for, then the keys to send
  /// (named as SendNamedKey names them).
  struct Step {
    std::string Prompt;
    std::vector<std::string> Keys;
  };

  /// Runs one tool on data.bin in the folder `folder` of the test's
  /// directory through `steps`, to its end; the screen it leaves.
  Screen RunTool(bool windows, const std::string& folder, const std::vector<Step>& steps,
                 const Ending& ending = {}) {
    const std::string dir = PathOf(folder);
    std::vector<std::string> args = {"-c", Locale + FromBlankScreen};
    if (windows) {
      args.insert(args.end(), {VAULTIX_WINE_RUN, VAULTIX_WINEPREFIX, VAULTIX_WINDOWS_TOOL});
    } else {
      args.push_back(ProgramPath());
    }
    args.push_back(Typed);
    StopProgram(Run);
    Run = TerminalRun{};
    StartProgram(Run, "/bin/sh", args, dir);
    const char* tool = windows ? "vaultix.exe" : "vaultix";
    for (const Step& step : steps) {
      EXPECT_TRUE(WaitForText(Run, step.Prompt)) << tool << "\n" << DescribeScreen(Run);
      for (const std::string& key : step.Keys) {
        if (key == Pause) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else if (key == ShortPause) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (key.starts_with(BytesKey)) {
          const std::string bytes = key.substr(BytesKey.size());
          EXPECT_EQ(write(Run.Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        } else {
          SendNamedKey(Run, key);
        }
      }
    }
    if (!ending.Text.empty()) {
      EXPECT_TRUE(WaitForText(Run, ending.Text)) << tool << "\n" << DescribeScreen(Run);
    }
    if (ending.Signal != 0 || ending.HangUp) {
      EXPECT_TRUE(WaitForQuiet(Run)) << tool;
    }
    if (ending.Signal != 0) SendSignal(Run, ending.Signal);
    const Screen shown = ScreenOf(Run);
    if (ending.HangUp) {
      close(Run.Master);
      Run.Master = -1;
      Run.MasterClosed = true;
    }
    EXPECT_TRUE(WaitForExit(Run)) << tool << " did not end\n" << DescribeScreen(Run);
    if (ending.Signal != 0) {
      EXPECT_EQ(ExitSignal(Run), ending.Signal) << tool;
    } else {
      EXPECT_EQ(ExitCode(Run), ending.Status) << tool;
    }
    if (ending.HangUp) return shown;
    EXPECT_TRUE(SameModes(Run.ModesBefore, Run.ModesAfter)) << tool << " left the terminal's modes changed";
    return ScreenOf(Run);
  }

  /// The plain dialogue for `mode` ('E' or 'D') and the password.
  Screen RunTool(bool windows, const std::string& folder, char mode) {
    std::vector<Step> steps = {{std::string(ModePrompt), {std::string(1, mode)}},
                               {"Enter Password: ", {"4", "2", "Enter"}}};
    if (mode == 'E') steps.push_back({"Verify        : ", {"4", "2", "Enter"}});
    return RunTool(windows, folder, steps);
  }

  /// The name the tools are given.
  std::string Typed = "data.bin";

  /// Commands that set the tools' locale, run before them ("": the harness's
  /// UTF-8 one).
  std::string Locale;

  /// Puts `bytes` into data.bin of a new folder `folder`.
  void MakeFolder(const std::string& folder, const std::string& bytes) {
    std::filesystem::create_directory(PathOf(folder));
    WriteFile(PathOf(folder + "/data.bin"), bytes);
  }
};

TEST_F(WineTest, EncryptionShowsTheSameScreenAndWritesTheSameBytes) {
  const std::string plain = SampleBytes(60000, 15);
  MakeFolder("windows", plain);
  MakeFolder("posix", plain);
  const Screen windows = RunTool(true, "windows", 'E');
  const Screen posix = RunTool(false, "posix", 'E');
  EXPECT_TRUE(windows == posix) << "vaultix.exe:\n" << Describe(windows) << "vaultix:\n" << Describe(posix);
  const std::string encrypted = ReadFile(PathOf("windows/data.bin"));
  EXPECT_EQ(encrypted.size(), plain.size() + 8);
  EXPECT_TRUE(encrypted == ReadFile(PathOf("posix/data.bin"))) << "the two tools wrote different bytes";
  EXPECT_EQ(DirectoryEntries(PathOf("windows")), std::vector<std::string>{"data.bin"});
}

TEST_F(WineTest, EachToolDecryptsWhatTheOtherEncrypted) {
  const std::string plain = SampleBytes(45000, 16);
  MakeFolder("by-windows", plain);
  MakeFolder("by-posix", plain);
  RunTool(true, "by-windows", 'E');
  RunTool(false, "by-posix", 'E');
  ASSERT_NE(ReadFile(PathOf("by-windows/data.bin")), plain);
  const Screen windows = RunTool(true, "by-posix", 'D');
  const Screen posix = RunTool(false, "by-windows", 'D');
  EXPECT_TRUE(windows == posix) << "vaultix.exe:\n" << Describe(windows) << "vaultix:\n" << Describe(posix);
  EXPECT_TRUE(ReadFile(PathOf("by-posix/data.bin")) == plain) << "vaultix.exe did not decrypt vaultix's file";
  EXPECT_TRUE(ReadFile(PathOf("by-windows/data.bin")) == plain) << "vaultix did not decrypt vaultix.exe's file";
}

// Keys as the console delivers them: the keys that would break, suspend or
// pause a program are plain keys the dialogue ignores (the terminal's quit
// key is left out: under Wine it ends Wine itself), F10 is the extended
// key whose scan code chooses decryption, and the field edits as it does on
// POSIX. The screens and the resulting files agree.
TEST_F(WineTest, KeysGiveTheSameDialogue) {
  const std::string plain = SampleBytes(20000, 17);
  MakeFolder("windows", plain);
  MakeFolder("posix", plain);
  const std::vector<Step> encrypt = {
      {std::string(ModePrompt), {"Ctrl+c", Pause, "Ctrl+z", "Ctrl+s", "x", "F1", "Up", "Home", "Tab", "E"}},
      {"Enter Password: ", {"9", "Backspace", "4", "7", "Enter"}},
      {"Verify        : ", {"4", "7", "Enter"}}};
  const Screen windows = RunTool(true, "windows", encrypt);
  const Screen posix = RunTool(false, "posix", encrypt);
  EXPECT_TRUE(windows == posix) << "vaultix.exe:\n" << Describe(windows) << "vaultix:\n" << Describe(posix);
  const std::string encrypted = ReadFile(PathOf("windows/data.bin"));
  EXPECT_TRUE(encrypted == ReadFile(PathOf("posix/data.bin"))) << "the two tools wrote different bytes";
  const std::vector<Step> decrypt = {{std::string(ModePrompt), {"F10"}}, {"Enter Password: ", {"4", "7", "Enter"}}};
  RunTool(true, "windows", decrypt);
  EXPECT_TRUE(ReadFile(PathOf("windows/data.bin")) == plain) << "F10 and the password did not decrypt";
}

// A shell with no locale at all (a fresh root shell) still shows the
// Windows tool's frame and check mark, as a Windows console does: Wine is
// given a UTF-8 locale for the terminal.
TEST_F(WineTest, WithNoLocaleTheScreenIsTheSame) {
  const std::string plain = SampleBytes(10000, 20);
  MakeFolder("utf-8", plain);
  MakeFolder("no-locale", plain);
  const Screen withLocale = RunTool(true, "utf-8", 'E');
  Locale = "unset LC_ALL LC_CTYPE LANG; ";
  const Screen withoutLocale = RunTool(true, "no-locale", 'E');
  EXPECT_TRUE(withoutLocale == withLocale) << "no locale:\n"
                                           << Describe(withoutLocale) << "UTF-8:\n"
                                           << Describe(withLocale);
}

// Esc ends the run at every prompt, as on POSIX: the mode prompt, the
// password and its verification, and the prompt after a wrong password. Wine's
// console gives a lone Esc as the Esc key without its character. The file
// stays as it was, with nothing beside it.
TEST_F(WineTest, EscQuitsAtEveryPrompt) {
  const std::string plain = SampleBytes(10000, 19);
  const std::string password = "Enter Password: ";
  struct EscCase {
    std::string Name;
    bool Encrypted;
    std::vector<Step> Steps;
  };
  const std::vector<EscCase> cases = {
      {"mode", false, {{std::string(ModePrompt), {"Esc"}}}},
      {"password", false, {{std::string(ModePrompt), {"E"}}, {password, {"4", "Esc"}}}},
      {"verification",
       false,
       {{std::string(ModePrompt), {"E"}}, {password, {"4", "2", "Enter"}}, {"Verify        : ", {"Esc"}}}},
      {"redo",
       true,
       {{std::string(ModePrompt), {"D"}},
        {password, {"1", "2", "Enter"}},
        {"Press any key to redo, or ESC to quit...", {"Esc"}}}},
  };
  MakeFolder("encrypted", plain);
  RunTool(false, "encrypted", 'E');
  const std::string encrypted = ReadFile(PathOf("encrypted/data.bin"));
  for (const EscCase& c : cases) {
    const std::string bytes = c.Encrypted ? encrypted : plain;
    MakeFolder("windows-" + c.Name, bytes);
    MakeFolder("posix-" + c.Name, bytes);
    const Screen windows = RunTool(true, "windows-" + c.Name, c.Steps, {"", QuitStatus});
    const Screen posix = RunTool(false, "posix-" + c.Name, c.Steps, {"", QuitStatus});
    EXPECT_TRUE(windows == posix) << c.Name << "\nvaultix.exe:\n"
                                  << Describe(windows) << "vaultix:\n"
                                  << Describe(posix);
    EXPECT_TRUE(ReadFile(PathOf("windows-" + c.Name + "/data.bin")) == bytes) << c.Name << ": the file was changed";
    EXPECT_EQ(DirectoryEntries(PathOf("windows-" + c.Name)), std::vector<std::string>{"data.bin"}) << c.Name;
  }
}

// A name typed in another case finds the file on both systems, and the
// result keeps the name the file has in its directory (Windows itself would
// give the result the name as typed).
TEST_F(WineTest, ANameInAnotherCaseKeepsTheFilesOwnName) {
  const std::string plain = SampleBytes(10000, 22);
  for (const std::string typed : {"my file.txt", "MY FILE.TXT"}) {
    for (const char* tool : {"windows", "posix"}) {
      std::filesystem::create_directory(PathOf(tool));
      WriteFile(PathOf(std::string(tool) + "/My File.txt"), plain);
    }
    Typed = typed;
    const Screen windows = RunTool(true, "windows", 'E');
    const Screen posix = RunTool(false, "posix", 'E');
    EXPECT_TRUE(windows == posix) << typed << "\nvaultix.exe:\n"
                                  << Describe(windows) << "vaultix:\n"
                                  << Describe(posix);
    EXPECT_EQ(DirectoryEntries(PathOf("windows")), std::vector<std::string>{"My File.txt"}) << typed;
    RunTool(true, "windows", 'D');
    EXPECT_EQ(DirectoryEntries(PathOf("windows")), std::vector<std::string>{"My File.txt"}) << typed;
    EXPECT_TRUE(ReadFile(PathOf("windows/My File.txt")) == plain) << typed << ": not decrypted";
    std::filesystem::remove_all(PathOf("windows"));
    std::filesystem::remove_all(PathOf("posix"));
  }
}

// A closed terminal ends Wine's console, which the tool takes as its
// console's close: a break request, so the run ends with 255 and leaves
// nothing beside the file. A TERM, or a HUP while the terminal stays, ends
// Wine at once, as SIGKILL does (Wine gives a Windows program no event for
// them); the terminal's modes, which Wine's console had changed, are put
// back. The file is as it was.
TEST_F(WineTest, AClosedTerminalIsABreakAndSignalsEndWine) {
  const std::string plain = SampleBytes(10000, 21);
  const std::vector<Step> steps = {{std::string(ModePrompt), {"E"}}, {"Enter Password: ", {"4"}}};
  MakeFolder("closed", plain);
  RunTool(true, "closed", steps, {"", BreakStatus, 0, true});
  EXPECT_TRUE(ReadFile(PathOf("closed/data.bin")) == plain) << "closed terminal: the file was changed";
  EXPECT_EQ(DirectoryEntries(PathOf("closed")), std::vector<std::string>{"data.bin"});
  for (const int signal : {SIGTERM, SIGHUP}) {
    const std::string folder = "signal-" + std::to_string(signal);
    MakeFolder(folder, plain);
    RunTool(true, folder, steps, {"", 0, signal});
    EXPECT_TRUE(ReadFile(PathOf(folder + "/data.bin")) == plain) << signal << ": the file was changed";
  }
}

// A key sequence whose bytes reach the terminal apart, and Esc with a key
// typed just after it, are taken as on POSIX, within the Esc delay: Wine's
// console makes a key of each part at once, an Esc first, which must not end
// the run. Up and Alt+X are keys the mode prompt ignores.
TEST_F(WineTest, ASplitKeySequenceIsOneKey) {
  const std::string plain = SampleBytes(10000, 23);
  MakeFolder("windows", plain);
  MakeFolder("posix", plain);
  const std::string esc = BytesKey + "\x1b";
  const std::vector<Step> steps = {
      {std::string(ModePrompt), {esc, ShortPause, BytesKey + "[A", esc, ShortPause, BytesKey + "x", Pause, "E"}},
      {"Enter Password: ", {"4", "2", "Enter"}},
      {"Verify        : ", {"4", "2", "Enter"}}};
  const Screen windows = RunTool(true, "windows", steps);
  const Screen posix = RunTool(false, "posix", steps);
  EXPECT_TRUE(windows == posix) << "vaultix.exe:\n" << Describe(windows) << "vaultix:\n" << Describe(posix);
}

// Wine shows a file's permission bits as its access list: the others' bits
// are its entry for everyone. A file others may not read stays so through
// encryption and decryption, and one they may read stays readable, though
// the result is made in a current directory where new files are open to all
// (Wine's own mapping opens the user's entry to the file's group as well,
// and gives the right to execute with the right to read, so the group's bits
// and execution are not compared).
TEST_F(WineTest, WhoElseMayReadTheFileStaysAsItWas) {
  namespace fs = std::filesystem;
  const std::string plain = SampleBytes(30000, 18);
  for (const fs::perms others : {fs::perms::none, fs::perms::others_read}) {
    const std::string folder = others == fs::perms::none ? "private" : "shared";
    MakeFolder(folder, plain);
    const fs::path data = PathOf(folder + "/data.bin");
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write | others);
    for (const char mode : {'E', 'D'}) {
      RunTool(true, folder, mode);
      const fs::perms compared = fs::perms::others_read | fs::perms::others_write;
      EXPECT_EQ(fs::status(data).permissions() & compared, others) << folder << " after " << mode;
    }
    EXPECT_TRUE(ReadFile(data.string()) == plain) << folder << ": not decrypted";
    EXPECT_EQ(DirectoryEntries(PathOf(folder)), std::vector<std::string>{"data.bin"});
  }
}

}  // namespace
