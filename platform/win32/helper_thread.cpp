// Helper threads on Windows: a break request comes as a console event, which
// the system hands to a thread of its own, never to a helper thread, so a
// helper thread is a plain one.
#include <utility>

#include "platform/process.h"

std::thread StartHelperThread(std::function<void()> routine) { return std::thread(std::move(routine)); }
