// A loop drawn while the song plays, whose audio is made live a few blocks after the playhead jumped to the
// loop's start (the window read for the loop landing, a switch's window, the loop switched on): the loop's
// start is heard once and every frame after it once. The output reports a latency, so the picture trails
// the render, and right after the jump it sits on the start's frame, just before a start that lies between
// two frames, as a pixel's time does. Whether the render must move is the render's frame's to say.
// The audio is a ramp (1 s = 1000 frames), so a played sample names its frame.

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/support/player_fixture.h"

namespace zantoro {
namespace {

using test::rampBuffer;
using test::rampFrame;

constexpr double kSongSeconds = 40.0;
constexpr double kLatency = 0.1;           // 100 frames: two ticks
constexpr double kBetweenFrames = 0.0004;  // a pixel's time: 0.4 of a frame past a whole frame

// How the audio makes the loop live after the jump.
enum class Landing {
    loopWindow,   // the window read for the loop (10-26 s) made live at the playhead
    switchSlot,   // the other slot's window (a switch) made live at the playhead
    wholeSong,    // past the loaded window: the loop's window lands at its start, then the whole song at the
                  // playhead
    loopToggled,  // a loop drawn earlier switched on as the render enters it
};

struct LandingCase {
    std::string name;
    PreviewLoopRange loop;
    Landing landing;
    int ticksBeforeLanding;  // 0.05 s of audio each
};

void PrintTo(const LandingCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopStartHeardOnce : public test::PlayerFixture, public ::testing::WithParamInterface<LandingCase> {
protected:
    void SetUp() override {
        deviceOptions.capturesOutput = true;
        deviceOptions.outputLatency = kLatency;
        test::PlayerFixture::SetUp();
    }
    static std::shared_ptr<const PcmBuffer> windowAt(double start, double seconds) {
        return rampBuffer(kRate, 2, std::llround(start * kRate), static_cast<uint32_t>(seconds * kRate));
    }
    std::vector<float> played() { return device().captured()[0]; }
    // Renders a tick's worth of audio in 25-frame blocks and runs the tick.
    void tick(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            device().pump(static_cast<size_t>(kRate * 0.05), 25);
            scheduler.advance(std::chrono::milliseconds(50));
        }
    }
    void makeLive(PreviewPlaybackSlot slot, std::shared_ptr<const PcmBuffer> buffer, double start) {
        player->playbackState().prepareSlot(slot, std::move(buffer), start, kSongSeconds, kSongSeconds,
                                            PlaybackProcessingMode::bypass(), 1.0f);
        ASSERT_TRUE(player->activatePreparedSlot(slot, std::nullopt, std::nullopt));
    }
};

// From sample `from` on: frame `first` and the frames after it (silence allowed, the render waiting for the
// loop's audio), until the loop's start; from there every frame once, in order. Empty when so.
std::string loopStartOnce(const std::vector<float>& samples, size_t from, int64_t first,
                          std::optional<int64_t> loopStart) {
    std::ostringstream out;
    size_t i = from;
    int64_t expected = first;
    for (; i < samples.size(); ++i) {
        if (samples[i] == 0.0f) continue;
        const int64_t frame = rampFrame(samples[i]);
        if (loopStart && frame == *loopStart) break;
        if (frame != expected) {
            out << "sample " << i - from << " is frame " << frame << ", frame " << expected << " due";
            return out.str();
        }
        ++expected;
    }
    if (!loopStart) return {};
    if (i == samples.size()) return "the loop's start was never played";
    for (expected = *loopStart; i < samples.size(); ++i, ++expected) {
        const int64_t frame = samples[i] == 0.0f ? -1 : rampFrame(samples[i]);
        if (frame != expected) {
            out << "sample " << i - from << " in the loop is frame " << frame << ", frame " << expected
                << " due (the loop started at " << *loopStart << ")";
            return out.str();
        }
    }
    return {};
}

TEST_P(LoopStartHeardOnce, EveryFrameOnceFromTheLoopStart) {
    const LandingCase& c = GetParam();
    const bool toggled = c.landing == Landing::loopToggled;
    // The 16 s window at 0 s plays; the loop is drawn at about 2 s (toggled: it waits just before its start).
    const double from = toggled ? c.loop.start - 0.06 : 2.0;
    ASSERT_NO_FATAL_FAILURE(loadWindow(windowAt(0, 16), 0, kSongSeconds, from));
    if (toggled) player->setLoopRange(c.loop, false, false);
    player->play();
    tick(toggled ? 2 : 4);
    const size_t mark = played().size();
    const int64_t first = player->playbackState().currentFrame();
    const int64_t startFrame = static_cast<int64_t>(std::floor(c.loop.start * kRate));

    switch (c.landing) {
        case Landing::loopWindow:
        case Landing::switchSlot:
            player->setLoopRange(c.loop, true, true);  // released: it plays from its start
            tick(c.ticksBeforeLanding);
            ASSERT_NO_FATAL_FAILURE(makeLive(c.landing == Landing::loopWindow ? PreviewPlaybackSlot::original
                                                                              : PreviewPlaybackSlot::mastered,
                                             windowAt(10, 16), 10));
            break;
        case Landing::wholeSong:
            player->setLoopRange(c.loop, true, true);
            // Its start is not loaded: the window read there lands at the start (a read's target time).
            player->playbackState().prepareSlot(PreviewPlaybackSlot::original, windowAt(20, 16), 20,
                                                kSongSeconds, kSongSeconds, PlaybackProcessingMode::bypass(),
                                                1.0f);
            ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::original, true, c.loop.start));
            tick(c.ticksBeforeLanding);
            ASSERT_NO_FATAL_FAILURE(makeLive(PreviewPlaybackSlot::mastered, windowAt(0, kSongSeconds), 0));
            break;
        case Landing::loopToggled:
            // The render is 0.05 s into the loop; the picture, a latency behind, still before it.
            ASSERT_LT(player->currentTime(), c.loop.start);
            ASSERT_GT(player->playbackState().currentFrame(), startFrame);
            player->toggleLooping();
            break;
    }
    tick(6);
    ASSERT_TRUE(player->isPlaying());
    EXPECT_EQ(
        loopStartOnce(played(), mark, first, toggled ? std::nullopt : std::optional<int64_t>(startFrame)),
        "");
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopStartHeardOnce,
    ::testing::Values(
        // Longer than a window, from the loaded window's last 6 s: the loop's window lands after a tick.
        LandingCase{"LoopWindowLandsATickIn", {10 + kBetweenFrames, 30.3}, Landing::loopWindow, 1},
        LandingCase{"SwitchWindowLandsATickIn", {10 + kBetweenFrames, 30.3}, Landing::switchSlot, 1},
        // Its start past the loaded window.
        LandingCase{"StartPastTheWindow", {20 + kBetweenFrames, 26.3}, Landing::wholeSong, 1},
        LandingCase{"ToggledOnAsTheRenderEntersIt", {10 + kBetweenFrames, 16.3}, Landing::loopToggled, 0},
        // The controls: a start on a whole frame; a landing before a block of the loop played, or after the
        // picture caught up with the render.
        LandingCase{"LandsBeforeABlockPlays", {10 + kBetweenFrames, 30.3}, Landing::loopWindow, 0},
        LandingCase{"StartOnAWholeFrame", {10, 30.3}, Landing::loopWindow, 1},
        LandingCase{"LandsAfterThePictureCaughtUp", {10 + kBetweenFrames, 30.3}, Landing::loopWindow, 4}),
    [](const ::testing::TestParamInfo<LandingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro
