#pragma once

namespace zantoro {

// Lowers the calling thread's priority to `niceness` steps below the studio's own: its nice value becomes
// the process's (its first thread's) plus `niceness`, at most 19, and a thread already that nice is left
// as it is. Linux keeps a nice value per thread, and the threads and processes a thread starts inherit it,
// so a lowered job thread runs its helper threads and tools below the window as well. Failure only means
// the thread competes evenly; it is not reported.
void lowerCallingThreadPriority(int niceness);

}  // namespace zantoro
