#pragma once
// A handle of the file services is the system's handle: Windows keeps the
// significant part of every handle in 32 bits, so it travels as an int and
// comes back by sign extension.

#include <cstdint>

#include "platform/win32/windows_api.h"

inline HANDLE SystemHandle(int handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

inline int HandleNumber(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
