#pragma once
// Starting the fast pass's threads: every one, workers and RC4 runner, is
// started here, through the pass's PassIo::StartThread. Every thread of the
// pass only speeds it up: when the system refuses one (too little address
// space for its stack, a limit on the user's processes), the pass goes on
// with the threads it got and gives the same bytes.

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "cipher/fast/fast_pass.h"

/// Starts `thread` on routine(arguments...) and returns true; returns false,
/// with `thread` left without a thread, when the system refuses one.
template <class Routine, class... Arguments>
bool TryStartThread(const PassIo& io, std::thread& thread, Routine routine, Arguments... arguments) {
  try {
    thread = io.StartThread([=] { routine(arguments...); });
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
