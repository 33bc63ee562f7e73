#include "preview/audio_preview_engine.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/timeline_frames.h"
#include "platform/fallback_output_device.h"
#include "platform/portaudio_output_device.h"
#include "preview/support/player_fixture.h"

namespace zantoro {
namespace {

using std::chrono::milliseconds;
using test::rampBuffer;
using test::rampFrame;

class AudioPreviewEngineTest : public test::PlayerFixture {};

TEST_F(AudioPreviewEngineTest, ANewPlayerAlwaysReturnsToStartAndWritesTheSetting) {
    settings.setBool(AudioPreviewEngine::kReturnToStartOnStopKey, false);
    auto fresh = makePlayer();
    EXPECT_TRUE(fresh->returnToStartOnStop());
    EXPECT_EQ(settings.boolean(AudioPreviewEngine::kReturnToStartOnStopKey), true);
    fresh->setReturnToStartOnStop(false);
    EXPECT_EQ(settings.boolean(AudioPreviewEngine::kReturnToStartOnStopKey), false);
    EXPECT_EQ(fresh->duration(), 1.0);
    EXPECT_EQ(fresh->levelMeters(), PlaybackLevelMeters{});
}

TEST_F(AudioPreviewEngineTest, PreparingTheSameFormatTwiceDoesNotRebuildButAfterStopItDoes) {
    const auto buffer = rampBuffer(kRate, 2, 0, 3000);
    const size_t initial = devices.size();
    player->prepareFormat(*buffer);
    player->prepareFormat(*buffer);
    EXPECT_EQ(devices.size(), initial + 1);
    EXPECT_EQ(device().configureCount(), 1);
    EXPECT_EQ(device().format(), (AudioOutputFormat{kRate, 2}));
    player->playbackState().prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 3.0, 3.0,
                                        PlaybackProcessingMode::bypass(), 1.0f);
    player->stop();
    EXPECT_FALSE(player->hasSourceNode());
    EXPECT_FALSE(player->playbackState().preparedSlot(PreviewPlaybackSlot::original));
    player->prepareFormat(*buffer);
    EXPECT_EQ(devices.size(), initial + 2);
    // Another format rebuilds and drops the prepared slots.
    player->playbackState().prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 3.0, 3.0,
                                        PlaybackProcessingMode::bypass(), 1.0f);
    player->prepareFormat(*rampBuffer(48000, 2, 0, 10));
    EXPECT_EQ(devices.size(), initial + 3);
    EXPECT_FALSE(player->playbackState().preparedSlot(PreviewPlaybackSlot::original));
}

TEST_F(AudioPreviewEngineTest, AFailedStartLeavesThePlayerStoppedReportsWhyAndKeepsTheError) {
    startError = Error("PortAudio", -9985, "Device unavailable");
    player = makePlayer();
    const auto buffer = rampBuffer(kRate, 2, 0, 3000);
    player->prepareFormat(*buffer);
    player->playbackState().prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 3.0, 3.0,
                                        PlaybackProcessingMode::bypass(), 1.0f);
    player->playbackState().activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, false, 1.0);
    EXPECT_NO_THROW(player->play());
    EXPECT_EQ(lines, std::vector<std::string>{"Zantoro playback failed: Device unavailable"});
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->playbackState().isPlaying());
    EXPECT_FALSE(player->isDisplayTimerRunning());
    EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});
    EXPECT_EQ(player->clipperShaveDb(), 0.0);
    ASSERT_TRUE(player->lastStartError());
    EXPECT_EQ(player->lastStartError()->code, -9985);
    EXPECT_THROW(player->startEngineIfNeeded(), Error);

    // Switching slots passes the error on and leaves the player stopped with the slot switched.
    EXPECT_THROW(player->activatePreparedSlot(PreviewPlaybackSlot::original, true, 2.0), Error);
    EXPECT_EQ(player->playbackState().activePreparedSlot(), PreviewPlaybackSlot::original);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->playbackState().isPlaying());

    // Once the device starts, the kept error goes away.
    device().setStartError(std::nullopt);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(player->lastStartError());
}

