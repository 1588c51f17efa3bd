// The tool's wait for a lock (files/work_files.h): always the usual one.

#include "files/work_files.h"

int LockWaitLimit() { return UsualLockPatience; }
