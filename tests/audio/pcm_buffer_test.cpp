#include "audio/pcm_buffer.h"

#include <gtest/gtest.h>

#include "platform/support/mapping_flags.h"

namespace zantoro {
namespace {

// A render holds several buffers of a whole song; their first write would otherwise take a page fault
// for every 4 KiB.
TEST(PcmBufferTest, SongLengthBuffersAreAdvisedForHugePagesAndStartSilent) {
    if (!kernelHasHugePages()) GTEST_SKIP() << "no transparent huge pages in this kernel";
    for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved);
        std::optional<PcmBuffer> buffer = PcmBuffer::allocate(48000, 2, 48000 * 60, interleaved);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->sampleCount(), 2u * 48000 * 60);
        EXPECT_TRUE(hugePagesAdvised(buffer->data() + buffer->sampleCount() / 2));
        for (const size_t at : {size_t{0}, buffer->sampleCount() / 2, buffer->sampleCount() - 1})
            EXPECT_EQ(buffer->data()[at], 0.0f);
    }
}

}  // namespace
}  // namespace zantoro
