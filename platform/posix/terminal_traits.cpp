// What the terminal's description and the environment say about the
// terminal. The only file that includes the description's header: it defines
// hundreds of macros (lines, columns, tab, ...) that would clash elsewhere.
#include "platform/posix/terminal_traits.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/key_codes.h"

namespace {

struct NamedKey {
  const char* Capability;
  uint8_t Scan;
};

constexpr NamedKey NamedKeys[] = {
    {"khome", HomeScan},  {"kend", EndScan},   {"kcuu1", UpScan},     {"kcud1", DownScan},   {"kcub1", LeftScan},
    {"kcuf1", RightScan}, {"kpp", PageUpScan}, {"knp", PageDownScan}, {"kich1", InsertScan}, {"kdch1", DeleteScan},
    {"kf1", F1Scan},      {"kf2", F1Scan + 1}, {"kf3", F1Scan + 2},   {"kf4", F1Scan + 3},   {"kf5", F1Scan + 4},
    {"kf6", F1Scan + 5},  {"kf7", F1Scan + 6}, {"kf8", F1Scan + 7},   {"kf9", F1Scan + 8},   {"kf10", F1Scan + 9},
};

constexpr int DefaultEscDelay = 100;  // ms, the usual wait after a lone Esc

bool NamesUtf8(const char* name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

bool LocaleIsUtf8() {
  // Only the character-type category is consulted, and put back afterwards,
  // so nothing else in the program changes.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const bool utf8 = NamesUtf8(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, before.c_str());
    return utf8;
  }
  // A locale that is not installed: judge by its name.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  return false;
}

int LoneEscDelay() {
  const char* value = std::getenv("ESCDELAY");
  if (value == nullptr) return DefaultEscDelay;
  const long delay = std::strtol(value, nullptr, 10);
  return delay > 0 && delay <= 10000 ? static_cast<int>(delay) : DefaultEscDelay;
}

namespace {

// A capability's string with its padding ($<5>) dropped: terminals of today
// need none. Empty when the description lacks it.
std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  // A capability the description lacks is NULL; one it does not know is -1.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  std::string text = value;
  for (size_t at = text.find("$<"); at != std::string::npos; at = text.find("$<", at)) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    text.erase(at, end + 1 - at);
  }
  return text;
}

bool HasFlag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

bool NamesLinuxConsole(const char* term) { return term != nullptr && std::strncmp(term, "linux", 5) == 0; }

// The cursor's look: its visibility from civis and cnorm; its shape from Ss,
// else from the usual DECSCUSR on a terminal that controls its cursor, else
// (the Linux console) from cvvis and cnorm; none on a terminal without civis.
void LoadCursorControls(TerminalControls& controls) {
  const TerminalControls usual;
  controls.Hide = Capability("civis");
  controls.Show = Capability("cnorm");
  controls.SetStyle = Capability("Ss");
  controls.ResetStyle = Capability("Se");
  const bool controlsCursor = !controls.Hide.empty() && !controls.Show.empty();
  if (!controlsCursor) {
    controls.Hide.clear();
    controls.Show.clear();
  }
  if (NamesLinuxConsole(std::getenv("TERM")) && controlsCursor && controls.SetStyle.empty()) {
    controls.BlockCursor = Capability("cvvis");
    controls.UnderlineCursor = controls.Show;
    controls.ResetStyle = controls.Show;
    controls.AskStyle.clear();
    return;
  }
  if (controls.SetStyle.empty() && controlsCursor) {
    controls.SetStyle = usual.SetStyle;
    controls.ResetStyle = usual.ResetStyle;
  }
  if (controls.SetStyle.empty()) {
    controls.BlockCursor.clear();
    controls.UnderlineCursor.clear();
    controls.ResetStyle.clear();
    controls.AskStyle.clear();
    return;
  }
  if (controls.ResetStyle.empty()) controls.ResetStyle = usual.ResetStyle;
  controls.BlockCursor = CursorStyle(controls, 2);
  controls.UnderlineCursor = CursorStyle(controls, 4);
}

// The controls of a terminal without cursor addressing: plain text, and a
// step back on the line where the terminal has one.
TerminalControls PlainControls(const std::string& backspace) {
  TerminalControls controls;
  controls.Addressable = false;
  controls.Backspace = backspace;
  return controls;
}

// Autowrap off for the run and on at its end, both or neither: from the
// description, else the usual pair on a terminal that controls its cursor.
void LoadWrapControls(TerminalControls& controls) {
  controls.WrapOff = Capability("rmam");
  controls.WrapOn = Capability("smam");
  if (!controls.WrapOff.empty() && !controls.WrapOn.empty()) return;
  const TerminalControls usual;
  const bool modern = !controls.Hide.empty();
  controls.WrapOff = modern ? usual.WrapOff : std::string();
  controls.WrapOn = modern ? usual.WrapOn : std::string();
}

// The counted moves, all four from the description or none.
void LoadStepControls(TerminalControls& controls) {
  controls.Up = Capability("cuu");
  controls.Down = Capability("cud");
  controls.Left = Capability("cub");
  controls.Right = Capability("cuf");
  if (controls.Up.empty() || controls.Down.empty() || controls.Left.empty() || controls.Right.empty()) {
    controls.Up.clear();
    controls.Down.clear();
    controls.Left.clear();
    controls.Right.clear();
  }
}

}  // namespace

TerminalControls LoadTerminalControls(int fd) {
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return PlainControls({});
  TerminalControls controls;
  controls.Backspace = Capability("cub1");
  controls.Move = Capability("cup");
  controls.Addressable = !controls.Move.empty() && !HasFlag("hc") && !HasFlag("os");
  if (controls.Addressable) {
    controls.Bold = Capability("bold");
    controls.Normal = Capability("sgr0");
    if (controls.Normal.empty()) controls.Bold.clear();  // bold that cannot be turned off is never used
    controls.AskPlace = Capability("u7");
    LoadStepControls(controls);
    LoadCursorControls(controls);
    LoadWrapControls(controls);
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return controls.Addressable ? controls : PlainControls(controls.Backspace);
}

std::string CursorAddress(const TerminalControls& controls, int row, int column) {
  return tiparm(controls.Move.c_str(), row, column);
}

std::string CursorSteps(const std::string& move, int count) { return tiparm(move.c_str(), count); }

std::string CursorStyle(const TerminalControls& controls, int style) {
  return tiparm(controls.SetStyle.c_str(), style);
}

bool MetaSetsEighthBit(int fd, bool utf8) {
  int error = 0;
  if (utf8 || setupterm(nullptr, fd, &error) != OK) return false;
  const bool meta = HasFlag("km");
  del_curterm(cur_term);
  cur_term = nullptr;
  return meta;
}

std::vector<KeySequence> LoadTerminalKeys(int fd) {
  std::vector<KeySequence> keys;
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return keys;
  for (const NamedKey& named : NamedKeys) {
    const std::string bytes = Capability(named.Capability);
    // Only escape sequences: single bytes are decoded as what they are.
    if (bytes.size() < 2 || bytes[0] != '\x1b') continue;
    keys.push_back({bytes, {0, named.Scan}});
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return keys;
}
