// Code places as offsets into the loaded program image, so one build names
// one place the same way on every run whatever address it was loaded at.
#include "platform/process.h"
#include "platform/win32/windows_api.h"

uint32_t ImageOffset(const void* address) {
  HMODULE module = nullptr;
  const auto place = reinterpret_cast<uintptr_t>(address);
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module)) {
    return static_cast<uint32_t>(place - reinterpret_cast<uintptr_t>(module));
  }
  return static_cast<uint32_t>(place);
}
