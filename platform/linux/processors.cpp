#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

int UsableProcessors() {
  // The affinity mask, not the machine's count: a process held to some
  // cores (taskset, a container's cpuset) must not start a thread per core.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
