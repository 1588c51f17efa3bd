#pragma once
// A trap in the test platform's file services: it kills the process (SIGKILL,
// no clean-up of any kind) just as a chosen file operation begins, so a test
// can stop a real run at any point and look at what it left on disk. Only the
// test platform defines these; the tool's file services have no trap.
// The trap runs before the operation does anything. It can also make an
// operation fail with an error, relay the run from copy to copy, keep a
// journal of the operations, or let the test act as one begins.

#include <string>

/// The operation the trap counts ("OpenFile", "WriteFile", "RenameFile", ...:
/// the routine's name in platform/files.h), or nullptr to count every one.
extern const char* TrapOperation;

/// 0: the trap is off. Otherwise each counted operation lowers it by one as it
/// begins, and the one that brings it to 0 kills the process before it acts.
extern int TrapCountdown;

/// 0: the trapped operation kills the process. Otherwise it fails with this
/// error number instead, doing nothing, and the run goes on from there.
extern int TrapFailure;

/// -1: no relay. Otherwise the read end of a pipe, and the run is relayed
/// from process to process: as a relay point begins, the process makes a copy
/// of itself and is killed; the copy waits for one byte from the pipe, then
/// goes on with that operation. So one run is killed at every relay point,
/// and the test looks at the disk after each kill. Every operation but reads
/// and writes is a relay point, and of the reads and writes every
/// TrapRelayStride-th.
extern int TrapRelayPipe;
extern int TrapRelayStride;

/// When not null, every operation appends its name and a line break here as
/// it begins, so a test can check the order in which a run does things.
extern std::string* TrapJournal;

/// When not null, called with the operation's name as every operation
/// begins, before the countdown: a test acts there at the exact moment (puts
/// a link in a name's place, starts a second run) and the operation goes on.
extern void (*TrapAction)(const char* operation);
