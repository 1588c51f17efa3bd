#pragma once
// The simulated platform's controls for tests: an 80x25 screen of character
// and attribute cells with one cursor and its shape, a scripted queue of keys,
// an argument list, and the end of the process as an exception.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

/// Thrown by EndProcess, after StopConsole, in place of ending the process.
struct SimulatedEnd {
  int Status;  // the low 8 bits of the status, as the process would end
};

/// Thrown when the program reads a key and no scripted key is left.
struct SimKeysExhausted {};

/// Screen size of the simulated console.
constexpr int SimColumns = 80;
constexpr int SimRows = 25;

/// A clean machine: blank screen (spaces in attribute 07h), cursor at 1,1,
/// attribute 07h, cursor shape 0607h, no keys, keyboard on, break checking
/// on, both key filters off, no argument list, no break routine, no failure
/// armed. Runs SimResetConsole and SimResetProcess.
void SimReset();
void SimResetConsole();
void SimResetProcess();

/// The argument list; args[0] is the program's path.
void SimSetArguments(std::vector<std::string> args);

/// Queues a key for the program's next reads; an extended key has code 0.
void SimTypeKey(uint8_t code, uint8_t scan = 0);

/// Queues one key per byte of `text`, each with its US-layout scan code.
void SimTypeText(std::string_view text);

/// Queues a key pressed while the keyboard is off: it is lost when the
/// keyboard comes back on. If the program never switched the keyboard off, it
/// stays in the queue and is read like any other key.
void SimTypeKeyDuringLockout(uint8_t code, uint8_t scan = 0);

/// Number of queued keys not yet read.
int SimTypedKeysLeft();

/// The character and attribute bytes of a cell; column and row 1-based.
uint8_t SimChar(int column, int row);
uint8_t SimAttribute(int column, int row);

/// The characters of a row with trailing blanks removed.
std::string SimRowText(int row);

/// All rows joined with '\n', trailing empty rows dropped.
std::string SimScreenText();

/// The cursor, 1-based, and its shape.
int SimCursorColumn();
int SimCursorRow();
uint16_t SimCursorShape();

bool SimKeyboardEnabled();
bool SimBreakChecking();
bool SimQuitKeysFiltered();
bool SimPauseKeysFiltered();

/// Makes every later ConsoleWrite fail with `error` and write nothing; 0 = off.
void SimFailConsoleWrites(int error);

/// A break request from outside: runs the routine given to SetBreakHandler
/// (which ends the process); without one, the process ends with 255. While
/// break requests are deferred it only waits, and returns.
void SimRequestBreak();

/// Whether the simulated program runs inside a virtual-8086 host (off after SimReset).
void SimSetVirtualHost(bool present);