TEST_F(AudioPreviewEngineTest, PlayingWithoutASoundCardNeitherCrashesNorHangs) {
    // PortAudio alone, and the studio's own choice (a sound server's native client first).
    for (const AudioOutputDeviceFactory& factory :
         {PortAudioOutputDevice::factory(), FallbackOutputDevice::systemFactory()}) {
        lines.clear();
        AudioPreviewEngine real(factory, scheduler, clock, settings,
                                [this](std::string_view line) { lines.emplace_back(line); });
        const auto buffer = rampBuffer(48000, 2, 0, 4800);
        real.prepareFormat(*buffer);
        real.playbackState().prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 0.1, 0.1,
                                         PlaybackProcessingMode::bypass(), 1.0f);
        real.playbackState().activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, false, 0);
        real.play();
        // Either the machine has a device and plays, or the failure is reported and kept.
        EXPECT_EQ(real.isPlaying(), !real.lastStartError().has_value());
        EXPECT_EQ(lines.size(), real.lastStartError() ? 1u : 0u);
        if (real.lastStartError()) {
            // Stopped everywhere, with the reason said once per attempt; a second attempt fails the same way.
            EXPECT_FALSE(real.playbackState().isPlaying());
            EXPECT_FALSE(real.isDisplayTimerRunning());
            EXPECT_EQ(real.levelMeters(), PlaybackLevelMeters{});
            EXPECT_EQ(lines[0], "Zantoro playback failed: " + real.lastStartError()->description);
            EXPECT_FALSE(real.lastStartError()->description.empty());
            real.play();
            EXPECT_FALSE(real.isPlaying());
            EXPECT_TRUE(real.lastStartError().has_value());
            EXPECT_EQ(lines.size(), 2u);
        }
        real.stop();
    }
}

TEST_F(AudioPreviewEngineTest, PlayRestartsFromTheWindowStartOrTheLoopStart) {
    loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 2.999);
    const uint64_t generation = player->playbackState().renderStateGeneration();
    player->play();
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_GT(player->playbackState().renderStateGeneration(), generation);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->isDisplayTimerRunning());
    EXPECT_EQ(player->playbackStartAnchor(), 0.0);
    player->pause(false);

    player->setLoopRange(PreviewLoopRange{1.0, 2.0}, true, true);
    player->seek(0.5);  // clamped into the loop
    EXPECT_EQ(player->currentTime(), 1.0);
    player->playbackState().setLoopRange(std::nullopt);
    player->seek(2.5);
    player->playbackState().setLoopRange(PreviewLoopRange{1.0, 2.0});  // playhead clamped to 1.999
    player->playbackState().seek(2.5);
    EXPECT_EQ(player->playbackState().currentFrame(), 1999);
    player->play();
    EXPECT_EQ(player->playbackState().currentFrame(), 1999);  // inside the loop: stays
}

