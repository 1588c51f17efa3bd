/*
 * Runs a program on a pseudo-terminal, with a libvterm emulator standing in for the screen a user
 * would see. StartProgram sets up both and forks the child; after that nothing moves by itself.
 * The waiting functions call PumpOutput, which reads the master side, keeps the raw bytes in
 * Output and feeds the emulator, whose callbacks fill Scrollback and the cursor fields. Keys
 * travel the other way, encoded by the emulator and written to the master. The callbacks hold a
 * pointer to the TerminalRun, so it must stay at one address until StopProgram frees the emulator.
 */
#include "tests/e2e/terminal.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/posix/code_page.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;


ScreenCell CellFromEmulator(const VTermScreenCell& cell) {
  ScreenCell result;
  // High intensity as terminals show it: bold, or one of the eight bright
  // foreground colours, which is how the Windows console under Wine shows it.
  const bool bright = VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx >= 8 && cell.fg.indexed.idx < 16;
  result.Bold = cell.attrs.bold || bright;
  // Zero marks a cell with nothing in it, -1 the second column of a double-width character. Both
  // keep ScreenCell's default text.
  if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) return result;
  result.Text.clear();
  // A cell may hold a base character followed by combining ones. A zero ends the list unless all
  // the places are taken.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(result.Text, cell.chars[i]);
  return result;
}

// Set while the emulator takes the program's output: what it writes back
// then is an answer to a request, not a key.
bool TakingOutput = false;

// The emulator's answers (keys, cursor-position replies) go to the program.
void WriteToProgram(const char* bytes, size_t length, void* user) {
  auto& run = *static_cast<TerminalRun*>(user);
  // With AnswersQueries off the program meets a terminal that never replies. Keys still pass,
  // because they are sent while TakingOutput is false.
  if (TakingOutput && !run.Setup.AnswersQueries) return;
  // A write may take only part of the bytes, so the rest is tried again. After CloseTerminal the
  // master is -1 and keys are dropped here.
  while (length > 0 && run.Master >= 0) {
    const ssize_t written = write(run.Master, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the program is gone; nobody reads keys any more
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

int KeepCursorProperty(VTermProp prop, VTermValue* value, void* user) {
  auto& run = *static_cast<TerminalRun*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) run.CursorVisible = value->boolean;
  if (prop == VTERM_PROP_CURSORBLINK) run.CursorBlink = value->boolean;
  if (prop == VTERM_PROP_CURSORSHAPE) run.CursorShape = value->number;
  return 1;
}

// libvterm calls this as a line leaves the top of the screen. The cells are copied because they
// are its own storage, and the line keeps the width it had then, which may differ from the width
// after a later resize.
int KeepScrolledLine(int columns, const VTermScreenCell* cells, void* user) {
  auto& run = *static_cast<TerminalRun*>(user);
  std::vector<ScreenCell> line;
  for (int c = 0; c < columns; ++c) line.push_back(CellFromEmulator(cells[c]));
  run.Scrollback.push_back(std::move(line));
  return 1;
}

// Without sb_popline the emulator cannot take a line back when the window grows, so Scrollback
// only gets longer.
const VTermScreenCallbacks ScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = KeepCursorProperty,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = KeepScrolledLine,
    .sb_popline = nullptr,
};

// The child's environment: ours, with the terminal and locale fixed so every
// run sees the same terminal, whatever the caller's shell had.
std::vector<std::string> ChildEnvironment(const ProgramSetup& setup) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // COLUMNS and LINES could override the size of the pseudo-terminal in programs that consult
    // them, so they go along with the terminal and locale names.
    if (name == "TERM" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name == "ESCDELAY" ||
        name == "COLUMNS" || name == "LINES" || name.starts_with("TERMINFO")) {
      continue;
    }
    result.emplace_back(text);
  }
  // An empty Term leaves TERM unset altogether, rather than set to nothing.
  if (!setup.Term.empty()) result.emplace_back("TERM=" + setup.Term);
  result.emplace_back("LC_ALL=C.UTF-8");
  result.insert(result.end(), setup.Environment.begin(), setup.Environment.end());
  return result;
}

