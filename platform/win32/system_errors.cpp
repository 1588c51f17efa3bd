/*
 * Sorts system error codes into the runtime's numbers, trying the two ranges that map by plain
 * arithmetic before the switch that gathers single codes into groups.
 */
#include "platform/win32/system_errors.h"

#include "platform/error_numbers.h"
#include "platform/win32/windows_api.h"

int ErrorNumber(uint32_t code) {
  if (code == ERROR_SUCCESS) return 0;
  if (code <= 18) return static_cast<int>(code);
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_GEN_FAILURE) {
    // Both tables run in the same order here: code 21 is two past 19 and gives 150 + 2 = 152.
    return WriteProtectedError + static_cast<int>(code - ERROR_WRITE_PROTECT);
  }
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_DELETE_PENDING: return FileAccessDeniedError;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return DiskWriteError;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return PathNotFoundError;
    default: return HardwareFailure;
  }
}

// Call this before any other system call, which may replace the thread's last error.
int LastErrorNumber() { return ErrorNumber(GetLastError()); }
