// A window states its start as its first frame divided by the rate, and for about one frame in fifteen that
// time multiplied back falls a hair short of the frame (64813.99999999999 for 64814 at 4 kHz). The player
// places the window, and the playhead in it, at the frame itself: through a hand-over into such a window
// and out of it again every frame plays once, and a seek to its start is at its first frame.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/pcm_playback_state.h"
#include "preview/support/playback_fixtures.h"

namespace zantoro {
namespace {

using test::rampBuffer;
using test::rampFrame;
using test::renderFrames;

struct StartCase {
    const char* name;
    double rate;
    int64_t start;       // the window's first frame
    bool fallsShort;     // start / rate * rate < start
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

// The first output frame that is not the one after the frame before, starting at `first`; empty if none.
std::string firstBreak(const std::vector<float>& out, int64_t first) {
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t heard = rampFrame(out[i]);
        if (heard != first + static_cast<int64_t>(i)) {
            std::ostringstream text;
            text << "output frame " << i << " is song frame " << heard << ", not "
                 << first + static_cast<int64_t>(i);
            return text.str();
        }
    }
    return {};
}

class WindowStartFrames : public ::testing::TestWithParam<StartCase> {};

TEST_P(WindowStartFrames, EveryFramePlaysOnceThroughTheHandOvers) {
    const StartCase& c = GetParam();
    const int64_t n = c.start;
    // The window's start as a read window states it.
    const double stated = static_cast<double>(n) / c.rate;
    ASSERT_EQ(stated * c.rate < static_cast<double>(n), c.fallsShort) << "the case's premise";
    const double timeline = static_cast<double>(n + 40000) / c.rate;

    PCMPlaybackState state;
    // The first window holds the song from 0 to 2000 frames past the next window's start.
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(c.rate, 2, 0, static_cast<uint32_t>(n + 2000)),
                      0, timeline, timeline, PlaybackProcessingMode::bypass(), 1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true,
                                           (static_cast<double>(n) + 100.5) / c.rate));
    std::vector<float> heard = renderFrames(state, 512, 256)[0];
    // The next window, from frame n, comes in while the playhead is in both.
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(c.rate, 2, n, 20000), stated, timeline, timeline,
                      PlaybackProcessingMode::bypass(), 1.0f);
    EXPECT_EQ(state.playbackSnapshot().loadedStart, stated);
    const auto inWindow = renderFrames(state, 12000, 256)[0];
    heard.insert(heard.end(), inWindow.begin(), inWindow.end());
    // And the one after it, placed exactly (its start, 10000 frames on, a time that multiplies back to it).
    const int64_t next = n + 10000;
    const double nextStart = (static_cast<double>(next) + 0.25) / c.rate;
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(c.rate, 2, next, 30000), nextStart, timeline,
                      timeline, PlaybackProcessingMode::bypass(), 1.0f);
    const auto afterIt = renderFrames(state, 2048, 256)[0];
    heard.insert(heard.end(), afterIt.begin(), afterIt.end());
    EXPECT_EQ(firstBreak(heard, n + 100), "");

    // A seek to the window's start as stated is at its first frame, and plays it.
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(c.rate, 2, n, 20000), stated, timeline, timeline,
                      PlaybackProcessingMode::bypass(), 1.0f);
    EXPECT_EQ(state.seek(stated), stated);
    EXPECT_EQ(state.currentFrame(), n);
    EXPECT_EQ(state.frameIndex(stated, *state.preparedSlot(PreviewPlaybackSlot::original)->buffer), n);
    EXPECT_EQ(firstBreak(renderFrames(state, 256, 256)[0], n), "");
    EXPECT_EQ(state.currentFrame(), n + 256);
}

INSTANTIATE_TEST_SUITE_P(
    PCMPlaybackState, WindowStartFrames,
    ::testing::Values(StartCase{"At4kHzFrame64814", 4000, 64814, true},
                      StartCase{"At44_1kHzFrame705604", 44100, 705604, true},
                      StartCase{"At48kHzFrame768003", 48000, 768003, true},
                      StartCase{"At4kHzFrame64800", 4000, 64800, false},
                      StartCase{"At44_1kHzFrame700000", 44100, 700000, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantoro
