// The console on the user's terminal: the controlling terminal in raw mode,
// a model of its screen (screen_model.h) and a key decoder (key_decoder.h).
// Without a controlling terminal it falls back to plain text on stdout and
// keys from stdin, where the end of the input reads as Esc.
//
// Control sequences come from the terminal's description (terminal_traits.h):
// cursor moves (to a place, and by a count of rows or columns), bold and
// normal, autowrap off and on, cursor hidden and shown and its style, the
// cursor-position and cursor-style requests. A terminal
// without cursor addressing gets the dialogue as plain lines of text with no
// escape sequence at all. CAN (18h) cancels a sequence cut short when a signal
// ends the program.
// Terminal modes: no echo, no canonical input, no CR/LF translation in or out.
// Signal keys (ISIG) and flow control (IXON) stay as found, so Ctrl+C, Ctrl+\,
// Ctrl+Z and Ctrl+S/Q work until break checking or a key filter turns them
// into plain bytes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/error_numbers.h"
#include "platform/key_codes.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/screen_model.h"
#include "platform/posix/signal_paths.h"
#include "platform/posix/terminal_traits.h"

namespace {

constexpr int CursorReportWait = 300;  // ms, for the answer to CSI 6n after a resize
constexpr int FallbackWidth = 80;
constexpr int MaxScreenSide = 255;
constexpr int FallbackHeight = 25;

struct TerminalState {
  int InFd = STDIN_FILENO;
  int OutFd = STDOUT_FILENO;
  bool Started = false;
  bool OwnTerminal = false;  // the controlling terminal, in raw mode
  termios Saved{};           // the modes found at start-up
  bool BreakChecking = true;
  bool QuitFiltered = false;
  bool PauseFiltered = false;
  bool KeyboardOn = true;
  bool EndOfInput = false;     // plain input only, or the terminal gone
  bool Gone = false;           // the terminal hung up: its output goes nowhere
  int EscDelay = 0;            // ms
  int WakePipe[2] = {-1, -1};  // written by signal handlers to wake the key wait
};

TerminalState Terminal;
ScreenModel Screen;
KeyDecoder Decoder;
std::deque<KeyPress> ReadyKeys;  // keys that arrived while waiting for a cursor report
// The program's rows less the model's: a resize that moves the terminal's
// lines moves the model with them, while the program keeps the rows it knew
// (a field stays where it was painted).
int RowOffset = 0;
// Where the terminal's cursor stood at start-up: still to be asked (at the
// first wait for a key), asked and its answer still to come, or known (or
// never to be known). And whether the program has been told a row
// (ConsoleRow) meanwhile.
enum class StartPlace { Known, ToAsk, Owed };
StartPlace StartPlaceState = StartPlace::Known;
bool RowsTold = false;
PendingScan DirectKeyScan;  // what ReadDirectKey owes its next call

// Shared with the signal handlers.
volatile sig_atomic_t TerminalTaken = 0;
volatile sig_atomic_t ResizePending = 0;
volatile sig_atomic_t RepaintPending = 0;
// Whether the terminal's cursor may stand after text on its line: set while
// bytes go out, cleared once they are out with the cursor at a line's start.
// An end by a signal then moves to a fresh line, so the shell's prompt never
// goes on after a field of the dialogue or the dots of the pass.
volatile sig_atomic_t CursorAfterText = 0;

// The bytes that undo what the console changed on the terminal, prepared at
// start-up (and again once the terminal has said its cursor style) so the
// signal path only has to write them. Two rooms: a new text goes into the
// one not in use, which then becomes the one in use with a single store, so a
// signal always finds a whole text.
struct RestoreText {
  char Bytes[128];
  size_t Length = 0;
};
RestoreText RestoreRooms[2];
volatile sig_atomic_t RestoreRoom = 0;
int UserCursorStyle = -1;      // as the terminal said it, -1 when it did not
bool RestoreHasStyle = false;  // the text in use puts a cursor style back

// The raw modes with the current break checking and key filters. Built from
// the saved modes each time, so turning a filter off restores what was found.
termios RawModes() {
  termios t = Terminal.Saved;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (!Terminal.BreakChecking) t.c_cc[VINTR] = _POSIX_VDISABLE;
  if (Terminal.QuitFiltered) {
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  if (Terminal.PauseFiltered) t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  return t;
}

// Async-signal-safe: one tcsetattr.
void ApplyModes(int when = TCSANOW) {
  if (!TerminalTaken || !Terminal.OwnTerminal) return;
  const termios t = RawModes();
  tcsetattr(Terminal.InFd, when, &t);
}

// Attributes off, autowrap on, the user's cursor style (or the terminal's
// default) once the program has set a style of its own, and the cursor
// shown; nothing for a plain-text terminal.
void PrepareRestoreBytes() {
  const TerminalControls& c = Screen.Controls;
  std::string bytes;
  RestoreHasStyle = Screen.StyleSet;
  if (!Screen.PlainText) {
    bytes = "\x18" + c.Normal + c.WrapOn;
    if (RestoreHasStyle) {
      bytes += UserCursorStyle >= 0 && !c.SetStyle.empty() ? CursorStyle(c, UserCursorStyle) : c.ResetStyle;
    }
    bytes += c.Show;
  }
  RestoreText& spare = RestoreRooms[1 - RestoreRoom];
  spare.Length = std::min(bytes.size(), sizeof spare.Bytes);
  std::memcpy(spare.Bytes, bytes.data(), spare.Length);
  RestoreRoom = 1 - RestoreRoom;
}

void Wake() {
  if (Terminal.WakePipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(Terminal.WakePipe[1], &byte, 1);
  }
}

void TakeTerminalAgain() {
  ApplyModes();
  RepaintPending = 1;
  Wake();
}

void OnResize(int) {
  const int saved = errno;
  ResizePending = 1;
  Wake();
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  TakeTerminalAgain();
  errno = saved;
}

void InstallStopHandler();

// A stop sent from outside: give the terminal back, stop, and take it again
// when continued.
void OnStop(int) {
  const int saved = errno;
  RestoreTerminalNow();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  InstallStopHandler();
  TakeTerminalAgain();
  errno = saved;
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void InstallStopHandler() { InstallHandler(SIGTSTP, OnStop); }

int ConsoleErrorNumber(int error) {
  switch (error) {
    case EIO: return HardwareFailure;
    case EBADF: return InvalidHandleError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DiskWriteError;
    default: return DeviceWriteFault;
  }
}

// Where the terminal's cursor stands once the model's bytes are out: on a
// terminal with cursor addressing the model's place, if it is known; on one
// without, the column its line edits have reached.
bool CursorAtLineStart() {
  if (Screen.PlainText) return Screen.LineEdits && Screen.TerminalColumn == 0;
  return Screen.PlaceKnown && Screen.TerminalColumn == 0;
}

// The terminal is gone: a break request (TerminalGone). When that waits,
// the run goes on as if the terminal took every byte and every key read is
// the end of the input.
void LoseTerminal() {
  Terminal.Gone = true;
  Terminal.EndOfInput = true;
  TerminalGone();
}

// Whether a failure of reading or writing the terminal means it is gone.
bool TerminalGoneError(int error) { return Terminal.OwnTerminal && (error == EIO || error == ENXIO); }

// Writes what the model has prepared, in as few system calls as it takes.
// A cursor style among it is put back at every end from then on.
int Flush() {
  if (Screen.StyleSet && !RestoreHasStyle) PrepareRestoreBytes();
  std::string& out = Screen.Out;
  size_t done = 0;
  int error = 0;
  if (Terminal.Gone) out.clear();
  if (!out.empty()) CursorAfterText = 1;
  while (done < out.size()) {
    const ssize_t n = write(Terminal.OutFd, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd writable{Terminal.OutFd, POLLOUT, 0};
      poll(&writable, 1, -1);
    } else if (n < 0 && TerminalGoneError(errno)) {
      LoseTerminal();
      break;
    } else if (n < 0 && errno != EINTR) {
      error = ConsoleErrorNumber(errno);
      break;
    }
  }
  out.clear();
  if (error == 0) CursorAfterText = CursorAtLineStart() ? 0 : 1;
  return error;
}

void ReadTerminalSize(int& width, int& height) {
  winsize size{};
  if (ioctl(Terminal.OutFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    // Screen positions are bytes: a larger terminal is used up to 255 by 255.
    width = std::min<int>(size.ws_col, MaxScreenSide);
    height = std::min<int>(size.ws_row, MaxScreenSide);
  } else {
    width = FallbackWidth;
    height = FallbackHeight;
  }
}

// A console used before StartConsole writes plain text to stdout.
void ReadyScreen() {
  if (!Screen.Cells.empty()) return;
  Screen.PlainText = true;
  StartScreenModel(Screen, FallbackWidth, FallbackHeight);
}

enum class WaitResult { Bytes, TimedOut, Interrupted, Ended };

// The terminal's own cursor style, put back at every end.
void TakeStyleReport(const DecodedInput& in) {
  Decoder.ExpectingStyleReport = false;
  if (in.Style < 0) return;
  UserCursorStyle = in.Style;
  PrepareRestoreBytes();
}

// Waits up to `timeout` ms (-1: no limit) for input and feeds it to the decoder.
WaitResult WaitForInput(int timeout) {
  pollfd fds[2] = {{Terminal.InFd, POLLIN, 0}, {Terminal.WakePipe[0], POLLIN, 0}};
  const int ready = poll(fds, 2, timeout);
  if (ready < 0) return errno == EINTR ? WaitResult::Interrupted : WaitResult::Ended;
  if (ready == 0) return WaitResult::TimedOut;
  if (fds[1].revents != 0) {
    char drain[64];
    while (read(Terminal.WakePipe[0], drain, sizeof drain) > 0) {
    }
    return WaitResult::Interrupted;
  }
  char bytes[256];
  const ssize_t got = read(Terminal.InFd, bytes, sizeof bytes);
  if (got > 0) {
    FeedKeyBytes(Decoder, std::string_view(bytes, static_cast<size_t>(got)));
    return WaitResult::Bytes;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return WaitResult::Interrupted;
  return WaitResult::Ended;  // end of input, or EIO: the terminal hung up
}

long MillisecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The answer to the start-up's request: the model's rows go where the
// terminal has them, and rows the program was told stay its own. It names
// the column the model's cursor had when the terminal was asked (the request
// goes out after the first lines, so wherever the cursor started); a report
// with another column is a key that looks like one (Shift+F3 on some
// terminals), and the answer is still awaited.
void TakeStartReport(const DecodedInput& in) {
  if (in.Column - 1 != Screen.AskedColumn) return;
  StartPlaceState = StartPlace::Known;
  const int shift = TakeStartPlace(Screen, in.Column - 1, in.Row - 1);
  if (RowsTold) RowOffset += shift;
}

// Asks the terminal where its cursor is (0-based), keeping keys that arrive
// meanwhile; false when it does not answer in time. For a resize, whose rows
// the answer tells; the start-up's request waits for nothing (AskStartPlace).
bool AskCursorPlace(int& column, int& row) {
  const TerminalControls& c = Screen.Controls;
  if (c.AskPlace.empty()) return false;
  Screen.Out += c.AskPlace;
  Flush();
  Decoder.ExpectingCursorReport = true;
  const long deadline = MillisecondsNow() + CursorReportWait;
  bool answered = false;
  while (!answered) {
    const DecodedInput in = TakeInput(Decoder, false);
    if (in.Kind == InputKind::Key) {
      ReadyKeys.push_back(in.Key);
    } else if (in.Kind == InputKind::StyleReport) {
      TakeStyleReport(in);
    } else if (in.Kind == InputKind::CursorReport && StartPlaceState == StartPlace::Owed) {
      TakeStartReport(in);  // answers come in order: the start-up's first
    } else if (in.Kind == InputKind::CursorReport) {
      column = in.Column - 1;
      row = in.Row - 1;
      answered = true;
    } else {
      const long left = deadline - MillisecondsNow();
      if (left <= 0 || WaitForInput(static_cast<int>(left)) == WaitResult::Ended) break;
    }
  }
  // An answer that comes after all is still taken as one, never as a key.
  Decoder.ExpectingCursorReport = !answered;
  if (answered) Decoder.ExpectingStyleReport = false;
  return answered;
}

// The model starts where the terminal's cursor is. Nothing is asked before
// the first prompt, which so never waits on a terminal that does not answer,
// nor is a program that ends before it reads a key followed by an answer the
// shell would take as typed: the model guesses the start of the bottom row,
// where the cursor is after most commands, and the terminal is asked where
// its cursor is (and its cursor style) when the program first waits for a
// key. A terminal that cannot be asked gets a line break, after which the
// guess holds.
void LearnCursorPlace() {
  if (Screen.Controls.AskPlace.empty()) {
    Screen.Out += "\r\n";
    MoveScreenCursor(Screen, 0, Screen.Height - 1);
  } else {
    GuessScreenPlace(Screen);
    StartPlaceState = StartPlace::ToAsk;
  }
  ClaimScreenAfterCursor(Screen);
}

// The requests of the first wait for a key: the cursor style first, as a
// terminal answers in order, so once the place has come a style that has not
// never will. The answers are taken among the keys, whenever they come.
void AskStartPlace() {
  const TerminalControls& c = Screen.Controls;
  StartPlaceState = StartPlace::Owed;
  if (!c.AskStyle.empty()) {
    Screen.Out += c.AskStyle;
    Decoder.ExpectingStyleReport = true;
  }
  Screen.Out += c.AskPlace;
  Decoder.ExpectingCursorReport = true;
  MarkPlaceAsked(Screen);
  Flush();
}

// Work the signal handlers left: a new size, a repaint after a stop.
void ServiceSignals() {
  if (ResizePending) {
    ResizePending = 0;
    int width = 0;
    int height = 0;
    ReadTerminalSize(width, height);
    // Terminals move their lines in different ways when the size changes;
    // where the cursor went tells how the model's rows line up now.
    int column = 0;
    int row = -1;
    if (!AskCursorPlace(column, row)) row = -1;
    RowOffset += ResizeScreenModel(Screen, width, height, row);
    RepaintPending = 1;
  }
  if (RepaintPending) {
    RepaintPending = 0;
    RepaintScreen(Screen);
    Flush();
  }
}

void StartTerminal(int fd) {
  Terminal.OwnTerminal = true;
  Terminal.InFd = Terminal.OutFd = fd;
  Decoder.TerminalKeys = LoadTerminalKeys(fd);
  Decoder.MetaSetsEighthBit = MetaSetsEighthBit(fd, Decoder.Utf8);
  Screen.Controls = LoadTerminalControls(fd);
  Screen.PlainText = Screen.LineEdits = !Screen.Controls.Addressable;
  PrepareRestoreBytes();
  if (pipe2(Terminal.WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) Terminal.WakePipe[0] = Terminal.WakePipe[1] = -1;
  TerminalTaken = 1;
  InstallHandler(SIGWINCH, OnResize);
  InstallHandler(SIGCONT, OnContinue);
  InstallStopHandler();
  // TCSAFLUSH: keys typed before the program was ready are not taken.
  ApplyModes(TCSAFLUSH);
  int width = 0;
  int height = 0;
  ReadTerminalSize(width, height);
  StartScreenModel(Screen, width, height);
  if (Screen.PlainText) return;  // plain lines from where the cursor is
  LearnCursorPlace();
  Screen.Out += Screen.Controls.WrapOff;  // the PC wraps at once; the model wraps itself
  ShowScreenCursor(Screen);
  Flush();
}

KeyPress EscKey() { return {0x1B, EscScan}; }

KeyPress ReadKeyPress() {
  ReadyScreen();
  for (;;) {
    ServiceSignals();
    if (!ReadyKeys.empty()) {
      const KeyPress key = ReadyKeys.front();
      ReadyKeys.pop_front();
      return key;
    }
    DecodedInput in = TakeInput(Decoder, false);
    if (in.Kind == InputKind::Key) return in.Key;
    if (in.Kind == InputKind::CursorReport) {
      if (StartPlaceState == StartPlace::Owed) TakeStartReport(in);
      // The late answer to a request, after which no answer is owed (and a
      // style that has not come never will), unless the start-up's still is.
      if (StartPlaceState != StartPlace::Owed) Decoder.ExpectingCursorReport = Decoder.ExpectingStyleReport = false;
      continue;
    }
    if (in.Kind == InputKind::StyleReport) {
      TakeStyleReport(in);
      continue;
    }
    if (Terminal.EndOfInput) {
      // A script that runs out of keys ends the dialogue as Esc would.
      in = TakeInput(Decoder, true);
      return in.Kind == InputKind::Key ? in.Key : EscKey();
    }
    if (StartPlaceState == StartPlace::ToAsk) AskStartPlace();
    const int timeout = Decoder.Pending.empty() ? -1 : Terminal.EscDelay;
    switch (WaitForInput(timeout)) {
      case WaitResult::TimedOut:
        in = TakeInput(Decoder, true);
        if (in.Kind == InputKind::Key) return in.Key;
        break;
      case WaitResult::Ended:
        // The end of a terminal's input is its hang-up.
        if (Terminal.OwnTerminal) LoseTerminal();
        Terminal.EndOfInput = true;
        break;
      default: break;
    }
  }
}

// Each public routine ends with the terminal showing the model's cursor and
// one write of everything it prepared.
int FinishOutput() {
  ShowScreenCursor(Screen);
  return Flush();
}

// Async-signal-safe: the prepared restoring bytes, with `freshLine` a line
// break if the cursor may stand after text, then the modes found at start-up.
void PutTerminalBack(bool freshLine) {
  if (!TerminalTaken) return;
  // Keys typed while the keyboard was off are lost, also on this road.
  if (!Terminal.KeyboardOn && Terminal.OwnTerminal) tcflush(Terminal.InFd, TCIFLUSH);
  const RestoreText& restore = RestoreRooms[RestoreRoom];
  [[maybe_unused]] ssize_t n = write(Terminal.OutFd, restore.Bytes, restore.Length);
  if (freshLine && CursorAfterText) n = write(Terminal.OutFd, "\r\n", 2);
  tcsetattr(Terminal.InFd, TCSANOW, &Terminal.Saved);
}

}  // namespace

void RestoreTerminalNow() { PutTerminalBack(false); }

void RestoreTerminalForEnd() { PutTerminalBack(true); }

void StartConsole() {
  if (Terminal.Started) return;
  Terminal.Started = true;
  Screen = ScreenModel{};
  Screen.Utf8 = Decoder.Utf8 = LocaleIsUtf8();
  Terminal.EscDelay = LoneEscDelay();
  Terminal.BreakChecking = true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && tcgetattr(fd, &Terminal.Saved) == 0) {
    StartTerminal(fd);
    return;
  }
  if (fd >= 0) close(fd);
  // No controlling terminal: plain text, keys from stdin line by line.
  Screen.PlainText = true;
  Decoder.LineFeedIsEnter = true;
  StartScreenModel(Screen, FallbackWidth, FallbackHeight);
}

void StopConsole() {
  if (!TerminalTaken) {
    Flush();
    return;
  }
  ShowScreenCursor(Screen);
  const RestoreText& restore = RestoreRooms[RestoreRoom];
  if (restore.Length > 0) Screen.Out.append(restore.Bytes + 1, restore.Length - 1);  // no sequence to cancel here
  Flush();
  // TCSANOW: a terminal held by Ctrl+S must not hold the end of the program.
  tcsetattr(Terminal.InFd, TCSANOW, &Terminal.Saved);
  TerminalTaken = 0;
}

int ConsoleWrite(std::string_view bytes) {
  ReadyScreen();
  ServiceSignals();
  WriteScreenText(Screen, bytes);
  return FinishOutput();
}

int ConsoleWriteName(std::string_view bytes) {
  ReadyScreen();
  ServiceSignals();
  WriteScreenName(Screen, bytes);
  return FinishOutput();
}

uint8_t ConsoleAttribute() { return Screen.Attribute; }

void SetConsoleAttribute(uint8_t attribute) { Screen.Attribute = attribute; }

int ConsoleColumn() { return Screen.Column + 1; }

int ConsoleRow() {
  RowsTold = true;
  return Screen.Row + 1 + RowOffset;
}

void SetBreakChecking(bool on) {
  Terminal.BreakChecking = on;
  ApplyModes();
}

int SetCursorType(uint16_t shape) {
  ReadyScreen();
  ServiceSignals();
  SetScreenCursorShape(Screen, shape);
  return FinishOutput();
}

int SetCursorPosition(int row, int column) {
  ReadyScreen();
  ServiceSignals();
  MoveScreenCursor(Screen, column, row - RowOffset);
  return FinishOutput();
}

int PutScreenChars(int column, int row, std::string_view chars) {
  ReadyScreen();
  ServiceSignals();
  PutScreenCells(Screen, column, row - RowOffset, chars);
  return FinishOutput();
}

uint8_t ReadDirectKey() {
  if (DirectKeyScan.Owed) return TakePendingScan(DirectKeyScan);
  return FirstKeyByte(ReadKeyPress(), DirectKeyScan);
}

KeyPress ReadFirmwareKey() { return ReadKeyPress(); }

void SetKeyboardEnabled(bool on) {
  const bool comingBack = on && !Terminal.KeyboardOn;
  Terminal.KeyboardOn = on;
  // Keys typed on the terminal while the keyboard was off are thrown away. A
  // script's keys from a file or pipe are not typed at any particular moment,
  // so they are all kept.
  if (!comingBack || !Terminal.OwnTerminal) return;
  tcflush(Terminal.InFd, TCIFLUSH);
  ClearKeyDecoder(Decoder);
  ReadyKeys.clear();
  DirectKeyScan = {};
}

void SetQuitKeysFiltered(bool on) {
  Terminal.QuitFiltered = on;
  ApplyModes();
}

void SetPauseKeysFiltered(bool on) {
  Terminal.PauseFiltered = on;
  ApplyModes();
}
