#include "preview/heard_position.h"

#include <gtest/gtest.h>

namespace zantoro {
namespace {

using std::chrono::milliseconds;

TEST(HeardPosition, ThePictureTrailsTheRenderByTheLatencyWaitsAtAJumpAndSeesTheEndOfAPassAfterAWrap) {
    HeardPosition heard;
    heard.setLatency(0.1);
    heard.jumped(1.0);
    struct Step {
        double rendered;
        double shown;
    };
    // The loop is 1...2 s: after the render wrapped, the sound is still at the end of the pass before.
    const Step steps[] = {{1.05, 1.0},  {1.1, 1.0}, {1.3, 1.2},  {1.95, 1.85},
                          {1.03, 1.93}, {1.1, 1.0}, {1.25, 1.15}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rendered);
        EXPECT_NEAR(heard.heard(step.rendered, 1.0, 2.0), step.shown, 1e-9);
    }
    // A jump back (a seek) is the owner's, not a wrap: the picture goes there and waits for the sound.
    heard.jumped(0.5);
    EXPECT_NEAR(heard.heard(0.55, 1.0, 2.0), 0.5, 1e-9);
    EXPECT_NEAR(heard.heard(0.75, 1.0, 2.0), 0.65, 1e-9);
    // Without latency the picture is the render.
    heard.setLatency(0);
    EXPECT_EQ(heard.heard(0.8, 1.0, 2.0), 0.8);
}

TEST(HeardMeters, ReadingsComeOutOnceTheyAreHeard) {
    HeardMeters meters;
    const Clock::TimePoint t0{};
    auto reading = [](double peak) { return HeardMeters::Reading{{peak, peak - 3}, 0.5, 1.0}; };
    EXPECT_FALSE(meters.pass(t0, reading(-20), 0.1));
    EXPECT_FALSE(meters.pass(t0 + milliseconds(50), reading(-10), 0.1));
    const auto first = meters.pass(t0 + milliseconds(100), reading(-5), 0.1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->levels.peakDbFS, -20);
    EXPECT_EQ(meters.pass(t0 + milliseconds(150), reading(-1), 0.1)->levels.peakDbFS, -10);
    // A late tick takes the newest reading that is due.
    EXPECT_EQ(meters.pass(t0 + milliseconds(400), reading(-2), 0.1)->levels.peakDbFS, -1);
    meters.clear();
    EXPECT_EQ(meters.pass(t0 + milliseconds(450), reading(-7), 0)->levels.peakDbFS, -7);
}

}  // namespace
}  // namespace zantoro
