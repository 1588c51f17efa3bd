#pragma once
// Windows error codes as error numbers of the runtime error table
// (platform/error_numbers.h).

#include <cstdint>

/// The error number for the system error code `code` (GetLastError): codes 1
/// to 18 are the table's own numbers and stay as they are (17 is a move to
/// another drive); an existing name, a sharing or lock conflict is 5; a full
/// disk 101; the device errors 19 to 31 (write-protected to general failure)
/// are 150 to 162; an invalid or too long name is 3; anything else 162.
int ErrorNumber(uint32_t code);

/// ErrorNumber of the calling thread's last error.
int LastErrorNumber();
