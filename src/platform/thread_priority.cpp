#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zantoro {

void lowerCallingThreadPriority(int niceness) {
    if (niceness <= 0) return;
    // Measured from the process's first thread, not from this one: a pool thread started by a lowered
    // render thread inherits that render's nice value, and would otherwise sink further with every hop.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    const int wanted = std::min(19, base + niceness);
    if (current < wanted) (void)::setpriority(PRIO_PROCESS, tid, wanted);
}

}  // namespace zantoro
