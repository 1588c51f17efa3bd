#pragma once
// Between the POSIX console and process: the paths a break request and the
// terminal's hang-up take, and the signals they come by.

#include <signal.h>

/// The break signals: the terminating signals another process or the
/// terminal sends.
inline constexpr int BreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The fatal signals that come from outside, at any moment (the others are
/// faults of the thread that meets them, and must stay open on every thread).
inline constexpr int OutsideFatalSignals[] = {SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

/// The break signals and the fatal signals that come from outside, at any
/// moment: held off while the program ends, and blocked on every helper
/// thread (StartHelperThread), so that only the program's own thread takes
/// them (posix/ending_signals.cpp).
sigset_t EndingSignals();

/// Async-signal-safe: writes the prepared restoring bytes and puts back the
/// terminal modes found at start-up. Does nothing before StartConsole. For a
/// stop, after which the program takes the terminal again.
void RestoreTerminalNow();

/// RestoreTerminalNow for an end by a signal: the cursor also goes to the
/// start of the next line when it stood after text, so the shell's prompt
/// starts a line of its own.
void RestoreTerminalForEnd();

/// A break request: blocks further break signals, runs the break routine
/// (which ends the process); without one, restores the terminal and ends
/// with status 255.
[[noreturn]] void RequestBreak();

/// The terminal is gone: it hung up, or reading or writing it fails with
/// EIO or ENXIO. A break request, whether or not the hang-up signal reaches
/// the program (it is ignored under nohup): at once when break requests
/// take their course, else it waits with them (BreakRequestWaiting tells,
/// PassBreakRequests ends the process) or, while the program already ends,
/// changes nothing. Returns only when it waits.
void TerminalGone();