TEST_F(AudioPreviewEngineTest, PauseWithReturn) {
    loadWindow(rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    // Not playing: returns the target and moves nothing.
    player->updatePlaybackStartAnchor(false, 0.5);
    EXPECT_EQ(player->pause(true), 0.5);
    EXPECT_EQ(player->playbackState().currentFrame(), 1000);

    player->play();  // anchor 1.0
    step(4);
    EXPECT_EQ(player->pause(true), 1.0);
    EXPECT_EQ(player->currentTime(), 1.0);
    EXPECT_FALSE(player->isDisplayTimerRunning());

    player->setReturnToStartOnStop(false);
    player->play();
    step(4);
    EXPECT_EQ(player->pause(true), std::nullopt);
    EXPECT_NEAR(player->playbackState().currentFrame(), 1200, 0);

    player->setLoopRange(PreviewLoopRange{2.0, 3.0}, true, true);
    player->play();
    step(4);
    EXPECT_EQ(player->pause(true), 2.0);
    EXPECT_EQ(player->playbackState().currentFrame(), 2000);
}

TEST_F(AudioPreviewEngineTest, SeekClampsIntoTheWindowAndTheLoop) {
    player->seek(3.0);  // no buffer
    EXPECT_EQ(player->currentTime(), 0.0);
    loadWindow(rampBuffer(kRate, 2, 2000, 3000), 2.0, 10.0, 2.0);
    struct Case {
        double time;
        double placed;
    };
    for (const Case& c : {Case{9.0, 4.999}, Case{1.0, 2.0}, Case{std::nan(""), 2.0}, Case{-3.0, 2.0},
                          Case{INFINITY, 4.999}, Case{3.25, 3.25}}) {
        player->seek(c.time);
        EXPECT_DOUBLE_EQ(player->currentTime(), c.placed) << c.time;
    }
    player->setLoopRange(PreviewLoopRange{3.0, 4.0}, true, true);
    player->seek(4.5);
    EXPECT_DOUBLE_EQ(player->currentTime(), 3.999);
    player->seek(2.5);
    EXPECT_DOUBLE_EQ(player->currentTime(), 3.0);
}

// A song shorter than a second: the ticks while it plays keep its own length, so the playhead, the percent
// and waveform clicks cover the whole song instead of the first 30% of a one-second timeline.
TEST_F(AudioPreviewEngineTest, ASongShorterThanASecondKeepsItsLengthWhilePlaying) {
    loadWindow(rampBuffer(kRate, 2, 0, 300), 0, 0.3, 0.0);
    EXPECT_DOUBLE_EQ(player->duration(), 0.3);
    player->play();
    step(5);
    ASSERT_TRUE(player->isPlaying());
    EXPECT_DOUBLE_EQ(player->duration(), 0.3);
    EXPECT_DOUBLE_EQ(player->playbackProgress(), player->currentTime() / 0.3);
    // A tick that finds the playhead near the end (no audio rendered meanwhile).
    player->seek(0.27);
    scheduler.advance(milliseconds(50));
    EXPECT_DOUBLE_EQ(player->duration(), 0.3);
    EXPECT_EQ(player->playbackProgressText(), "90%");
}

TEST_F(AudioPreviewEngineTest, ProgressAndStop) {
    loadWindow(rampBuffer(kRate, 2, 0, 4000), 0, 4.0, 2.0);
    EXPECT_EQ(player->playbackProgressText(), "50%");
    EXPECT_DOUBLE_EQ(player->playbackProgress(), 0.5);
    player->play();
    step(2);
    EXPECT_GT(player->levelMeters().peakDbFS, -90.0);
    player->stop();
    EXPECT_EQ(player->duration(), 1.0);
    EXPECT_EQ(player->currentTime(), 0.0);
    EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->playbackState().hasBuffer());
    EXPECT_FALSE(player->isDisplayTimerRunning());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // An engine without a source node cannot start (and says so) instead of crashing.
    EXPECT_THROW(player->startEngineIfNeeded(), Error);
}

TEST(PreviewLoopRange, Normalisation) {
    struct Case {
        std::optional<PreviewLoopRange> in;
        double duration;
        std::optional<PreviewLoopRange> out;
    };
    const Case cases[] = {
        {PreviewLoopRange{3, 1}, 10, PreviewLoopRange{1, 3}},
        {PreviewLoopRange{4, 4.2}, 10, PreviewLoopRange{3.85, 4.35}},
        {PreviewLoopRange{-2, 0.1}, 10, PreviewLoopRange{0, 0.5}},
        {PreviewLoopRange{9.9, 12}, 10, PreviewLoopRange{9.5, 10}},
        {PreviewLoopRange{0.1, 0.2}, 0.4, PreviewLoopRange{0, 0.4}},
        {PreviewLoopRange{1, 2}, 0, std::nullopt},
        {PreviewLoopRange{1, 2}, INFINITY, std::nullopt},
        {PreviewLoopRange{1, 2}, std::nan(""), std::nullopt},
        {std::nullopt, 10, std::nullopt},
        {PreviewLoopRange{5, 5}, 10, PreviewLoopRange{5, 5.5}},
        {PreviewLoopRange{std::nan(""), 3}, 10, PreviewLoopRange{0, 3}},
        {PreviewLoopRange{2, std::nan("")}, 10, PreviewLoopRange{2, 10}},
        {PreviewLoopRange{-INFINITY, INFINITY}, 10, PreviewLoopRange{0, 10}},
    };
    for (const Case& c : cases) {
        const auto got = normalizedLoopRange(c.in, c.duration, 0.5);
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            EXPECT_NEAR(got->start, c.out->start, 1e-12);
            EXPECT_NEAR(got->end, c.out->end, 1e-12);
        }
    }
    EXPECT_EQ(defaultLoopRange(1, 60), (PreviewLoopRange{0, 8}));
    EXPECT_EQ(defaultLoopRange(58, 60), (PreviewLoopRange{52, 60}));
    EXPECT_EQ(defaultLoopRange(2, 5), (PreviewLoopRange{0, 5}));
    EXPECT_EQ(defaultLoopRange(std::nan(""), 60), (PreviewLoopRange{0, 8}));
    EXPECT_EQ(defaultLoopRange(1, 0), std::nullopt);
}

