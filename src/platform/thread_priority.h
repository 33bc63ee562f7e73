#pragma once

#include <functional>

namespace zantoro {

// Lowers the calling thread's priority to `niceness` steps below the studio's own: its nice value becomes
// the process's (its first thread's) plus `niceness`, at most 19, and a thread already that nice is left
// as it is. Linux keeps a nice value per thread, and the threads and processes a thread starts inherit it,
// so a lowered job thread runs its helper threads and tools below the window as well. Failure only means
// the thread competes evenly; it is not reported.
void lowerCallingThreadPriority(int niceness);

// Runs `job` on the studio's own helper thread, at the studio's priority whatever the caller's, and waits
// for it; the job's exception reaches the caller. Jobs run one at a time. A lowered thread cannot raise
// its priority again (that takes a privilege), so the helper must be started by a thread at the studio's
// priority: call startStudioPriorityThread() from the main thread at launch. Started by the first job
// instead, it inherits that job's caller's priority.
void runAtStudioPriority(const std::function<void()>& job);
void startStudioPriorityThread();

// Whether the calling thread runs below the studio's priority (its nice value above the process's).
bool callingThreadIsLowered();

// Runs `start`, which starts threads or processes for work the user waits for, so that they begin at the
// studio's priority: on the calling thread when it runs at that priority, else on the studio's helper
// thread (a thread or child inherits its creator's nice value and could never be raised again).
void startAtStudioPriority(const std::function<void()>& start);

}  // namespace zantoro
