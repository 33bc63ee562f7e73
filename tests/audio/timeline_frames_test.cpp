#include "audio/timeline_frames.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/float32_audio_clip.h"
#include "audio/support/audio_fixtures.h"

namespace zantoro {
namespace {

// Every frame's own time comes back to it, at the rates songs come in, over an hour of frames (and the
// frames around 2^31 and 2^32), although plainly multiplied back about one in fifteen falls short.
TEST(TimelineFrames, EveryFramesTimeComesBackToIt) {
    for (const double rate : {4000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        int64_t fallShort = 0;
        int64_t wrong = 0;
        auto check = [&](int64_t frame) {
            const double time = timeAtFrame(frame, rate);
            fallShort += std::floor(time * rate) < static_cast<double>(frame);
            wrong += frameAtTime(time, rate) != frame;
        };
        const auto hour = static_cast<int64_t>(3600 * rate);
        for (int64_t frame = 0; frame < hour; frame += 101) check(frame);
        for (const int64_t around : {int64_t{1} << 31, int64_t{1} << 32})
            for (int64_t frame = around - 5000; frame < around + 5000; ++frame) check(frame);
        EXPECT_EQ(wrong, 0) << rate << " Hz";
        EXPECT_GT(fallShort, 0) << rate << " Hz: the case the rule is for does not come up";
    }
}

// Times inside a frame lie in it, the frame's start included; the end of a frame is the next one's start.
TEST(TimelineFrames, ATimeLiesInTheFrameItFallsIn) {
    struct Case {
        double time;
        double rate;
        int64_t frame;
    };
    const Case cases[] = {
        {16.203625, 4000, 64814},          // a click in the middle of a frame
        {16.2035, 4000, 64814},            // the frame's start, which multiplies back to 64813.99999999999
        {16.20349, 4000, 64813},           // just before it: the frame before
        {64814.999 / 4000, 4000, 64814},   // the end of the frame
        {1.99, 1000, 1990},                // 1989.9999999999998 plainly
        {0, 48000, 0},
        {1e-12, 48000, 0},
        {-1, 48000, 0},
        {std::numeric_limits<double>::quiet_NaN(), 48000, 0},
        {std::numeric_limits<double>::infinity(), 48000, static_cast<int64_t>(4.0e18)},
        {1e300, 48000, static_cast<int64_t>(4.0e18)},
        {2.5, 0, 2},                       // no usable rate counts as 1
        {2.5, std::numeric_limits<double>::quiet_NaN(), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(frameAtTime(c.time, c.rate), c.frame) << c.time << " s at " << c.rate;
    EXPECT_EQ(timeAtFrame(64814, 4000), 64814.0 / 4000);
    EXPECT_EQ(timeAtFrame(3, 0), 3.0);
}

// Frames from a start time hold the times in their frames: not a time a hair before the first frame (a loop
// start just before a window), nor the end of the last frame, which is the next frame's start.
TEST(TimelineFrames, FramesHoldTheTimesInTheirFrames) {
    struct Case {
        double time;
        bool held;
    };
    // 4000 frames from 10 s at 1 kHz: 10...14 s.
    const Case cases[] = {
        {10.0, true},
        {9.9999, false},
        {9.999, false},
        {13.9999, true},
        {14.0, false},
        {12.0, true},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(framesHoldTime(10.0, 4000, c.time, 1000), c.held) << c.time << " s";
    // A start time that multiplies back a hair under its frame still starts there.
    EXPECT_TRUE(framesHoldTime(16.2035, 10, 16.2035, 4000));
    EXPECT_FALSE(framesHoldTime(16.2035, 10, 16.20349, 4000));
}

// A read window starts at the frame its start time lies in, and states a start time that lies in that frame
// again: the window asked for at a frame's time starts at that frame, not the one before.
TEST(TimelineFrames, AReadWindowStartsAtTheFrameOfItsStartTimeAndStatesIt) {
    testing::TemporaryFolder folder;
    const auto path = folder / "ramp.wav";
    constexpr uint32_t kRate = 4000;
    constexpr int64_t kFrames = 70000;
    std::vector<float> samples;
    for (int64_t i = 0; i < kFrames; ++i) samples.push_back(static_cast<float>(i) / 16777216.0f);
    testing::writeFile(path, testing::handMadeFloatWav(kRate, 1, samples));
    for (const int64_t start : {int64_t{64814}, int64_t{64800}, int64_t{64002}, int64_t{0}}) {
        const auto window = Float32AudioClip::loadWindow(path, "wav", timeAtFrame(start, kRate), 1.0);
        EXPECT_EQ(std::llround(window->pcmBuffer().sample(0, 0) * 16777216.0), start) << start;
        EXPECT_EQ(frameAtTime(window->availableStartTime(), kRate), start) << start;
        EXPECT_EQ(window->pcmBuffer().frameLength(), 4000u) << start;
    }
}

}  // namespace
}  // namespace zantoro