TEST_F(AudioPreviewEngineTest, ToggleAndSetLoop) {
    loadWindow(rampBuffer(kRate, 2, 0, 20000), 0, 20.0, 10.0);
    player->toggleLooping();  // default loop around 10 s: 6...14, playhead to its start
    EXPECT_TRUE(player->isLooping());
    EXPECT_EQ(player->loopRange(), (PreviewLoopRange{6, 14}));
    EXPECT_EQ(player->currentTime(), 6.0);
    player->toggleLooping();  // off
    EXPECT_FALSE(player->isLooping());
    EXPECT_EQ(player->loopRange(), std::nullopt);

    player->setLoopRange(PreviewLoopRange{2, 4}, false, false);  // lane shows it, playback ignores it
    EXPECT_EQ(player->playbackState().loopRange(), std::nullopt);
    player->seek(3.0);
    player->toggleLooping();  // playhead inside: stays
    EXPECT_EQ(player->currentTime(), 3.0);
    player->setLoopRange(PreviewLoopRange{2, 4}, false, false);
    player->seek(5.0);
    player->toggleLooping();  // outside: jumps to the start
    EXPECT_EQ(player->currentTime(), 2.0);

    // moveToLoopStart false: a playhead exactly at the end goes to the start, one inside stays (at most
    // 0.01 s before the end).
    player->clearLoopRange();
    player->seek(4.0);
    player->setLoopRange(PreviewLoopRange{2, 4}, true, false);
    EXPECT_EQ(player->currentTime(), 2.0);
    player->clearLoopRange();
    player->seek(3.995);
    player->setLoopRange(PreviewLoopRange{2, 4}, true, false);
    EXPECT_NEAR(player->currentTime(), 3.99, 1e-9);
    EXPECT_EQ(player->playbackStartAnchor(), std::nullopt);
}

TEST_F(AudioPreviewEngineTest, MeterBallistics) {
    // A burst at 0 dBFS: the peak shows at once, holds 0.08 s, then falls 120 dB/s.
    PlaybackLevelMeters shown = player->levelMeterBallistics({0, -3});
    EXPECT_EQ(shown.peakDbFS, 0.0);
    EXPECT_EQ(shown.rmsDbFS, -3.0);  // from the floor the RMS jumps
    clock.advance(milliseconds(50));
    EXPECT_EQ(player->levelMeterBallistics({-40, -40}).peakDbFS, 0.0);  // held
    clock.advance(milliseconds(40));
    EXPECT_NEAR(player->levelMeterBallistics({-40, -40}).peakDbFS, -4.8, 1e-9);  // hold over: 0.04 s of fall
    clock.advance(milliseconds(100));
    EXPECT_NEAR(player->levelMeterBallistics({-40, -40}).peakDbFS, -16.8, 1e-9);

    // RMS rises 24 dB/s: 12 dB takes 0.5 s.
    player->resetLevelMeters();
    player->levelMeterBallistics({-30, -30});
    double rms = -30;
    for (int i = 0; i < 10; ++i) {
        clock.advance(milliseconds(50));
        rms = player->levelMeterBallistics({-18, -18}).rmsDbFS;
    }
    EXPECT_NEAR(rms, -18.0, 1e-9);

    // Silence drives both bars to exactly -90 once they fall to -89.8.
    player->resetLevelMeters();
    player->levelMeterBallistics({-80, -85});
    PlaybackLevelMeters m;
    for (int i = 0; i < 20; ++i) {
        clock.advance(milliseconds(50));
        m = player->levelMeterBallistics({-90, -90});
    }
    EXPECT_EQ(m, PlaybackLevelMeters{});
}

TEST_F(AudioPreviewEngineTest, TheTickNoticesARenderThatStoppedOnItsOwn) {
    // A fully loaded window that reaches the end but starts after 0: the render stops with the playhead at
    // 0; with no handlers the next tick ends playback and resets the meters.
    loadWindow(rampBuffer(kRate, 2, 1000, 2000), 1.0, 3.0, 2.96);
    player->play();
    step();
    EXPECT_FALSE(player->playbackState().isPlaying());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});
    EXPECT_FALSE(player->isDisplayTimerRunning());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// The sound server restarts or drops the stream mid-song: the output stops by itself while the transport