// The pointers lead into the strings themselves, so `texts` must live unchanged until execve has
// used them. The closing null is the end mark execve needs.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Never blocks. Once the end is recorded the child is not waited for again, since its process id
// may by then belong to another process. A stop only sets the flag: the child still lives and
// Status stays as it was.
void ReapChild(TerminalRun& run) {
  if (run.Ended || run.Child <= 0) return;
  int status = 0;
  const pid_t pid = waitpid(run.Child, &status, WNOHANG | WUNTRACED);
  if (pid != run.Child) return;
  if (WIFSTOPPED(status)) {
    run.Stopped = true;
    return;
  }
  run.Ended = true;
  run.Status = status;
}

// Feeds what the program wrote into the emulator, waiting up to `timeoutMs`
// for the first byte; answers whether anything came.
bool PumpOutput(TerminalRun& run, int timeoutMs) {
  bool gotSome = false;
  if (run.MasterClosed) {
    // Nothing is left to read, but the caller may still be waiting for the child to end. The sleep
    // keeps its loop from spinning.
    usleep(static_cast<useconds_t>(timeoutMs) * 1000);
  } else {
    // One call makes at most one read, so longer output takes several calls. A hang-up also wakes
    // poll, and the read then reports it.
    pollfd fd{run.Master, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
      char buffer[65536];
      const ssize_t got = read(run.Master, buffer, sizeof buffer);
      if (got > 0) {
        run.Output.append(buffer, static_cast<size_t>(got));
        TakingOutput = true;
        vterm_input_write(run.Emulator, buffer, static_cast<size_t>(got));
        TakingOutput = false;
        gotSome = true;
      } else if (got == 0 || errno != EINTR) {
        // EIO: the last descriptor of the slave side is closed, all output read.
        run.MasterClosed = true;
      }
    }
  }
  // Done on every call so that the waiting loops see the end of the child. It can be recorded
  // while output is still unread, which is why they look at MasterClosed too.
  ReapChild(run);
  return gotSome;
}

int MillisecondsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The limits the program starts with, and the user it runs as, set in the
// child before exec.
void SetChildLimits(const ProgramSetup& setup) {
  // The groups must change first: once the user is no longer root, the process may not change
  // them. All three ids are set so that the program cannot switch back. User 0 means no change of
  // user.
  if (setup.User != 0 && (setgroups(0, nullptr) != 0 || setresgid(setup.Group, setup.Group, setup.Group) != 0 ||
                          setresuid(setup.User, setup.User, setup.User) != 0)) {
    _exit(126);
  }
  // An ignored signal stays ignored across exec, so the program starts with it that way.
  if (setup.HangUpIgnored) signal(SIGHUP, SIG_IGN);
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  // Only the soft limit moves. The hard one stays, so the program inherits the same ceiling as the
  // tests.
  core.rlim_cur = setup.CoreDumpsAllowed ? core.rlim_max : 0;
  setrlimit(RLIMIT_CORE, &core);
  // A negative value means no limit. Soft and hard are set alike, so an unprivileged program
  // cannot raise it again.
  if (setup.FileSizeLimit >= 0) {
    const rlimit size{static_cast<rlim_t>(setup.FileSizeLimit), static_cast<rlim_t>(setup.FileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &size);
  }
  if (setup.AddressSpaceLimit >= 0) {
    const rlimit space{static_cast<rlim_t>(setup.AddressSpaceLimit), static_cast<rlim_t>(setup.AddressSpaceLimit)};
    setrlimit(RLIMIT_AS, &space);
  }
}

std::string RowText(const TerminalRun& run, int line) {
  std::string text;
  for (int c = 0; c < run.Setup.Columns; ++c) text += CellAt(run, CellPos{line, c}).Text;
  return text;
}

// Looks at each row by itself, scrolled ones included, so text wrapped over two rows is not found.
// Matches do not overlap: "aa" counts twice in "aaaa". The text must not be empty, as the search
// advances by its length.
int CountText(const TerminalRun& run, std::string_view text) {
  int count = 0;
  for (int line = 0; line < LineCount(run); ++line) {
    const std::string row = RowText(run, line);
    for (size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + text.size())) ++count;
  }
  return count;
}

}  // namespace

