#pragma once
// The one place where the file services can be watched: each begins by
// calling FileOperationBegins with its own name. The tool links a hook that
// lets every operation go on (linux/no_file_hook.cpp); the test platform
// links its file trap (platform/sim/file_trap.cpp), which can stop a run there.

/// Called as a file service begins, before it does anything; `operation` is
/// the service's name in platform/files.h. 0 lets the service go on;
/// otherwise it returns this error number at once, doing nothing.
int FileOperationBegins(const char* operation);
