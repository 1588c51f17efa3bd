#pragma once
// Between the Windows console and process: break requests. The system
// delivers break and close events on a thread of its own; the program's
// thread takes them up at its next console call, or at once while it waits
// for a key, so the end never cuts into the middle of an operation. While
// break requests are deferred (the file's replacement) they wait for
// PassBreakRequests; the overwrite of the original stops early when one
// waits, so that a close event, which the system lets wait only a few
// seconds, sees the replacement complete.

#include "platform/win32/windows_api.h"

/// The event that is set while a break request waits to be taken up.
HANDLE BreakRequestEvent();

/// Ends the process through the break routine if a break request waits and
/// break requests are not held off; otherwise returns.
void TakeUpBreakRequest();

/// Called on the system's thread for a Ctrl+C or Ctrl+Break event: true when
/// the console takes it as a plain key (break checking off, or the quit keys
/// filtered) instead of a break request.
bool ConsoleTakesBreakKey(DWORD event);