// Setup must be filled in before this call, which takes the size, prefill, environment and limits
// from it. `program` is used after the change to `dir` and without a PATH search, so a relative
// path counts from `dir`.
void StartProgram(TerminalRun& run, const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir) {
  run.Emulator = vterm_new(run.Setup.Rows, run.Setup.Columns);
  vterm_set_utf8(run.Emulator, 1);
  vterm_output_set_callback(run.Emulator, WriteToProgram, &run);
  run.Screen = vterm_obtain_screen(run.Emulator);
  vterm_screen_set_callbacks(run.Screen, &ScreenCallbacks, &run);
  vterm_screen_reset(run.Screen, 1);
  for (const std::string& line : PrefillLines) {
    // The carriage return is needed because a bare line feed moves the emulator's cursor down
    // without returning it to the first column. Prefilled text goes to the emulator alone and
    // never appears in Output.
    const std::string text = line + "\r\n";
    vterm_input_write(run.Emulator, text.data(), text.size());
  }
  vterm_input_write(run.Emulator, run.Setup.Prefill.data(), run.Setup.Prefill.size());

  int slave = -1;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(run.Setup.Rows);
  size.ws_col = static_cast<unsigned short>(run.Setup.Columns);
  if (openpty(&run.Master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("openpty");
    std::abort();
  }
  // A copy of the master inherited by some other program would keep the terminal alive after
  // CloseTerminal closes this one.
  fcntl(run.Master, F_SETFD, FD_CLOEXEC);
  run.SlaveName = ttyname(slave);
  // Read before the fork, so the program cannot have changed the modes yet.
  tcgetattr(run.Master, &run.ModesBefore);

  // All strings and pointer arrays are built before the fork, leaving the child no need to
  // allocate memory for them.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(run.Setup);
  std::vector<char*> argvPointers = PointersTo(argv);
  std::vector<char*> envpPointers = PointersTo(envp);

  run.Child = fork();
  if (run.Child < 0) {
    std::perror("fork");
    std::abort();
  }
  if (run.Child == 0) {
    // login_tty makes the slave the controlling terminal and stdin/out/err.
    close(run.Master);
    // Status 126 means the child could not be set up, 127 that the program could not be executed.
    // _exit keeps the child from running the test process's exit handlers or flushing its copied
    // buffers.
    if (login_tty(slave) != 0 || chdir(dir.c_str()) != 0) _exit(126);
    SetChildLimits(run.Setup);
    execve(program.c_str(), argvPointers.data(), envpPointers.data());
    _exit(127);
  }
  // While the parent held the slave open, reading the master would never report the end of the
  // output and MasterClosed would stay false.
  close(slave);
}

// May be called again, as each step checks whether it is still due. SIGKILL also ends a stopped
// child, so the blocking wait returns. The screen belongs to the emulator and is freed with it;
// Output and Scrollback remain readable.
void StopProgram(TerminalRun& run) {
  if (run.Child > 0 && !run.Ended) {
    kill(run.Child, SIGKILL);
    int status = 0;
    waitpid(run.Child, &status, 0);
    run.Ended = true;
    run.Status = status;
  }
  if (run.Master >= 0) close(run.Master);
  run.Master = -1;
  if (run.Emulator != nullptr) vterm_free(run.Emulator);
  run.Emulator = nullptr;
  run.Screen = nullptr;
}

// The emulator encodes the key by the modes the program has switched on, as far as its output has
// been pumped.
void SendKey(TerminalRun& run, VTermKey key, VTermModifier modifiers) {
  vterm_keyboard_key(run.Emulator, key, modifiers);
}

void SendFunctionKey(TerminalRun& run, int n, VTermModifier modifiers) {
  vterm_keyboard_key(run.Emulator, static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)), modifiers);
}

void SendChar(TerminalRun& run, uint32_t character, VTermModifier modifiers) {
  vterm_keyboard_unichar(run.Emulator, character, modifiers);
}

// Each byte is sent as one character, so this suits ASCII. Bytes of a UTF-8 sequence would each be
// encoded anew.
void SendText(TerminalRun& run, std::string_view text) {
  for (const char c : text) vterm_keyboard_unichar(run.Emulator, static_cast<unsigned char>(c), VTERM_MOD_NONE);
}

