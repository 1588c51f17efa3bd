// The only file of the tests that includes the description's header: it
// defines hundreds of macros (lines, columns, tab, ...).
#include "tests/e2e/terminal_entry.h"

#include <curses.h>
#include <term.h>

namespace {

// Cuts terminal output into escape sequences and lone control bytes, and builds the set of
// sequence kinds a terminfo entry offers. EntrySequenceKinds runs the expanded capabilities
// through the same ControlSequences and SequenceKind a caller can apply to real output, so both
// compare in one form. Capability reads curses' global cur_term, so setupterm must succeed first.
constexpr char Esc = '\x1b';

size_t SequenceLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  if (s[1] == '[') {
    // Bytes 20h to 3Fh run up to one final byte: for ESC [ 2 J the loop stops at 3 and the length
    // is 4. The min keeps a truncated sequence within the output.
    size_t i = 2;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3F) ++i;
    return std::min(i + 1, s.size());
  }
  if (s[1] == 'P' || s[1] == ']') {
    const size_t end = s.find("\x1b\\", 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  if (s[1] == '(' || s[1] == ')' || s[1] == '#') return std::min<size_t>(3, s.size());
  return 2;
}

// The capability's string without padding, or "" when the entry lacks it.
std::string Capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  std::string text = value;
  for (size_t at = text.find("$<"); at != std::string::npos; at = text.find("$<", at)) {
    text.erase(at, text.find('>', at) + 1 - at);
  }
  return text;
}

}  // namespace

std::vector<std::string> ControlSequences(std::string_view output) {
  std::vector<std::string> sequences;
  for (size_t at = 0; at < output.size();) {
    // Unsigned, so that UTF-8 bytes from 80h up do not pass for control bytes below 20h.
    const auto c = static_cast<unsigned char>(output[at]);
    if (c == Esc) {
      const size_t length = SequenceLength(output.substr(at));
      sequences.emplace_back(output.substr(at, length));
      at += length;
    } else {
      if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) sequences.emplace_back(1, static_cast<char>(c));
      ++at;
    }
  }
  return sequences;
}

std::string SequenceKind(const std::string& sequence) {
  // ESC [12;23H becomes ESC [#;#H, but ESC [?7l keeps its digit, which selects the mode.
  const bool numbered =
      sequence.size() > 2 && sequence[1] == '[' &&
      (std::string_view("HABCD").find(sequence.back()) != std::string_view::npos || sequence.ends_with(" q"));
  if (!numbered) return sequence;
  std::string kind;
  for (const char c : sequence) {
    if (c >= '0' && c <= '9') {
      if (kind.empty() || kind.back() != '#') kind += '#';
    } else {
      kind += c;
    }
  }
  return kind;
}

std::set<std::string> EntrySequenceKinds(const std::string& term) {
  std::set<std::string> kinds;
  int error = 0;
  // With an error pointer given, setupterm returns on failure instead of ending the process.
  if (setupterm(term.c_str(), -1, &error) != OK) return kinds;
  std::vector<std::string> strings;
  for (const char* name : {"civis", "cnorm", "cvvis", "bold", "sgr0", "smam", "rmam", "u7", "Se", "cub1"}) {
    strings.push_back(Capability(name));
  }
  const std::string cup = Capability("cup");
  if (!cup.empty()) strings.push_back(tiparm(cup.c_str(), 11, 22));
  const std::string ss = Capability("Ss");
  if (!ss.empty()) strings.push_back(tiparm(ss.c_str(), 2));
  for (const char* name : {"cuu", "cud", "cub", "cuf"}) {
    const std::string steps = Capability(name);
    if (!steps.empty()) strings.push_back(tiparm(steps.c_str(), 3));
  }
  // The strings are copies by now, so they outlive the entry.
  del_curterm(cur_term);
  cur_term = nullptr;
  for (const std::string& text : strings) {
    // One capability may hold several sequences.
    for (const std::string& sequence : ControlSequences(text)) kinds.insert(SequenceKind(sequence));
  }
  return kinds;
}
