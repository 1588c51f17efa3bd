// The tool's file services are watched by nothing: every operation goes on.

#include "platform/linux/file_hook.h"

int FileOperationBegins(const char*) { return 0; }