void SendNamedKey(TerminalRun& run, std::string_view name) {
  struct NamedKey {
    std::string_view Name;
    VTermKey Key;
  };
  static constexpr NamedKey Keys[] = {
      {"Enter", VTERM_KEY_ENTER},         {"Esc", VTERM_KEY_ESCAPE},    {"Tab", VTERM_KEY_TAB},
      {"Backspace", VTERM_KEY_BACKSPACE}, {"Up", VTERM_KEY_UP},         {"Down", VTERM_KEY_DOWN},
      {"Left", VTERM_KEY_LEFT},           {"Right", VTERM_KEY_RIGHT},   {"Insert", VTERM_KEY_INS},
      {"Delete", VTERM_KEY_DEL},          {"Home", VTERM_KEY_HOME},     {"End", VTERM_KEY_END},
      {"PgUp", VTERM_KEY_PAGEUP},         {"PgDn", VTERM_KEY_PAGEDOWN},
  };
  for (const NamedKey& key : Keys) {
    if (key.Name == name) return SendKey(run, key.Key);
  }
  if (name == "Space") return SendChar(run, ' ');
  // "F10" gives function key 10. A lone "F" is too short for this and is typed as a letter below.
  if (name.size() >= 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    return SendFunctionKey(run, std::stoi(std::string(name.substr(1))));
  }
  if (name.starts_with("Ctrl+") && name.size() == 6)
    return SendChar(run, static_cast<unsigned char>(name[5]), VTERM_MOD_CTRL);
  if (name.size() == 1) return SendChar(run, static_cast<unsigned char>(name[0]));
  std::fprintf(stderr, "no key named %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

// Passes by the emulator, so the bytes arrive exactly as given.
void SendBytes(TerminalRun& run, std::string_view bytes) { WriteToProgram(bytes.data(), bytes.size(), &run); }

// Closing the master hangs up the terminal for the program. Output not yet read is lost, and
// setting MasterClosed leaves WaitForExit with only the child to wait for. The emulator stays, so
// the screen can still be examined.
void CloseTerminal(TerminalRun& run) {
  if (run.Master >= 0) close(run.Master);
  run.Master = -1;
  run.MasterClosed = true;
}

void SendSignal(TerminalRun& run, int signal) {
  // A process id of 0 or -1 would make kill signal a whole group or every process it may reach,
  // and a reaped id may have been reused.
  if (run.Child > 0 && !run.Ended) kill(run.Child, signal);
}

void ResizeTerminal(TerminalRun& run, int rows, int columns) {
  // LineCount and CellAt take the size from Setup, so it must change together with the emulator's.
  run.Setup.Rows = rows;
  run.Setup.Columns = columns;
  vterm_set_size(run.Emulator, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(run.Master, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the terminal's foreground
}

// Gives the first line that begins with `name`, or an empty string if there is none or the file
// cannot be opened, as after the child was reaped.
std::string ProcessInfoLine(const TerminalRun& run, const std::string& file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(run.Child) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return line;
  }
  return {};
}

// Counts over the whole transcript, so text from earlier satisfies it at once; to wait for a
// repeat, ask for 2 occurrences. It gives up early only when the child has ended and its output is
// fully read.
bool WaitForText(TerminalRun& run, std::string_view text, int occurrences) {
  const Clock::time_point start = Clock::now();
  while (MillisecondsSince(start) < WaitLimitMs) {
    if (CountText(run, text) >= occurrences) return true;
    if (run.Ended && run.MasterClosed) return false;
    PumpOutput(run, 20);
  }
  return CountText(run, text) >= occurrences;
}

// A closed terminal counts as quiet. False means that output kept coming until the time limit.
bool WaitForQuiet(TerminalRun& run, int quietMs) {
  const Clock::time_point start = Clock::now();
  Clock::time_point lastOutput = start;
  while (MillisecondsSince(start) < WaitLimitMs) {
    if (run.MasterClosed) return true;
    if (PumpOutput(run, 20)) lastOutput = Clock::now();
    if (MillisecondsSince(lastOutput) >= quietMs) return true;
  }
  return false;
}

bool WaitForExit(TerminalRun& run, int limitMs) {
  const Clock::time_point start = Clock::now();
  while (!(run.Ended && run.MasterClosed) && MillisecondsSince(start) < limitMs) PumpOutput(run, 20);
  if (run.Ended && !run.MasterClosed) {
    // Someone else still holds the slave side: take what is there.
    while (PumpOutput(run, 200)) {
    }
  }
  if (!run.Ended) return false;
  // The master still answers for the modes after the program is gone, but only until StopProgram
  // closes it. After CloseTerminal the call fails and ModesAfter keeps its earlier value.
  tcgetattr(run.Master, &run.ModesAfter);
  return true;
}

bool ProgramRunning(TerminalRun& run) {
  ReapChild(run);
  return !run.Ended;
}

// -1 while the program runs and also when a signal ended it; ExitSignal tells the latter apart.
int ExitCode(const TerminalRun& run) { return run.Ended && WIFEXITED(run.Status) ? WEXITSTATUS(run.Status) : -1; }

int ExitSignal(const TerminalRun& run) { return run.Ended && WIFSIGNALED(run.Status) ? WTERMSIG(run.Status) : 0; }

int PendingInput(const TerminalRun& run) {
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. A failure gives
  // -1, distinct from 0 for an empty queue.
  const int fd = open(run.SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = -1;
  if (ioctl(fd, TIOCINQ, &count) != 0) count = -1;
  close(fd);
  return count;
}

int LineCount(const TerminalRun& run) { return static_cast<int>(run.Scrollback.size()) + run.Setup.Rows; }

ScreenCell CellAt(const TerminalRun& run, CellPos pos) {
  if (pos.Line < 0 || pos.Column < 0 || pos.Column >= run.Setup.Columns) return ScreenCell{};
  const int scrolled = static_cast<int>(run.Scrollback.size());
  if (pos.Line < scrolled) {
    const std::vector<ScreenCell>& line = run.Scrollback[static_cast<size_t>(pos.Line)];
    return pos.Column < static_cast<int>(line.size()) ? line[static_cast<size_t>(pos.Column)] : ScreenCell{};
  }
  if (pos.Line >= scrolled + run.Setup.Rows || run.Screen == nullptr) return ScreenCell{};
  VTermScreenCell cell{};
  vterm_screen_get_cell(run.Screen, VTermPos{pos.Line - scrolled, pos.Column}, &cell);
  return CellFromEmulator(cell);
}

std::string LineText(const TerminalRun& run, int line) {
  std::string text = RowText(run, line);
  // On an all-blank row the search gives npos, and adding 1 wraps it to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Only empty lines at the end are dropped. Those in between stay, so an index here is also the
// line number for LineText and CellAt.
std::vector<std::string> Transcript(const TerminalRun& run) {
  std::vector<std::string> lines;
  for (int line = 0; line < LineCount(run); ++line) lines.push_back(LineText(run, line));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The status shown is the raw one from waitpid: an exit with 5 reads as 1280.
std::string DescribeScreen(const TerminalRun& run) {
  std::string text = "--- transcript (line: text) ---\n";
  const std::vector<std::string> lines = Transcript(run);
  for (size_t i = 0; i < lines.size(); ++i) text += std::to_string(i) + ": " + lines[i] + "\n";
  const CellPos cursor = CursorAt(run);
  text += "--- cursor at line " + std::to_string(cursor.Line) + ", column " + std::to_string(cursor.Column) +
          (run.CursorVisible ? ", visible" : ", hidden") + "; program " +
          (run.Ended ? "ended with status " + std::to_string(run.Status) : std::string("running")) + "\n";
  return text;
}

CellPos CursorAt(const TerminalRun& run) {
  VTermPos pos{0, 0};
  if (run.Emulator != nullptr) vterm_state_get_cursorpos(vterm_obtain_state(run.Emulator), &pos);
  return CellPos{static_cast<int>(run.Scrollback.size()) + pos.row, pos.col};
}

// Compares field by field, because padding in the structure could differ between equal modes.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeModes(const termios& modes) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag %#o oflag %#o cflag %#o lflag %#o VMIN %d VTIME %d", modes.c_iflag,
                modes.c_oflag, modes.c_cflag, modes.c_lflag, modes.c_cc[VMIN], modes.c_cc[VTIME]);
  return text;
}

std::string FromCodePage437(std::string_view text) {
  std::string result;
  for (const char c : text) {
    // Without the cast, bytes from 80h up could be negative and pass for ASCII. FBh, for example,
    // goes through GlyphCharacter.
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(result, byte < 0x80 ? uint32_t{byte} : GlyphCharacter(byte));
  }
  return result;
}
