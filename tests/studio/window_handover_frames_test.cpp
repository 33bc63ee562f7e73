// Every frame once where windows take over, after a click or a loop start at a time whose window starts at a
// frame that its stated start time, multiplied back by the rate, falls a hair short of (64813.99999999999
// for 64814 at 4 kHz): the player places that window at its own first frame. The audio is a ramp, so each
// sample the null device played names its frame; the ticks and the reads are driven by hand.

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

// The first sample from `from` on that is not the frame after the one before it (the first being frame
// `first`), or is silent; empty when every frame plays once, in order.
std::string firstBreak(const std::vector<float>& samples, size_t from, double first) {
    double expected = first;
    for (size_t i = from; i < samples.size(); ++i, ++expected) {
        const double frame = static_cast<double>(samples[i]) * 16777216.0;
        if (samples[i] != 0.0f && std::abs(frame - expected) < 1e-3) continue;
        std::ostringstream out;
        out << "sample " << i << " (frame " << expected << " due) ";
        if (samples[i] == 0.0f) return out.str() + "is silent";
        out << "is frame " << frame;
        return out.str();
    }
    return {};
}

struct StartCase {
    std::string name;
    double at;  // where the user clicks, or where the loop starts
    bool loop;
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class FramesThroughTheWindowsAfter : public PlayingSongFixture, public ::testing::WithParamInterface<StartCase> {};

// The song is open on its original, with its opening window (0-16 s) in memory, paused at 0. The click
// there and Play (or a loop from `at` to 36 s, released to play from its start) read the window at `at`.
// Then 17 s of playing, every read landing at its tick: through the hand-over to the next window and past.
TEST_P(FramesThroughTheWindowsAfter, EachPlaysOnce) {
    const StartCase& c = GetParam();
    const Uuid id = Uuid::random();
    openSong(id, PreviewSource::original);
    player.playbackState().setTransientMute(false);
    if (c.loop) {
        vm->playbackFeed().setLoopRange(PreviewLoopRange{c.at, 36.0}, true, true);
    } else {
        vm->playbackFeed().seekPlayback(c.at);
        harness.runAllWork();
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        player.play();
    }
    harness.runAllWork();
    ASSERT_TRUE(player.isPlaying());
    const double first = std::floor(c.at * kRate);
    ASSERT_EQ(std::round(position() * kRate), first);
    const Float32AudioClipPtr window = vm->playbackFeed().residentClip(id, PreviewSource::original);
    ASSERT_NE(window, nullptr);
    ASSERT_NEAR(window->availableStartTime(), first / kRate, 1e-9) << "the window read at the click";
    const size_t from = devices.back()->captured()[0].size();
    for (int i = 0; i < 340; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    ASSERT_GT(position(), c.at + 16.5) << "the playing reached the window after the first";
    EXPECT_EQ(firstBreak(devices.back()->captured()[0], from, first), "");
}

INSTANTIATE_TEST_SUITE_P(
    SwitchContinuity, FramesThroughTheWindowsAfter,
    ::testing::Values(StartCase{"ClickAt16_203625", 16.203625, false},
                      StartCase{"LoopFrom16_203625", 16.203625, true},
                      StartCase{"ClickAt16_2", 16.2, false},
                      StartCase{"LoopFrom16_2", 16.2, true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