// plays. The next tick notices it and opens the output again, and the song goes on from where it stopped.
TEST_F(AudioPreviewEngineTest, AnOutputLostWhilePlayingIsOpenedAgainAtTheNextTick) {
    int failures = 0;
    player->outputFailedHandler = [&] { ++failures; };
    loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0);
    player->play();
    step(2);
    ASSERT_EQ(device().startCount(), 1);
    const double before = player->playbackState().playbackSnapshot().position;
    EXPECT_NEAR(before, 0.1, 1e-9);

    device().loseOutput();
    EXPECT_EQ(device().pump(100), 0u);  // silence: nothing takes blocks any more
    scheduler.advance(milliseconds(50));
    EXPECT_EQ(device().startCount(), 2);
    EXPECT_TRUE(device().isRunning());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->isDisplayTimerRunning());
    step(2);
    EXPECT_NEAR(player->playbackState().playbackSnapshot().position, before + 0.1, 1e-9);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(player->lastStartError());
}

// An output that cannot be opened again (the server is gone for good), or that stops again right after it
// was opened anew: within a tick the player stops, keeps the reason and tells its owner once.
TEST_F(AudioPreviewEngineTest, AnOutputThatStaysLostStopsThePlayerAndSaysWhy) {
    const Error gone("Zantoro.AudioOutput", 2, "No audio output device is available.");
    struct Case {
        const char* name;
        std::function<void()> lose;
        int expectedStarts;
    };
    const Case cases[] = {
        {"cannot be opened again",
         [&] {
             device().loseOutput();
             device().setStartError(gone);
         },
         1},
        {"stops again right after it was opened",
         [&] {
             device().loseOutput();
             scheduler.advance(milliseconds(50));  // opened anew
             step();
             device().loseOutput();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = makePlayer();
        lines.clear();
        int failures = 0;
        player->outputFailedHandler = [&] { ++failures; };
        loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 3.0);
        player->play();
        step(2);
        c.lose();
        scheduler.advance(milliseconds(50));
        EXPECT_EQ(device().startCount(), c.expectedStarts);
        EXPECT_FALSE(player->isPlaying());
        EXPECT_FALSE(player->playbackState().isPlaying());
        EXPECT_FALSE(player->isDisplayTimerRunning());
        EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});
        EXPECT_EQ(failures, 1);
        ASSERT_TRUE(player->lastStartError());
        EXPECT_EQ(player->lastStartError()->description, gone.description);
        EXPECT_EQ(lines, std::vector<std::string>{"Zantoro playback failed: " + gone.description});
        // The playhead stays where the sound stopped; nothing more is told while it is stopped.
        EXPECT_NEAR(player->currentTime(), c.expectedStarts == 1 ? 0.1 : 0.15, 1e-9);
        scheduler.advance(milliseconds(500));
        EXPECT_EQ(failures, 1);

        // Play tries the output afresh.
        device().setStartError(std::nullopt);
        player->play();
        EXPECT_TRUE(player->isPlaying());
        EXPECT_TRUE(device().isRunning());
        EXPECT_FALSE(player->lastStartError());
    }
}

TEST_F(AudioPreviewEngineTest, TrackEndAsksTheViewModelToRestartFromZero) {
    std::vector<double> restarts;
    std::vector<double> preloads;
    player->playbackRestartRequestHandler = [&](double t) { restarts.push_back(t); };
    player->playbackWindowPreloadRequestHandler = [&](double t) { preloads.push_back(t); };
    loadWindow(rampBuffer(kRate, 2, 1000, 2000), 1.0, 3.0, 2.99);
    player->play();
    step();
    EXPECT_EQ(restarts, std::vector<double>{0.0});
    EXPECT_TRUE(preloads.empty());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isDisplayTimerRunning());
}

TEST_F(AudioPreviewEngineTest, ForwardWindowRequestsAreDeduplicated) {
    std::vector<double> requests;
    player->playbackWindowRequestHandler = [&](double t) { requests.push_back(t); };
    player->requestStreamingWindowsIfNeeded(50, 200, 40, 56);
    player->requestStreamingWindowsIfNeeded(50.05, 200, 40, 56);
    EXPECT_EQ(requests, std::vector<double>{50});
    player->requestStreamingWindowsIfNeeded(60, 200, 40, 199.97);
    player->requestStreamingWindowsIfNeeded(60, 200, 40, 80);  // 20 s ahead: nothing yet
    EXPECT_EQ(requests.size(), 1u);
    // A request that was never answered is asked again after a second.
    clock.advance(milliseconds(1000));
    player->requestStreamingWindowsIfNeeded(50.1, 200, 40, 56);
    EXPECT_EQ(requests, (std::vector<double>{50, 50.1}));
    // The time is recorded even without a handler.
    player->playbackWindowRequestHandler = nullptr;
    player->requestStreamingWindowsIfNeeded(100, 200, 90, 104);
    EXPECT_EQ(player->lastStreamingWindowRequestTime(), 100.0);
}

