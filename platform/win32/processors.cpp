#include "platform/processors.h"

#include <bit>

#include "platform/win32/windows_api.h"

int UsableProcessors() {
  // The process's affinity, not the machine's count: a process held to some
  // processors (start /affinity, a job object) must not start a thread for
  // each of the others.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process));
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}
