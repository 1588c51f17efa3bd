#pragma once
// Between the POSIX file services: native error codes as runtime error numbers.

/// The runtime error number (platform/error_numbers.h) for the native error
/// code `native` (an errno value); 0 for 0.
int NativeErrorNumber(int native);