TEST_F(AudioPreviewEngineTest, AParkedPlayheadKeepsAskingForItsWindow) {
    std::vector<double> requests;
    player->playbackWindowRequestHandler = [&](double t) { requests.push_back(t); };
    loadWindow(rampBuffer(kRate, 2, 0, 2000), 0, 10.0, 1.9);
    player->play();
    step(4);  // asks for the next window at 1.95 s, then parks at 1.999 s
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NEAR(requests[0], 1.95, 1e-9);
    step(10);  // within 0.5 s of the last request: deduplicated
    EXPECT_EQ(requests.size(), 1u);
    step(12);  // the view model dropped it: asked again for the parked position
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NEAR(requests[1], 1.999, 1e-9);
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(AudioPreviewEngineTest, APlayheadBeforeTheWindowWaitsAndAsksForItsWindow) {
    std::vector<double> requests;
    player->playbackWindowRequestHandler = [&](double t) { requests.push_back(t); };
    loadWindow(rampBuffer(kRate, 2, 0, 3000), 0, 20.0, 1.0);
    player->play();
    player->playbackState().prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 10000, 3000),
                                        10.0, 20.0, 20.0, PlaybackProcessingMode::bypass(), 1.0f);
    step(2);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 1.0, 1e-9);
    ASSERT_FALSE(requests.empty());
    EXPECT_NEAR(requests.back(), 1.0, 1e-9);
}

TEST_F(AudioPreviewEngineTest, LoopStartOutsideTheWindowIsPrefetchedOnceThenRestarted) {
    std::vector<double> prefetches;
    std::vector<double> restarts;
    player->playbackWindowPrefetchRequestHandler = [&](double t) {
        prefetches.push_back(t);
        return AudioPreviewEngine::ReadUnderWay([] { return true; });  // a read that has not landed
    };
    player->playbackRestartRequestHandler = [&](double t) { restarts.push_back(t); };
    // A 200 s track, window 122...138 s, loop 120...128 s, playhead at 122 s.
    loadWindow(rampBuffer(kRate, 2, 122000, 16000), 122.0, 200.0, 122.0);
    player->setLoopRange(PreviewLoopRange{120, 128}, true, false);
    EXPECT_EQ(player->currentTime(), 122.0);
    player->play();
    step(20);
    EXPECT_EQ(prefetches, std::vector<double>{120});
    step(200);  // past 128 s: the render stops at the loop start, the tick asks for a restart there
    EXPECT_EQ(restarts, std::vector<double>{120});
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->playbackState().currentFrame(), 120000);
    EXPECT_FALSE(player->isDisplayTimerRunning());
}

// However close before the window the loop starts, the render has no audio there: it stops at the start,
// and the tick asks for it instead of letting the transport end in silence. A start on the window's first
// frame wraps inside it.
TEST_F(AudioPreviewEngineTest, ALoopStartAHairBeforeTheWindowIsAskedForAtTheWrap) {
    struct Case {
        double loopStart;
        bool restarts;
    };
    for (const Case c : {Case{120.0, true}, Case{121.99, true}, Case{121.999, true}, Case{122.0, false}}) {
        SCOPED_TRACE(c.loopStart);
        player = makePlayer();
        std::vector<double> restarts;
        player->playbackRestartRequestHandler = [&](double t) { restarts.push_back(t); };
        // A 200 s track, window 122...138 s, the playhead at 126 s in the loop that ends at 128 s.
        loadWindow(rampBuffer(kRate, 2, 122000, 16000), 122.0, 200.0, 126.0);
        player->setLoopRange(PreviewLoopRange{c.loopStart, 128}, true, false);
        player->play();
        step(60);  // 3 s: past the loop's end
        if (c.restarts) {
            ASSERT_EQ(restarts.size(), 1u);
            EXPECT_NEAR(restarts[0], c.loopStart, 1e-9);
            EXPECT_EQ(player->playbackState().currentFrame(), frameAtTime(c.loopStart, kRate));
        } else {
            EXPECT_TRUE(restarts.empty());
            EXPECT_TRUE(player->isPlaying());
        }
    }
}

