#pragma once
// The process: its arguments, its end, break requests from outside, and
// where in the program's code a place lies.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

/// The platform's own start-up, first thing in the program.
void StartPlatform(int argc, char** argv);

/// Number of command-line arguments, not counting argument 0.
int ArgumentCount();

/// Argument k; argument 0 is the program's path as it was started.
std::string Argument(int k);

/// Ends the process with `status` (its low 8 bits), after StopConsole. The
/// exit handlers have already run.
[[noreturn]] void EndProcess(int status);

/// The routine run when a break request (a terminating signal sent from
/// outside) arrives. It must end the process.
void SetBreakHandler(void (*handler)());

/// The routine run when a signal that ends the process at once arrives (a
/// fault of the program, or a signal from outside whose default is to end
/// it), before the signal takes its course. It may use only
/// async-signal-safe calls and must return.
void SetFatalSignalHandler(void (*handler)());

/// From now on a break request is held off: the program is already ending,
/// and its exit handlers must not be cut into by another end.
void HoldBreakRequests();

/// From now on until PassBreakRequests a break request waits: the program
/// goes on undisturbed, and BreakRequestWaiting tells that one came. For
/// work that must not be cut in two, such as giving the file its name back.
void DeferBreakRequests();

/// Whether a break request came while they were deferred.
bool BreakRequestWaiting();

/// Ends the deferral: a break request that came meanwhile takes its course
/// now, and ends the process.
void PassBreakRequests();

/// Starts a helper thread on `routine`. It never takes a break request nor
/// another signal from outside that ends the program: those always reach
/// the program's own thread, so holding or deferring them there holds them
/// for the whole process. Throws as std::thread does when the system gives
/// no thread.
std::thread StartHelperThread(std::function<void()> routine);

/// Whether the program runs inside a virtual-8086 host.
bool RunsUnderVirtualHost();

/// Offset of a code address from the start of the loaded program image.
uint32_t ImageOffset(const void* address);
