// Code places as offsets into the loaded program image, so one build names
// one place the same way on every run whatever address it was loaded at.
#include <dlfcn.h>

#include <cstdint>

#include "platform/process.h"

uint32_t ImageOffset(const void* address) {
  Dl_info info{};
  const auto place = reinterpret_cast<uintptr_t>(address);
  if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return static_cast<uint32_t>(place - reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  return static_cast<uint32_t>(place);
}
