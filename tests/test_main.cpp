#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_signal.h"
#include "platform/thread_priority.h"

// The test programs start like the studio does: a runner that shell or CI started with SIGCHLD ignored
// must not make every child look as if it exited 0.
int main(int argc, char** argv) {
    zantoro::restoreDefaultChildSignal();
    zantoro::startStudioPriorityThread();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
