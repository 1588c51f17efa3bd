#pragma once
// A trap in the test platform's file services: it kills the process (SIGKILL,
// no clean-up of any kind) just as a chosen file operation begins, so a test
// can stop a real run at any point and look at what it left on disk. Only the
// test platform defines these; the tool's file services have no trap.

/// The operation the trap counts ("OpenFile", "WriteFile", "RenameFile", ...:
/// the routine's name in platform/files.h), or nullptr to count every one.
extern const char* TrapOperation;

/// 0: the trap is off. Otherwise each counted operation lowers it by one as it
/// begins, and the one that brings it to 0 kills the process before it acts.
extern int TrapCountdown;