TEST_F(AudioPreviewEngineTest, SlotsKeepTheirLiveDspWhileThePlayheadStaysInside) {
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    o.loudness += 2;
    const auto mode = PlaybackProcessingMode::live(o, baseline, 0.1, -1.0, -14.0);
    PCMPlaybackState& state = player->playbackState();
    const auto first = rampBuffer(kRate, 2, 40000, 16000);
    loadWindow(first, 40.0, 200.0, 50.0, mode);
    const auto dsp = state.liveDSP();
    ASSERT_TRUE(dsp);
    const uint64_t generation = state.renderStateGeneration();
    state.prepareSlot(PreviewPlaybackSlot::original, first, 40.0, 200.0, 200.0, mode, 1.0f);
    EXPECT_EQ(state.renderStateGeneration(), generation);  // identical: nothing changes

    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 48000, 16000), 48.0, 200.0, 200.0,
                      mode, 1.0f);
    EXPECT_EQ(state.liveDSP(), dsp);  // playhead (50 s) inside the next window: same DSP, no reset
    EXPECT_EQ(state.renderStateGeneration(), generation + 1);
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 60000, 16000), 60.0, 200.0, 200.0,
                      mode, 1.0f);
    EXPECT_NE(state.liveDSP(), dsp);  // outside: a new DSP
    const auto second = state.liveDSP();
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 60000, 16000), 60.0, 200.0, 200.0,
                      PlaybackProcessingMode::live(baseline, baseline, 0.1, -1.0, -14.0), 1.0f);
    EXPECT_NE(state.liveDSP(), second);  // another mode: a new DSP
}

TEST_F(AudioPreviewEngineTest, FlippingBetweenOriginalAndMasterKeepsThePosition) {
    PCMPlaybackState& state = player->playbackState();
    loadWindow(rampBuffer(kRate, 2, 30000, 20000), 30.0, 200.0, 42.0);
    state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kRate, 2, 40000, 20000), 40.0, 200.0, 150.0,
                      PlaybackProcessingMode::bypass(), 0.8f);
    player->play();
    step();
    const double at = player->currentTime();
    ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, at));
    EXPECT_DOUBLE_EQ(player->currentTime(), at);
    EXPECT_EQ(player->duration(), 200.0);
    EXPECT_EQ(player->readyDuration(), 200.0);
    EXPECT_EQ(state.playbackGain(), 0.8f);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->lastStreamingWindowRequestTime(), std::nullopt);
    // A time before the master's window is clamped into it.
    ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::mastered, false, 35.0));
    EXPECT_DOUBLE_EQ(player->currentTime(), 40.0);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->activatePreparedSlot(static_cast<PreviewPlaybackSlot>(1), true, 0) == false);
    player->stop();
    player->prepareFormat(*rampBuffer(kRate, 2, 0, 10));
    EXPECT_FALSE(player->activatePreparedSlot(PreviewPlaybackSlot::mastered, true, 0));
}

// The sound leaves the speakers the output's latency after the render: the playhead and the meters follow
// the sound, and a switch to the master goes on from the render's position without moving the picture.
TEST_F(AudioPreviewEngineTest, ThePictureFollowsTheSoundThroughTheOutputLatency) {
    deviceOptions.outputLatency = 0.1;
    player = makePlayer();
    PCMPlaybackState& state = player->playbackState();
    loadWindow(rampBuffer(kRate, 2, 0, 20000), 0, 20.0, 1.0);
    state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kRate, 2, 0, 20000), 0, 20.0, 20.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    player->play();
    step();  // 1.05 s rendered, nothing heard yet
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);
    EXPECT_EQ(player->levelMeters(), PlaybackLevelMeters{});
    step(2);  // 1.15 s rendered
    EXPECT_NEAR(player->currentTime(), 1.05, 1e-9);
    EXPECT_GT(player->levelMeters().peakDbFS, -90.0);

    const double rendered = state.playbackSnapshot().position;
    ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, rendered));
    EXPECT_NEAR(player->currentTime(), 1.05, 1e-9);  // no jump ahead by the latency
    EXPECT_EQ(state.currentFrame(), 1150);           // the master goes on where the render was
    step();
    EXPECT_NEAR(player->currentTime(), 1.1, 1e-9);

    player->seek(5.0);  // the owner's move shows at once
    EXPECT_EQ(player->currentTime(), 5.0);
    step();
    EXPECT_EQ(player->currentTime(), 5.0);
    step();
    EXPECT_NEAR(player->currentTime(), 5.0, 1e-9);
    step();
    EXPECT_NEAR(player->currentTime(), 5.05, 1e-9);
}

