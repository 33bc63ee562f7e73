/*
 * Reads the current SIGCHLD action and writes it back only when it would make the kernel discard
 * child exit statuses; otherwise, or if the read fails, nothing is changed.
 */
#include "platform/child_signal.h"

#include <signal.h>

namespace zantoro {

void restoreDefaultChildSignal() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
    const bool ignored = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    if (!ignored && !(current.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction wanted = current;
    wanted.sa_flags &= ~SA_NOCLDWAIT;
    if (ignored) {
        wanted.sa_handler = SIG_DFL;
        wanted.sa_flags = 0;
        sigemptyset(&wanted.sa_mask);
    }
    ::sigaction(SIGCHLD, &wanted, nullptr);
}

}  // namespace zantoro
