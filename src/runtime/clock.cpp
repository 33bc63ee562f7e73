/*
 * Provides one process-wide steady clock, built on first use, thread-safely.
 */
#include "runtime/clock.h"

namespace zantoro {

SteadyClock& SteadyClock::shared() {
    static SteadyClock clock;
    return clock;
}

}  // namespace zantoro
