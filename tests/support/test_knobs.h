#pragma once
// The settable side of the program's test knobs, for tests and measurements:
// the fast pass's settings and its last report (cipher/fast/fast_pass_knobs.h)
// and the wait a run allows for a lock (files/work_files.h). The tool links
// the fixed side instead, so none of these is in it.

#include <cstdint>

#include "cipher/fast/fast_pass_knobs.h"

/// The fast pass's settings, each at the tool's value until a test sets it
/// (see FastPassSettings).
extern int FastPassThreads;
extern bool PassVectorsAllowed;
extern bool PassTableAllowed;
extern TableFault TableFaultToPut;
extern uint32_t RefusedWorkerStarts;

/// How the last pass went.
FastPassReport LastFastPass();

/// The wait a run allows for a lock, in milliseconds: UsualLockPatience
/// until a test shortens it.
extern int LockPatience;
