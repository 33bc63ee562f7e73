// The player's published state reaches the views after every operation, and the owner's own clip install
// (outside the prepared slots) publishes, plays or stops like a slot activation.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "preview/support/player_fixture.h"

namespace zantoro {
namespace {

using test::rampBuffer;

// Counts the player's change notifications and checks what can be read from it once an operation
// returns or throws. The base setup runs first because the counting hook is attached to the player
// it provides. Where the count matters, it is cleared just before the call in question, since
// loading and playing beforehand may publish as well.
class PlayerPublishingTest : public test::PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        player->publishedStateChanged = [this] { ++published; };
    }
    int published = 0;
};

struct Operation {
    std::string name;
    std::function<void(AudioPreviewEngine&)> run;
};

TEST_F(PlayerPublishingTest, EveryStateChangingOperationPublishesOnceAlsoWhenItCallsOthers) {
    const Operation operations[] = {
        {"play", [](AudioPreviewEngine& p) { p.play(); }},
        {"pause", [](AudioPreviewEngine& p) { p.pause(false); }},
        {"pause returning to start", [](AudioPreviewEngine& p) { p.pause(true); }},
        {"seek", [](AudioPreviewEngine& p) { p.seek(1.5); }},
        {"stop", [](AudioPreviewEngine& p) { p.stop(); }},
        {"loop range",
         [](AudioPreviewEngine& p) {
             p.setLoopRange(PreviewLoopRange{0.5, 2.0}, true, true);
         }},
        {"toggle looping", [](AudioPreviewEngine& p) { p.toggleLooping(); }},
        {"clear loop", [](AudioPreviewEngine& p) { p.clearLoopRange(); }},
        {"slot activation",
         [](AudioPreviewEngine& p) { p.activatePreparedSlot(PreviewPlaybackSlot::original, true, 0.2); }},
        {"clip install",
         [](AudioPreviewEngine& p) {
             p.installClip(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 3.0, PlaybackProcessingMode::bypass(), 1.0f,
                           1.0, true);
         }},
        {"meter reset", [](AudioPreviewEngine& p) { p.resetMeterReadouts(); }},
        {"display tick", [](AudioPreviewEngine& p) { p.displayTimerTick(); }},
    };
    // Loads and plays again before each entry, so that pause and stop have something to end and
    // one entry's stop does not carry over into the next.
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 0.0);
        player->play();
        published = 0;
        operation.run(*player);
        // Exactly one: none would leave the views stale, and a second would mean that a call
        // nested in the operation published on its own.
        EXPECT_EQ(published, 1);
    }
}

TEST_F(PlayerPublishingTest, AFailedStartStillPublishesTheStoppedPlayer) {
    loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 0.0);
    // With the device stopped, the install has to start it in order to play, and so meets the
    // error set next.
    device().stop();
    device().setStartError(Error("PortAudio", -9985, "Device unavailable"));
    published = 0;
    // The error reaches the caller, yet the notification must still go out, or the views would go
    // on showing the state from before the install.
    EXPECT_THROW(player->installClip(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 3.0,
                                     PlaybackProcessingMode::bypass(), 1.0f, 2.0, true),
                 Error);
    EXPECT_EQ(published, 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isDisplayTimerRunning());
    EXPECT_TRUE(player->playbackState().hasBuffer());  // the new buffer stays installed
    EXPECT_DOUBLE_EQ(player->currentTime(), 2.0);
}

TEST_F(PlayerPublishingTest, InstallingAClipPublishesItsTimesForgetsTheWindowRequestAndPlays) {
    EXPECT_FALSE(player->currentFormatSignature());
    loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 0.0);
    player->requestPlaybackWindow(9.0, 20.0);
    // Makes sure a request is on record, otherwise its absence after the install would prove
    // nothing.
    ASSERT_TRUE(player->lastStreamingWindowRequestTime());

    // A 4 s window from 8 s of a 20 s track, at another rate: the device is rebuilt for it.
    const double rate = 2000;
    // At 2000 frames a second, frame 16000 is 8 s and 8000 frames last 4 s, so the window ends at
    // 12 s.
    player->installClip(rampBuffer(rate, 2, 16000, 8000), 8.0, 20.0, 12.0, PlaybackProcessingMode::bypass(),
                        1.0f, 9.5, true);
    ASSERT_TRUE(player->currentFormatSignature());
    EXPECT_EQ(player->currentFormatSignature()->sampleRate, rate);
    EXPECT_EQ(device().format(), (AudioOutputFormat{rate, 2}));
    EXPECT_DOUBLE_EQ(player->duration(), 20.0);
    // Follows the 20 s track rather than the window's end at 12 s.
    EXPECT_DOUBLE_EQ(player->readyDuration(), 20.0);
    EXPECT_DOUBLE_EQ(player->currentTime(), 9.5);
    EXPECT_FALSE(player->lastStreamingWindowRequestTime());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->isDisplayTimerRunning());
    EXPECT_EQ(player->playbackStartAnchor(), 9.5);
    EXPECT_FALSE(player->playbackState().activePreparedSlot());

    // Beyond the window: the window's last frame. Playing false while playing stops the display too.
    player->installClip(rampBuffer(rate, 2, 16000, 8000), 8.0, 20.0, 12.0, PlaybackProcessingMode::bypass(),
                        1.0f, 15.0, false);
    // The window's end is exclusive: 15 s is pulled back to frame 23999, which is 11.9995 s.
    EXPECT_DOUBLE_EQ(player->currentTime(), (16000.0 + 8000 - 1) / rate);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->playbackState().isPlaying());
    EXPECT_FALSE(player->isDisplayTimerRunning());
    EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});

    player->stop();
    EXPECT_FALSE(player->currentFormatSignature());
}

TEST_F(PlayerPublishingTest, AnInstalledClipKeepsThePublishedLoopAndClampsGainAndPosition) {
    loadWindow(rampBuffer(kRate, 2, 0, 10000), 0, 10.0, 0.0);
    player->setLoopRange(PreviewLoopRange{2.0, 4.0}, true, true);
    struct Case {
        std::string name;
        float gain;
        float expected;
        double time;
        double expectedTime;
    };
    // The loop covers frames 2000 to 3999. A time of 6 s goes back to its last frame, 3.999 s, and
    // 0.5 s moves forward to its first, 2 s. A gain that is not a number becomes full gain, and
    // 1.7 is cut to 1.
    const Case cases[] = {
        {"NaN gain, inside the loop", std::numeric_limits<float>::quiet_NaN(), 1.0f, 3.0, 3.0},
        {"gain above 1, after the loop", 1.7f, 1.0f, 6.0, 3.999},
        {"half gain, before the loop", 0.5f, 0.5f, 0.5, 2.0},
    };
    // The loop is set once before the cases, so each install must carry it over from the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player->installClip(rampBuffer(kRate, 2, 0, 10000), 0, 10.0, 10.0, PlaybackProcessingMode::bypass(),
                            c.gain, c.time, false);
        EXPECT_EQ(player->playbackState().playbackGain(), c.expected);
        EXPECT_DOUBLE_EQ(player->currentTime(), c.expectedTime);
        ASSERT_TRUE(player->playbackState().loopFrames());
        EXPECT_EQ(player->playbackState().loopFrames()->start, 2000);
        EXPECT_TRUE(player->isLooping());
    }
}

}  // namespace
}  // namespace zantoro