TEST_F(AudioPreviewEngineTest, LiveModeChanges) {
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    PCMPlaybackState& state = player->playbackState();
    loadWindow(rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    EXPECT_FALSE(state.liveDSP());
    const auto live = PlaybackProcessingMode::live(baseline, baseline, 0.1, -1.0, -14.0);
    state.updateLiveMastering(live);
    const auto dsp = state.liveDSP();
    ASSERT_TRUE(dsp);
    EXPECT_EQ(state.preparedSlot(PreviewPlaybackSlot::original)->liveDSP, dsp);
    state.updateLiveMastering(live);  // the same value: nothing
    EXPECT_EQ(state.liveDSP(), dsp);
    EXPECT_EQ(dsp->processor.parameterSmoothingFramesRemaining(), 0);

    MasteringOptions brighter = baseline;
    brighter.toneTilt = 2;
    state.updateLiveMastering(PlaybackProcessingMode::live(brighter, baseline, 0.1, -1.0, -14.0));
    EXPECT_EQ(state.liveDSP(), dsp);  // same object, new targets, a 0.12 s glide
    // The targets wait for the audio thread, which alone runs the DSP: they apply before its next block.
    EXPECT_EQ(dsp->processor.parameterSmoothingFramesRemaining(), 0);
    state.setPlaying(true);
    OutputBufferList noOutput;
    state.render(0, noOutput);
    EXPECT_EQ(dsp->processor.parameterSmoothingFramesRemaining(), 120);
    EXPECT_FLOAT_EQ(dsp->processor.targetSettings().toneHighShelfGainDb, 0.96f);

    state.updateLiveMastering(PlaybackProcessingMode::bypass());
    EXPECT_FALSE(state.liveDSP());
    EXPECT_FALSE(state.preparedSlot(PreviewPlaybackSlot::original)->liveDSP);
}

TEST_F(AudioPreviewEngineTest, ThroughARunningDeviceTheTrackPlaysFrameByFrameAndWraps) {
    deviceOptions.mode = NullAudioOutputDevice::Mode::threaded;
    deviceOptions.blockSize = 100;
    deviceOptions.capturesOutput = true;
    player = makePlayer();
    const uint32_t length = 3000;
    loadWindow(rampBuffer(kRate, 2, 0, length), 0, 3.0, 0.0);
    ASSERT_TRUE(device().isRunning());  // started by the slot switch, rendering silence until play
    // Some silent blocks first (the thread may not have been scheduled yet), then 100 blocks of play.
    ASSERT_TRUE(test::waitUntil([&] { return device().renderCallCount() >= 1; }));
    player->play();
    const uint64_t atPlay = device().renderCallCount();
    ASSERT_TRUE(test::waitUntil([&] { return device().renderCallCount() >= atPlay + 100; }));
    player->pause(false);
    device().stop();
    const auto captured = device().captured();
    ASSERT_EQ(captured.size(), 2u);
    // Leading silence, then frames 0, 1, 2, ... wrapping at the track's end, then silence after the pause.
    size_t i = 0;
    while (i < captured[0].size() && captured[0][i] == 0.0f) ++i;
    ASSERT_GT(i, 0u);
    int64_t expected = 1;  // frame 0 is silent by value; the first non-zero sample is frame 1
    size_t played = 0;
    for (; i < captured[0].size(); ++i, ++played) {
        const float v = captured[0][i];
        if (v == 0.0f && expected % length != 0) break;
        ASSERT_EQ(rampFrame(v), expected % length) << "sample " << i;
        ASSERT_EQ(captured[1][i], -v);
        ++expected;
    }
    EXPECT_GT(played, 2u * length);  // wrapped at least twice without a gap
    for (; i < captured[0].size(); ++i) ASSERT_EQ(captured[0][i], 0.0f);
}

}  // namespace
}  // namespace zantoro
