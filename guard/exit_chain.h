#pragma once
// The exit chain and the program's one failure path.
//
// Every end of the program runs the handlers of the ExitChain, newest first,
// each once; then the process ends with ExitStatus. A runtime error is an end
// with an error number in ExitStatus and the failing place in ErrorLocation.

#include <cstdint>

using ExitHandler = void (*)();

/// The first handler to run at the end; each handler hands on to its own link.
extern ExitHandler ExitChain;

/// The status the process ends with: 0 after a processed file, the error
/// number after a runtime error, QuitStatus, or BreakStatus.
extern int16_t ExitStatus;

/// The status of every end the program or the user chose before the file was
/// processed: a refusal (syntax, missing file, not encrypted) or a quit (Esc).
constexpr int QuitStatus = 1;

/// The status of an end through a break request from outside.
constexpr int BreakStatus = 255;

/// A place in the program's code: the image offset's high and low halves.
struct CodePlace {
  uint16_t Segment = 0;
  uint16_t Offset = 0;
};

/// Where the pending runtime error was detected; null (0:0) when none is.
extern CodePlace ErrorLocation;

/// Gives the exit chain's state its start values: no handler, status 0, no
/// error pending.
void ResetExitChain();

/// Adds `handler` to the front of the chain, remembering the old front in `link`.
void AddExitHandler(ExitHandler handler, ExitHandler& link);

/// Makes `link` the next handler to run; the first thing every handler does.
void HandOn(ExitHandler link);

/// Ends the program: ExitStatus := status, the chain runs, the process ends.
[[noreturn]] void EndProgram(int status);

/// The address its call returns to: the place in the caller's code. Never
/// inlined, and its result is used, so the address is always the caller's.
[[gnu::noinline]] const void* CurrentPlace();

/// Ends the program on the spot with runtime error `number` found at `place`.
[[noreturn]] void RaiseRunErrorAt(int number, const void* place);

/// Ends the program on the spot with runtime error `number` at the caller's place.
[[gnu::always_inline]] [[noreturn]] inline void RaiseRunError(int number) {
  RaiseRunErrorAt(number, CurrentPlace());
}

/// The result test that follows every file operation and console write: a
/// nonzero error number ends the program with that runtime error, reported at
/// the place of the test.
[[gnu::always_inline]] inline void CheckResult(int error) {
  if (error != 0) RaiseRunError(error);
}

/// Makes a break request from outside end the program through the chain with
/// status 255 and no report.
void InstallBreakHandler();
