#pragma once
// Runs the real program under a pseudo-terminal inside a terminal emulator
// (libvterm, 80x25), sends keys exactly as a terminal encodes them and reads
// back what a user would see: cells, intensity, cursor, exit status and the
// terminal's modes before and after the run.

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The emulator's usual size, the size of a PC text screen.
constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

/// How the program is started: its terminal and the limits it inherits.
struct ProgramSetup {
  std::string Term = "xterm-256color";  // TERM; empty: TERM unset
  int Rows = ScreenRows;
  int Columns = ScreenColumns;
  std::vector<std::string> Environment;  // more NAME=VALUE entries
  long FileSizeLimit = -1;               // RLIMIT_FSIZE in bytes; -1 unlimited
  long AddressSpaceLimit = -1;           // RLIMIT_AS in bytes; -1 unlimited
  bool CoreDumpsAllowed = true;          // RLIMIT_CORE raised as far as it goes
  bool AnswersQueries = true;            // the emulator answers the program's requests
  bool HangUpIgnored = false;            // SIGHUP ignored, as nohup starts a program
  std::string Prefill;                   // bytes the emulator takes before the program starts
  uid_t User = 0;                        // nonzero: the program runs as this user, with its group
  gid_t Group = 0;                       //   (only a test run as root can start it so)
};

/// Lines written into the emulator before the program starts; the cursor is
/// left at the start of the line below them.
inline const std::vector<std::string> PrefillLines = {
    "$ harness line one",
    "$ harness line two",
    "$ harness line three",
};

/// Longest wait for any condition, generous for a loaded machine.
constexpr int WaitLimitMs = 30000;

/// One cell as the user sees it: its character in UTF-8 (" " when empty) and
/// whether it is shown in bold (high intensity).
struct ScreenCell {
  std::string Text = " ";
  bool Bold = false;
};

/// A place on the transcript: Line counts every line ever shown, those that
/// scrolled off the top first, so it does not change when the screen scrolls;
/// both 0-based.
struct CellPos {
  int Line = 0;
  int Column = 0;
};

/// One program run in the emulator. It is handed to the emulator's callbacks
/// by address, so it must stay where StartProgram found it until StopProgram.
struct TerminalRun {
  ProgramSetup Setup;  // read by StartProgram
  VTerm* Emulator = nullptr;
  VTermScreen* Screen = nullptr;
  int Master = -1;
  pid_t Child = -1;
  std::string SlaveName;
  bool MasterClosed = false;  // every slave descriptor is gone (EIO on read)
  // Cursor properties, kept from the emulator's settermprop reports.
  bool CursorVisible = true;
  bool CursorBlink = true;
  int CursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
  // Lines that scrolled off the top of the screen, oldest first.
  std::vector<std::vector<ScreenCell>> Scrollback;
  std::string Output;    // every byte the program wrote, for failure messages
  bool Ended = false;    // the child has been reaped
  bool Stopped = false;  // the child was seen stopped by job control
  int Status = 0;        // waitpid status once Ended
  termios ModesBefore{};
  termios ModesAfter{};
};

/// Starts `program` with `args` (argument 0 is `program` itself) in `dir`,
/// under a fresh pseudo-terminal as `run.Setup` says (80x25 with
/// TERM=xterm-256color unless told otherwise) and LC_ALL=C.UTF-8, after
/// prefilling the emulator with PrefillLines. Records the terminal's modes
/// before the program can change them.
void StartProgram(TerminalRun& run, const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir);

/// Ends the program if it still runs (SIGKILL) and frees the terminal.
void StopProgram(TerminalRun& run);

/// Sends a key as the terminal encodes it (Enter is CR, Backspace DEL, F10 CSI 21~ ...).
void SendKey(TerminalRun& run, VTermKey key, VTermModifier modifiers = VTERM_MOD_NONE);

/// Sends function key F`n` (1 to 12).
void SendFunctionKey(TerminalRun& run, int n, VTermModifier modifiers = VTERM_MOD_NONE);

/// Sends one character key; with VTERM_MOD_CTRL a letter becomes its control code.
void SendChar(TerminalRun& run, uint32_t character, VTermModifier modifiers = VTERM_MOD_NONE);

/// Sends each character of plain ASCII `text` as one key.
void SendText(TerminalRun& run, std::string_view text);

/// Sends the key called `name`: "Enter", "Esc", "Tab", "Backspace", "Space",
/// "Up", "Down", "Left", "Right", "Insert", "Delete", "Home", "End", "PgUp",
/// "PgDn", "F1" to "F12", "Ctrl+" and a character, or a single character.
void SendNamedKey(TerminalRun& run, std::string_view name);

/// Sends `bytes` as they are, as the terminal sends its answers to requests.
void SendBytes(TerminalRun& run, std::string_view bytes);

/// Sends `signal` to the program from outside.
void SendSignal(TerminalRun& run, int signal);

/// Closes the terminal, as a user closes its window: the program's side of
/// it hangs up. Keys can no longer be sent nor the terminal's modes read.
void CloseTerminal(TerminalRun& run);

/// Gives the terminal a new size and tells the program (SIGWINCH).
void ResizeTerminal(TerminalRun& run, int rows, int columns);

/// The line of /proc/PID/limits or /proc/PID/status of the running program
/// that begins with `name` ("" when there is none).
std::string ProcessInfoLine(const TerminalRun& run, const std::string& file, std::string_view name);

/// True once `text` occurs at least `occurrences` times in the transcript's
/// lines (empty cells count as blanks); false if the program ends, all its
/// output read, without it, or after WaitLimitMs.
bool WaitForText(TerminalRun& run, std::string_view text, int occurrences = 1);

/// True once the program has written nothing for `quietMs`; false after WaitLimitMs.
bool WaitForQuiet(TerminalRun& run, int quietMs = 300);

/// Reads the output until the program has ended and its last byte is read,
/// then records the terminal's modes after the run. False after `limitMs`.
bool WaitForExit(TerminalRun& run, int limitMs = WaitLimitMs);

/// True while the program has not ended (it may be stopped).
bool ProgramRunning(TerminalRun& run);

/// The exit code of a program that ended by exiting, or -1.
int ExitCode(const TerminalRun& run);

/// The signal that ended the program, or 0.
int ExitSignal(const TerminalRun& run);

/// Bytes typed into the terminal that no one has read: what a shell would
/// receive after the program has ended.
int PendingInput(const TerminalRun& run);

/// Number of transcript lines: the scrollback plus the screen's rows.
int LineCount(const TerminalRun& run);

/// The cell at `pos` of the transcript (a blank cell outside it).
ScreenCell CellAt(const TerminalRun& run, CellPos pos);

/// The text of transcript line `line`, trailing blanks removed.
std::string LineText(const TerminalRun& run, int line);

/// Every transcript line, trailing blanks removed, blank lines at the end dropped.
std::vector<std::string> Transcript(const TerminalRun& run);

/// The transcript as one printable block, for failure messages.
std::string DescribeScreen(const TerminalRun& run);

/// The cursor's place on the transcript.
CellPos CursorAt(const TerminalRun& run);

/// True when two sets of terminal modes are equal in flags, control characters and speeds.
bool SameModes(const termios& a, const termios& b);

/// The modes as text, for failure messages.
std::string DescribeModes(const termios& modes);

/// `text` with each byte from 80h to FFh read as code page 437, in UTF-8:
/// what the terminal shows for the program's own bytes.
std::string FromCodePage437(std::string_view text);
