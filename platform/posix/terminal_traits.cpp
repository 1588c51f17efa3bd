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
    {"khome", HomeScan},     {"kend", EndScan},      {"kcuu1", UpScan},       {"kcud1", DownScan},
    {"kcub1", LeftScan},     {"kcuf1", RightScan},   {"kpp", PageUpScan},     {"knp", PageDownScan},
    {"kich1", InsertScan},   {"kdch1", DeleteScan},  {"kf1", F1Scan},         {"kf2", F1Scan + 1},
    {"kf3", F1Scan + 2},     {"kf4", F1Scan + 3},    {"kf5", F1Scan + 4},     {"kf6", F1Scan + 5},
    {"kf7", F1Scan + 6},     {"kf8", F1Scan + 7},    {"kf9", F1Scan + 8},     {"kf10", F1Scan + 9},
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

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

std::vector<KeySequence> LoadTerminalKeys(int fd) {
  std::vector<KeySequence> keys;
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return keys;
  for (const NamedKey& named : NamedKeys) {
    // A capability the description lacks is NULL; one it does not know is -1.
    const char* bytes = tigetstr(const_cast<char*>(named.Capability));
    if (bytes == nullptr || bytes == reinterpret_cast<char*>(-1)) continue;
    // Only escape sequences: single bytes are decoded as what they are.
    if (bytes[0] != '\x1b' || bytes[1] == '\0') continue;
    keys.push_back({bytes, {0, named.Scan}});
  }
  del_curterm(cur_term);
  return keys;
}
