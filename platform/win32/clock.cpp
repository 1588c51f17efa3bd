/*
 * Local time of day, a millisecond count unaffected by clock changes, and a blocking sleep.
 */
#include "platform/clock.h"

#include "platform/win32/windows_api.h"

TimeOfDay ReadTimeOfDay() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Milliseconds are cut to hundredths: 999 gives 99.
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 10};
}

int64_t ReadSteadyClock() { return static_cast<int64_t>(GetTickCount64()); }

void PauseFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
