#pragma once
// What the terminal's description and the environment say about the terminal.

#include <string>
#include <vector>

#include "platform/posix/key_decoder.h"

/// The control sequences the console sends, as the terminal's description
/// gives them (padding dropped). Empty: the terminal has no such control, and
/// the console does without it. The defaults are those of the usual
/// xterm-like terminal.
struct TerminalControls {
  bool Addressable = true;                   // the cursor can be put on any cell (cup)
  std::string Move = "\x1b[%i%p1%d;%p2%dH";  // cup, parameters row and column, 0-based
  std::string Bold = "\x1b[1m";
  std::string Normal = "\x1b[m";         // sgr0: every attribute off
  std::string WrapOff = "\x1b[?7l";      // rmam
  std::string WrapOn = "\x1b[?7h";       // smam
  std::string AskPlace = "\x1b[6n";      // u7, answered by CSI row;col R
  std::string Hide = "\x1b[?25l";        // civis
  std::string Show = "\x1b[?25h";        // cnorm
  std::string BlockCursor = "\x1b[2 q";  // a steady block
  std::string UnderlineCursor = "\x1b[4 q";
  std::string SetStyle = "\x1b[%p1%d q";     // Ss, a style number as parameter
  std::string ResetStyle = "\x1b[0 q";       // the terminal's own cursor again
  std::string AskStyle = "\x1bP$q q\x1b\\";  // DECRQSS for the cursor style
  std::string Backspace = "\b";              // cub1, one cell left
  // Moves by a count of rows or columns (cuu, cud, cub, cuf), parameter the
  // count; all four or none.
  std::string Up = "\x1b[%p1%dA";
  std::string Down = "\x1b[%p1%dB";
  std::string Left = "\x1b[%p1%dD";
  std::string Right = "\x1b[%p1%dC";
};

/// The controls of the terminal named by TERM, whose device is `fd`: from its
/// description, with the usual sequence where a terminal that controls its
/// cursor (civis) lacks the cursor style (Ss) or autowrap (rmam); the Linux
/// console shows its block and underline through cvvis and cnorm. Without a
/// description, or one without cursor addressing, Addressable is false and
/// only Backspace may be set.
TerminalControls LoadTerminalControls(int fd);

/// `controls.Move` for 0-based `row` and `column`.
std::string CursorAddress(const TerminalControls& controls, int row, int column);

/// `move` (one of the counted moves) for `count`.
std::string CursorSteps(const std::string& move, int count);

/// `controls.SetStyle` for cursor style `style`.
std::string CursorStyle(const TerminalControls& controls, int style);

/// The escape sequences the terminal named by TERM sends for the keys the
/// program tells apart (cursor keys, Home, End, PgUp, PgDn, Insert, Delete,
/// F1 to F10); empty when it has no description. `fd` is the terminal.
std::vector<KeySequence> LoadTerminalKeys(int fd);

/// Whether the terminal's meta key sets the eighth bit of the key's byte
/// (its description has km) in a locale where such bytes are no UTF-8.
bool MetaSetsEighthBit(int fd, bool utf8);

/// Whether the user's locale (character type) is UTF-8; by the locale's name
/// when it is not installed.
bool LocaleIsUtf8();

/// The wait after a lone Esc in ms: ESCDELAY when set, else 100.
int LoneEscDelay();
