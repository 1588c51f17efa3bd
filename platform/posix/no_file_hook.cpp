// The tool's file services are watched by nothing: every operation goes on.

#include "platform/posix/file_hook.h"

int FileOperationBegins(const char*) { return 0; }
