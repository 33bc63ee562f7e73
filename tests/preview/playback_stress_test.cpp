// Owner-thread operations against a continuously rendering audio thread. Run it in a ThreadSanitizer
// build to check the locking; in every build it checks for crashes, deadlocks, broken invariants and
// allocations on the audio thread.
#include <atomic>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "preview/support/allocation_counter.h"
#include "preview/support/player_fixture.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

// The test thread, as owner, fires a seeded random mix of player and playback state calls while
// the null device renders on a thread of its own. The device options are set, the player built,
// both slots filled and sound awaited before the mix begins. After each operation the position and
// the loop are checked; after the final stop the allocation, free and retired counts must be zero
// and the sample windows released.
class PlaybackStressTest : public test::PlayerFixture {};

TEST_F(PlaybackStressTest, OwnerOperationsAgainstARunningAudioThread) {
    deviceOptions.mode = NullAudioOutputDevice::Mode::threaded;
    deviceOptions.blockSize = 256;
    // Static, so the hook below needs no capture. It outlives the test and is therefore zeroed
    // again for a repeated run in the same process.
    static std::atomic<int> audioThreads{0};
    audioThreads = 0;
    deviceOptions.onRenderThreadStart = [] {
        test::setCountingOnThisThread(true);
        audioThreads.fetch_add(1);
    };
    // The thread's own teardown after its last render is not the render's business.
    deviceOptions.onRenderThreadEnd = [] { test::setCountingOnThisThread(false); };
    // The player is built only after the device options are complete, so that its device gets the
    // threaded mode and both hooks.
    player = makePlayer();
    const test::AllocationCounter audioAllocations;
    const test::FreeCounter audioFrees;

    const double rate = 48000;
    const double track = 20.0;
    std::vector<std::shared_ptr<const PcmBuffer>> windows;
    for (int i = 0; i < 4; ++i) {
        const size_t frames = 4 * 48000;
        windows.push_back(test::channelsBuffer(
            rate, {test::noise(frames, 0.9f, 50 + i), test::noise(frames, 0.9f, 60 + i)}));
    }
    std::vector<std::weak_ptr<const PcmBuffer>> watched(windows.begin(), windows.end());

    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    // Derives the settings from the operation number by different moduli, so that consecutive
    // variants differ. Variant 7 adds 2 to the loudness and gives a tilt of 1, a depth of 60 and
    // the soft plate.
    auto liveMode = [&](int variant) {
        MasteringOptions o = baseline;
        o.loudness += variant % 5;
        o.toneTilt = variant % 3;
        o.ambienceDepth = 20.0 * (variant % 4);
        o.ambienceStyle =
            variant % 2 ? MasteringAmbienceStyle::softPlate : MasteringAmbienceStyle::naturalRoom;
        return PlaybackProcessingMode::live(o, baseline, 0.1, -1.0, -14.0);
    };

    std::mt19937 rng(77);
    std::uniform_int_distribution<int> pick(0, 15);
    // Reaches a second past both ends of the track, so seeks and activations also get negative and
    // too late times. Loop ends are two separate draws, so a range can be reversed too.
    std::uniform_real_distribution<double> anywhere(-1.0, track + 1.0);
    PCMPlaybackState& state = player->playbackState();
    player->prepareFormat(*windows[0]);
    state.prepareSlot(PreviewPlaybackSlot::original, windows[0], 0, track, track, liveMode(1), 1.0f);
    state.prepareSlot(PreviewPlaybackSlot::mastered, windows[1], 0, track, track,
                      PlaybackProcessingMode::bypass(), 0.7f);
    ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::original, true, 1.0));
    ASSERT_TRUE(device().isRunning());
    // The audio thread runs when the system schedules it: wait (with a bound) until it has rendered sound
    // instead of hoping it ran during the loop.
    bool heardSomething = test::waitUntil([&] { return state.consumeLevelMeters().peakDbFS > -90.0; });
    ASSERT_TRUE(heardSomething);

    for (int op = 0; op < 10000; ++op) {
        // Operations 499, 999 and so on wait for one more render. A stopped device is skipped, as
        // its count would not move and the wait would run into its bound.
        if (op % 500 == 499 && device().isRunning()) {
            // Renders interleave with the operations all through the loop, on a loaded machine too.
            NullAudioOutputDevice& running = device();
            const uint64_t before = running.renderCallCount();
            ASSERT_TRUE(test::waitUntil([&] { return running.renderCallCount() > before; }));
        }
        // The moduli 4 and 5 share no factor, so 20 operations in a row pair every buffer with
        // every start. The last start, 16 s, ends its 4 s window exactly at the track's end of 20
        // s.
        const int window = op % 4;
        const double start = 4.0 * (op % 5);
        switch (pick(rng)) {
            case 0:
                player->seek(anywhere(rng));
                break;
            case 1:
                player->setLoopRange(PreviewLoopRange{anywhere(rng), anywhere(rng)}, op % 3 != 0,
                                     op % 2 == 0);
                break;
            case 2:
                player->toggleLooping();
                break;
            case 3:
                player->activatePreparedSlot(
                    op % 2 ? PreviewPlaybackSlot::original : PreviewPlaybackSlot::mastered, std::nullopt,
                    anywhere(rng));
                break;
            case 4:
                state.prepareSlot(op % 2 ? PreviewPlaybackSlot::original : PreviewPlaybackSlot::mastered,
                                  windows[window], start, track, track,
                                  op % 3 ? liveMode(op) : PlaybackProcessingMode::bypass(),
                                  0.5f + 0.1f * (op % 5));
                break;
            case 5:
                state.updateLiveMastering(op % 4 ? liveMode(op) : PlaybackProcessingMode::bypass());
                break;
            case 6:
                state.setPlaybackGain(static_cast<float>(op % 11) / 10.0f);
                break;
            case 7:
                state.setTransientMute(op % 2 == 0);
                break;
            case 8:
                player->play();
                break;
            case 9:
                player->pause(op % 2 == 0);
                break;
            case 10:
                scheduler.advance(std::chrono::milliseconds(50));
                break;
            case 11:
                // The position is drawn without regard to the window: one starting at 8 s holds 8
                // to 12 s, yet may be asked to play from 19 s.
                state.installWindow(windows[window], start, track, track,
                                    op % 2 ? liveMode(op) : PlaybackProcessingMode::bypass(), 1.0f,
                                    anywhere(rng), op % 3 != 0);
                break;
            case 12:
                // A full stop comes on at most one operation in fifty. Format and slot are
                // prepared anew before the activation, and start + 1.0 lies inside the 4 s window.
                if (op % 50 == 0) {
                    player->stop();
                    player->prepareFormat(*windows[0]);
                    state.prepareSlot(PreviewPlaybackSlot::original, windows[window], start, track, track,
                                      liveMode(op), 1.0f);
                    player->activatePreparedSlot(PreviewPlaybackSlot::original, true, start + 1.0);
                }
                break;
            case 13:
                player->clearLoopRange();
                break;
            case 14:
                heardSomething |= state.consumeLevelMeters().peakDbFS > -90.0;
                (void)state.clipperShaveReadout();
                (void)state.limiterGainReductionReadout();
                break;
            default:
                player->displayTimerTick();
                break;
        }
        // Invariants the owner can always rely on.
        const PlaybackPositionSnapshot s = state.playbackSnapshot();
        ASSERT_TRUE(std::isfinite(s.position));
        ASSERT_GE(s.position, 0.0);
        ASSERT_LE(s.position, std::max(s.duration, s.loadedEnd));
        // Having no loop is fine, but a reversed or empty one must not get through, whatever ends
        // were drawn for it.
        if (const auto loop = state.loopFrames()) {
            ASSERT_LT(loop->start, loop->end);
        }
    }
    // Shows that the start hook ran and switched counting on; without that the zero counts below
    // would prove nothing.
    EXPECT_GT(audioThreads.load(), 0);
    EXPECT_TRUE(heardSomething);
    player->stop();
    EXPECT_EQ(audioFrees.count(), 0u);
    EXPECT_EQ(audioAllocations.count(), 0u);
    EXPECT_EQ(state.retiredCount(), 0u);
    // Drops the test's own references first. The player is still alive here, so expiry proves that
    // neither it nor its state keeps a window.
    windows.clear();
    for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

}  // namespace
}  // namespace zantoro
