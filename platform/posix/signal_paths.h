#pragma once
// Between the POSIX console and process: the paths a break request and the
// terminal's hang-up take.

/// Async-signal-safe: writes the prepared restoring bytes and puts back the
/// terminal modes found at start-up. Does nothing before StartConsole.
void RestoreTerminalNow();

/// A break request: blocks further break signals, runs the break routine
/// (which ends the process); without one, restores the terminal and ends
/// with status 255.
[[noreturn]] void RequestBreak();
