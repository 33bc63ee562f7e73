#pragma once

namespace zantoro {

// Gives SIGCHLD back its default disposition when this process was started with it ignored (or with
// SA_NOCLDWAIT), as a parent may leave it. Then the kernel reaps every child by itself, and a run could
// never learn how its child ended. A handler someone installed is kept (without SA_NOCLDWAIT). The program
// and the test programs call this first thing; the child-process runner calls it again before each start.
void restoreDefaultChildSignal();

}  // namespace zantoro
