#include "preview/pcm_playback_state.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "preview/denormal_guard.h"
#include "preview/support/allocation_counter.h"
#include "preview/support/playback_fixtures.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

using test::Output;
using test::rampBuffer;
using test::rampFrame;
using test::rampValue;
using test::renderFrames;

constexpr double kRate = 1000.0;  // small frame numbers: 1 s = 1000 frames

PlaybackProcessingMode liveNeutral() {
    const MasteringOptions o = MasteringOptions::defaultOptions();
    return PlaybackProcessingMode::live(o, o, 0.1, -1.0, -14.0);
}

// Installs a window through the original slot and makes it live.
void load(PCMPlaybackState& state, std::shared_ptr<const PcmBuffer> buffer, double start,
          std::optional<double> timeline, double at, bool play = true,
          const PlaybackProcessingMode& mode = PlaybackProcessingMode::bypass()) {
    state.prepareSlot(PreviewPlaybackSlot::original, std::move(buffer), start, timeline, timeline, mode,
                      1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, play, at));
}

TEST(PCMPlaybackStateRender, SilentWhenStoppedMutedOrEmptyAndMetersReset) {
    PCMPlaybackState state;
    Output out(2, 64);
    state.render(64, out.list);
    for (float v : out.channels[0]) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(state.consumeLevelMeters(), PlaybackLevelMeters{});

    load(state, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    state.setTransientMute(true);
    Output muted(2, 64);
    state.render(64, muted.list);
    for (float v : muted.channels[1]) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(state.currentFrame(), 1000);  // the playhead stays
    state.setTransientMute(false);
    state.setPlaying(false);
    Output stopped(2, 64);
    state.render(64, stopped.list);
    EXPECT_EQ(stopped.channels[0][5], 0.0f);
}

TEST(PCMPlaybackStateRender, PlaysExactFramesAndWrapsAFullyLoadedTrack) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 3000), 0, 3.0, 2.99);
    const auto out = renderFrames(state, 40, 32);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(out[0][i], rampValue(2990 + i, 0));
        EXPECT_EQ(out[1][i], rampValue(2990 + i, 1));
    }
    for (size_t i = 10; i < 40; ++i) EXPECT_EQ(out[0][i], rampValue(i - 10, 0)) << i;
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(state.currentFrame(), 30);
}

TEST(PCMPlaybackStateRender, ABlockCrossingTheLoopEndContinuesAtTheLoopStartAndTheDspPlaysThrough) {
    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 5.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    state.activatePreparedSlot(PreviewPlaybackSlot::original, PreviewLoopRange{1.0, 2.0}, true, 1.99);
    const auto out = renderFrames(state, 32, 32);
    EXPECT_EQ(rampFrame(out[0][9]), 1999);
    EXPECT_EQ(rampFrame(out[0][10]), 1000);
    EXPECT_EQ(rampFrame(out[0][31]), 1021);

    // Live: the neutral chain plays the source at the playhead. Its look-ahead (B - 1 = 2 frames at 1 kHz)
    // is fed ahead of the playhead, through the loop's end into its start, and the DSP goes on at the wrap:
    // the loop's last frame and then its first, with no silence and nothing from outside the loop.
    PCMPlaybackState live;
    live.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 5.0, liveNeutral(),
                     1.0f);
    live.activatePreparedSlot(PreviewPlaybackSlot::original, PreviewLoopRange{1.0, 2.0}, true, 1.95);
    ASSERT_EQ(live.liveDSP()->processor.limiterBufferFrameCount(), 3);
    const auto processed = renderFrames(live, 64, 64);
    EXPECT_NEAR(processed[0][0], rampValue(1950, 0), 1e-9);
    EXPECT_NEAR(processed[0][48], rampValue(1998, 0), 1e-9);
    EXPECT_NEAR(processed[0][49], rampValue(1999, 0), 1e-9);
    EXPECT_NEAR(processed[0][50], rampValue(1000, 0), 1e-9);
    EXPECT_NEAR(processed[0][63], rampValue(1013, 0), 1e-9);
    EXPECT_EQ(live.currentFrame(), 1014);
}

TEST(PCMPlaybackStateRender, LoopStartOutsideTheWindowStopsWithThePlayheadAtTheLoopStart) {
    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 2000, 3000), 2.0, 10.0, 10.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    state.activatePreparedSlot(PreviewPlaybackSlot::original, PreviewLoopRange{4.9, 6.0}, true, 4.98);
    const auto out = renderFrames(state, 64, 64);
    EXPECT_EQ(rampFrame(out[0][19]), 4999);
    for (size_t i = 20; i < 64; ++i) EXPECT_EQ(out[0][i], 0.0f);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.currentFrame(), 4900);
}

TEST(PCMPlaybackStateRender, TailWindowStartingAfterZeroStopsAtItsEndWithThePlayheadAtZero) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 3000, 2000), 3.0, 5.0, 4.99);
    const auto out = renderFrames(state, 32, 32);
    EXPECT_EQ(rampFrame(out[0][9]), 4999);
    EXPECT_EQ(out[0][10], 0.0f);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(state.currentFrame(), 0);
}

TEST(PCMPlaybackStateRender, WindowEndBeforeTheTrackEndParksInSilenceInsteadOfRepeatingTheLastFrame) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 2000), 0, 10.0, 1.99);
    auto out = renderFrames(state, 32, 32);
    EXPECT_EQ(rampFrame(out[0][9]), 1999);
    EXPECT_EQ(out[0][10], 0.0f);
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(state.currentFrame(), 1999);
    // Later blocks while the next window is late: silence, not the last frame once per block.
    out = renderFrames(state, 5 * 32, 32);
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(state.currentFrame(), 1999);
    EXPECT_TRUE(state.isParked());
    EXPECT_EQ(state.consumeLevelMeters(), PlaybackLevelMeters{});

    // The next window arrives (refresh of the active slot): playback goes on from the parked frame.
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 1500, 3000), 1.5, 10.0, 10.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    EXPECT_FALSE(state.isParked());
    out = renderFrames(state, 4, 4);
    EXPECT_EQ(rampFrame(out[0][0]), 1999);
    EXPECT_EQ(rampFrame(out[0][1]), 2000);
}

TEST(PCMPlaybackStateRender, WindowStartingAfterThePlayheadWaitsThereInSilence) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 3000), 0, 20.0, 1.0);
    // A window that starts after the playhead is installed in place (the playhead does not move).
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 5000, 3000), 5.0, 20.0, 20.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    const auto out = renderFrames(state, 64, 32);
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(state.currentFrame(), 1000);  // not jumped to the window, not restarted from 0
    EXPECT_EQ(state.playbackSnapshot().position, 1.0);
}

TEST(PCMPlaybackStateRender, AChangeMadeDuringARenderWinsOverItsWriteBack) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    struct Hook {
        PCMPlaybackState* state;
        bool fired = false;
        static void run(void* context) {
            auto* self = static_cast<Hook*>(context);
            if (self->fired) return;
            self->fired = true;
            self->state->seek(3.0);
        }
    } hook{&state};
    state.setBeforeWriteBackHookForTesting(&Hook::run, &hook);
    const uint64_t before = state.renderStateGeneration();
    renderFrames(state, 64, 64);
    EXPECT_TRUE(hook.fired);
    EXPECT_EQ(state.currentFrame(), 3000);  // the seek, not the render's 1064
    EXPECT_EQ(state.renderStateGeneration(), before + 1);
    state.setBeforeWriteBackHookForTesting(nullptr, nullptr);
    renderFrames(state, 10, 10);
    EXPECT_EQ(state.currentFrame(), 3010);
}

TEST(PCMPlaybackStateRender, MonoInputFeedsBothOutputs) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 1, 0, 2000), 0, 2.0, 0.5);
    auto out = renderFrames(state, 16, 16);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(out[0][i], rampValue(500 + i, 0));
        EXPECT_EQ(out[1][i], out[0][i]);
    }
    PCMPlaybackState live;
    load(live, rampBuffer(kRate, 1, 0, 2000), 0, 2.0, 0.5, true, liveNeutral());
    out = renderFrames(live, 16, 16);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(out[0][i], rampValue(500 + i, 0), 1e-9);
        EXPECT_EQ(out[1][i], out[0][i]);
    }
}

TEST(PCMPlaybackStateRender, PlaybackGain) {
    struct Case {
        float gain;
        float stored;
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{0.5f, 0.5f}, Case{0.0f, 0.0f}, Case{1.3f, 1.0f},
                          Case{-0.2f, 0.0f}, Case{std::nanf(""), 1.0f}}) {
        PCMPlaybackState state;
        load(state, rampBuffer(kRate, 2, 0, 2000), 0, 2.0, 0.5);
        state.setPlaybackGain(c.gain);
        EXPECT_EQ(state.playbackGain(), c.stored);
        const auto out = renderFrames(state, 8, 8);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[1][i], rampValue(500 + i, 1) * c.stored) << c.gain;
    }
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 2000), 0, 2.0, 0.5);
    state.setPlaybackGain(0.5f);
    const uint64_t generation = state.renderStateGeneration();
    state.setPlaybackGain(0.5f + 1e-7f);  // below the 1e-6 step: ignored
    EXPECT_EQ(state.playbackGain(), 0.5f);
    EXPECT_EQ(state.renderStateGeneration(), generation);  // gain never bumps the generation
    EXPECT_EQ(state.preparedSlot(PreviewPlaybackSlot::original)->playbackGain, 0.5f);
}

TEST(PCMPlaybackStateRender, ZeroFramesKeepThePlayheadAndResetTheMeters) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 2000), 0, 2.0, 0.5);
    renderFrames(state, 100, 100);
    Output none(2, 0);
    state.render(0, none.list);
    EXPECT_EQ(state.currentFrame(), 600);
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(state.consumeLevelMeters(), PlaybackLevelMeters{});
}

TEST(PCMPlaybackStateRender, NonFiniteAndOverRangeSourceSamplesNeverReachTheDevice) {
    PCMPlaybackState state;
    std::vector<std::vector<float>> data{
        {0.5f, std::nanf(""), INFINITY, -INFINITY, 3.0f, -2.0f, 0.25f, 1e30f}};
    load(state, test::channelsBuffer(kRate, data), 0, std::nullopt, 0);
    for (float gain : {1.0f, 0.5f}) {
        state.setPlaybackGain(gain);
        state.seek(0);
        const auto out = renderFrames(state, 8, 8);
        const float expected[] = {0.5f * gain,  0,   0, 0, gain == 1.0f ? 1.0f : 1.0f, -1.0f,
                                  0.25f * gain, 1.0f};
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[0][i], expected[i]) << i << " gain " << gain;
            EXPECT_EQ(out[1][i], out[0][i]);
        }
    }
}

TEST(PCMPlaybackStateRender, OutputBuffersWithoutDataOrWithShortStorageAreRespected) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    std::vector<float> shortStorage(10, 9.0f);
    std::vector<float> full(64, 9.0f);
    OutputBuffer buffers[3] = {{nullptr, 1, 256}, {shortStorage.data(), 1, 10 * 4}, {full.data(), 1, 64 * 4}};
    OutputBufferList list{3, buffers};
    state.render(64, list);  // AddressSanitizer catches any write past the short buffer
    EXPECT_EQ(rampFrame(shortStorage[9]), 1009);
    EXPECT_EQ(full[63], rampValue(1063, 1));  // third output: input channel min(2, 1) = 1
    for (uint32_t channels : {1u, 3u}) {
        const auto out = renderFrames(state, 16, 16, channels);
        EXPECT_EQ(out.size(), channels);
    }
}

TEST(PCMPlaybackStateRender, MetersMeasureOnlyTheFramesWritten) {
    PCMPlaybackState state;
    std::vector<std::vector<float>> data{std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f)};
    load(state, test::channelsBuffer(kRate, data), 4.0, 5.0, 4.9);
    renderFrames(state, 512, 512);  // 100 frames of 0.5, then the tail window ends: silence
    const PlaybackLevelMeters m = state.consumeLevelMeters();
    EXPECT_NEAR(m.peakDbFS, 20 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(m.rmsDbFS, 20 * std::log10(0.5), 1e-4);
    EXPECT_EQ(state.consumeLevelMeters(), m);  // nothing measured since: the last pair again
}

TEST(PCMPlaybackStateRender, LiveOutputIsTheSameWhateverTheBlockSizeAndEqualsTheOfflineRender) {
    const DenormalGuard ftz;
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    o.loudness += 5;
    o.toneTilt = 3;
    o.ambienceDepth = 60;
    o.masteringStrength = 2;
    const auto mode = PlaybackProcessingMode::live(o, baseline, 0.1, -1.0, -12.0);
    const size_t frames = 20000;
    std::vector<std::vector<float>> data{test::noise(frames, 0.8f, 31), test::noise(frames, 0.8f, 32)};
    const auto buffer = test::channelsBuffer(48000, data);

    std::vector<std::vector<float>> reference;
    for (uint32_t block : {1u, 64u, 333u, 512u, 4096u}) {
        PCMPlaybackState state;
        load(state, buffer, 0, std::nullopt, 0, true, mode);
        const auto out = renderFrames(state, frames - 1, block);
        if (reference.empty()) {
            reference = out;
            continue;
        }
        EXPECT_EQ(std::memcmp(out[0].data(), reference[0].data(), out[0].size() * 4), 0) << block;
        EXPECT_EQ(std::memcmp(out[1].data(), reference[1].data(), out[1].size() * 4), 0) << block;
    }
    // The offline render lags by the look-ahead (D frames); the player, which feeds the DSP that far ahead
    // of the playhead, plays the same frames at the playhead's own place.
    OpenMasteringPreviewDSP offline(o, baseline, mode.analysis(), 2, 48000);
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    const float* in[2] = {data[0].data(), data[1].data()};
    float* dst[2] = {out[0].data(), out[1].data()};
    offline.processBuffer(in, dst, static_cast<int64_t>(frames));
    const size_t D = static_cast<size_t>(offline.latencyFrames());
    ASSERT_EQ(D, 143u);
    EXPECT_EQ(std::memcmp(out[0].data() + D, reference[0].data(), (frames - D) * 4), 0);
    EXPECT_EQ(std::memcmp(out[1].data() + D, reference[1].data(), (frames - D) * 4), 0);
}

TEST(PCMPlaybackStateRender, RenderingAllocatesNothing) {
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    o.loudness += 6;
    o.ambienceDepth = 70;
    for (bool live : {false, true}) {
        PCMPlaybackState state;
        const auto mode = live ? PlaybackProcessingMode::live(o, baseline, 0.1, -1.0, -12.0)
                               : PlaybackProcessingMode::bypass();
        load(state, test::channelsBuffer(48000, {test::noise(96000, 0.9f, 40), test::noise(96000, 0.9f, 41)}),
             0, 4.0, 0, true, mode);
        state.setLoopRange(PreviewLoopRange{0.5, 1.0});
        Output out(2, 512);
        Output mono(1, 512);
        test::AllocationCounter counter;
        test::FreeCounter frees;
        {
            test::CountAllocationsOnThisThread scope;
            for (int i = 0; i < 200; ++i) state.render(512, (i % 7 == 3 ? mono : out).list);
        }
        EXPECT_EQ(counter.count(), 0u) << "live " << live;
        EXPECT_EQ(frees.count(), 0u) << "live " << live;
        if (!live) continue;
        // An ambience style change reaches the DSP during the render: still nothing allocated there.
        MasteringOptions plate = o;
        plate.ambienceStyle = MasteringAmbienceStyle::softPlate;
        state.updateLiveMastering(PlaybackProcessingMode::live(plate, baseline, 0.1, -1.0, -12.0));
        {
            test::CountAllocationsOnThisThread scope;
            for (int i = 0; i < 50; ++i) state.render(512, out.list);
        }
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(frees.count(), 0u);
        EXPECT_EQ(state.liveDSP()->processor.ambience().style(), MasteringAmbienceStyle::softPlate);
    }
}

TEST(PCMPlaybackStateRender, InterleavedWindowsPlayLikePlanarOnes) {
    const DenormalGuard ftz;
    const size_t frames = 3000;
    const auto left = test::noise(frames, 0.6f, 70);
    const auto right = test::noise(frames, 0.6f, 71);
    std::vector<float> interleaved;
    for (size_t i = 0; i < frames; ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    const auto planar = test::channelsBuffer(48000, {left, right});
    const auto mixed = std::make_shared<const PcmBuffer>(*PcmBuffer::fromInterleaved(48000, 2, interleaved));
    for (const auto& mode : {PlaybackProcessingMode::bypass(), liveNeutral()}) {
        PCMPlaybackState a;
        PCMPlaybackState b;
        load(a, planar, 0, std::nullopt, 0.01, true, mode);
        load(b, mixed, 0, std::nullopt, 0.01, true, mode);
        const auto outA = renderFrames(a, 2000, 256);
        const auto outB = renderFrames(b, 2000, 256);
        EXPECT_EQ(outA, outB);
        EXPECT_NE(outA[0], outA[1]);
    }
}

TEST(PCMPlaybackStateRender, DirectlyInstalledWindowsKeepTheDspOnlyWhilePlaybackGoesOnInside) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 4000), 0, 20.0, 1.0, true, liveNeutral());
    const auto dsp = state.liveDSP();
    state.installWindow(rampBuffer(kRate, 2, 3000, 4000), 3.0, 20.0, 20.0, liveNeutral(), 1.0f, 3.5, true);
    EXPECT_EQ(state.liveDSP(), dsp);  // playing on inside the new window
    EXPECT_EQ(state.activePreparedSlot(), std::nullopt);
    EXPECT_EQ(state.currentFrame(), 3500);
    state.installWindow(rampBuffer(kRate, 2, 9000, 4000), 9.0, 20.0, 20.0, liveNeutral(), 1.0f, 2.0, true);
    EXPECT_NE(state.liveDSP(), dsp);        // the time lies outside the window
    EXPECT_EQ(state.currentFrame(), 9000);  // clamped into it
    state.installWindow(rampBuffer(kRate, 2, 9000, 4000), 9.0, 20.0, 20.0, PlaybackProcessingMode::bypass(),
                        1.0f, 10.0, false);
    EXPECT_FALSE(state.liveDSP());
    EXPECT_FALSE(state.isPlaying());
}

TEST(PCMPlaybackStateRender, ReplacedObjectsAreFreedOnlyAfterTheRendersThatSawThem) {
    PCMPlaybackState state;
    std::weak_ptr<const PcmBuffer> first;
    {
        auto buffer = rampBuffer(kRate, 2, 0, 2000);
        first = buffer;
        load(state, buffer, 0, 2.0, 0.5);
    }
    struct Hook {
        PCMPlaybackState* state;
        std::weak_ptr<const PcmBuffer>* first;
        bool aliveDuringRender = false;
        static void run(void* context) {
            auto* self = static_cast<Hook*>(context);
            // The owner replaces the window while this render still reads the old one.
            self->state->prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 0, 2000), 0, 2.0,
                                     2.0, PlaybackProcessingMode::bypass(), 1.0f);
            self->state->drainRetired();
            self->aliveDuringRender = !self->first->expired();
            self->state->setBeforeWriteBackHookForTesting(nullptr, nullptr);
        }
    } hook{&state, &first};
    state.setBeforeWriteBackHookForTesting(&Hook::run, &hook);
    renderFrames(state, 16, 16);
    EXPECT_TRUE(hook.aliveDuringRender);
    state.drainRetired();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(state.retiredCount(), 0u);
}

TEST(PCMPlaybackStateRender, ReplacedObjectsCanBeHandedToAnotherThreadToBeFreed) {
    PCMPlaybackState state;
    std::vector<std::shared_ptr<const void>> handedOver;
    state.setRetiredRelease([&](std::vector<std::shared_ptr<const void>> objects) {
        EXPECT_FALSE(objects.empty());  // called only when there is something to free
        for (auto& object : objects) handedOver.push_back(std::move(object));
    });
    std::weak_ptr<const PcmBuffer> first;
    {
        auto buffer = rampBuffer(kRate, 2, 0, 2000);
        first = buffer;
        load(state, buffer, 0, 2.0, 0.5);
    }
    load(state, rampBuffer(kRate, 2, 0, 2000), 0, 2.0, 0.5);
    renderFrames(state, 16, 16);  // a render after the replacement: the old window may go
    state.drainRetired();
    // Not freed on the owner's thread: the release holds it, and freeing it is the release's job.
    EXPECT_EQ(state.retiredCount(), 0u);
    EXPECT_FALSE(first.expired());
    EXPECT_FALSE(handedOver.empty());
    handedOver.clear();
    EXPECT_TRUE(first.expired());
}

// Renders `blocks` blocks of `frames` on a thread of its own, as the device does, while the test thread
// may hold the state's lock. The result holds every block's first channel, one after the other.
std::future<std::vector<float>> renderOnAnotherThread(PCMPlaybackState& state, int blocks, uint32_t frames) {
    return std::async(std::launch::async, [&state, blocks, frames] {
        std::vector<float> played;
        for (int i = 0; i < blocks; ++i) {
            Output out(2, frames);
            state.render(frames, out.list);
            played.insert(played.end(), out.channels[0].begin(), out.channels[0].end());
        }
        return played;
    });
}

// Whether the render finished while the lock was held; a render that waits for it would not (then the lock
// is let go so that the test can end).
bool finishedWhileLocked(std::future<std::vector<float>>& render, std::unique_lock<std::mutex>& held) {
    const bool finished = render.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.unlock();
    return finished;
}

// An owner preempted while it holds the lock (a seek, a slider move, the window thread reading meters)
// must not hold up the audio thread: the render plays on from its last snapshot, loses nothing of the
// playhead, and the levels of those blocks still reach the meters.
TEST(PCMPlaybackStateRender, ARenderNeverWaitsForTheOwnersLockAndPlaysOnWithoutLosingFrames) {
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    renderFrames(state, 64, 64);
    state.consumeLevelMeters();

    auto held = state.holdLockForTesting();
    auto render = renderOnAnotherThread(state, 4, 64);
    ASSERT_TRUE(finishedWhileLocked(render, held));
    const std::vector<float> played = render.get();
    ASSERT_EQ(played.size(), 256u);
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], rampValue(1064 + i, 0)) << i;
    EXPECT_GT(state.consumeLevelMeters().peakDbFS, -90.0);

    // The results wait for the lock; the next block writes them back and goes on from there.
    const auto after = renderFrames(state, 64, 64);
    EXPECT_EQ(after[0][0], rampValue(1320, 0));
    EXPECT_EQ(state.currentFrame(), 1384);
}

// A slot switch made right after the render had to play on without the lock lands with the next block,
// and the new buffer comes with its own DSP from its first frame: never the one without the other.
TEST(PCMPlaybackStateRender, ASwitchAfterABlockWithoutTheLockLandsWithTheNextBlockTogetherWithItsDsp) {
    const DenormalGuard ftz;
    PCMPlaybackState state;
    load(state, rampBuffer(kRate, 2, 0, 5000), 0, 5.0, 1.0);
    // The master plays through a live DSP that raises it, so a raw sample of it shows.
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions louder = baseline;
    louder.loudness += 6;
    const auto mode = PlaybackProcessingMode::live(louder, baseline, 0.1, -1.0, -14.0);
    const auto master = rampBuffer(kRate, 2, 0, 5000);
    state.prepareSlot(PreviewPlaybackSlot::mastered, master, 0, 5.0, 5.0, mode, 1.0f);
    renderFrames(state, 512, 512);

    auto held = state.holdLockForTesting();
    auto render = renderOnAnotherThread(state, 1, 512);
    ASSERT_TRUE(finishedWhileLocked(render, held));
    const std::vector<float> before = render.get();
    EXPECT_EQ(before.front(), rampValue(1512, 0));  // still the original, unprocessed

    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, true, 2.024));
    const auto switched = renderFrames(state, 512, 512);
    // The master's DSP from the first frame, never a raw frame of the master: what a fresh DSP plays for
    // the master from the playhead on, primed as the render primes it (the look-ahead's worth of frames
    // before the playhead, then the look-ahead, B - 1 = 2 frames at 1 kHz, from the playhead on).
    OpenMasteringPreviewDSP fresh(louder, baseline, mode.analysis(), 2, kRate);
    const float* in[2] = {master->channelData(0), master->channelData(1)};
    const int64_t lookAhead = fresh.latencyFrames();
    ASSERT_EQ(lookAhead, 2);
    for (int64_t i = 2024 - fresh.limiterBufferFrameCount(); i < 2024 + lookAhead; ++i)
        fresh.processFrame(in, i, 2);
    int raw = 0;
    for (size_t i = 0; i < 512; ++i) {
        fresh.processFrame(in, 2024 + lookAhead + static_cast<int64_t>(i), 2);
        ASSERT_EQ(switched[0][i], fresh.shapedFrame()[0]) << i;
        raw += switched[0][i] == rampValue(2024 + static_cast<int64_t>(i), 0);
    }
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(state.currentFrame(), 2536);
}

// Every way the live DSP starts afresh, at a real rate (a 144-frame look-ahead at 48 kHz) with a steady
// tone: no silence around the change, and what follows is the new audio from the playhead, at its own
// gain. The original plays at a quarter of the master's gain, so a switch shows.
enum class Restart {
    versionSwitch,
    sourceSwitchFromBypass,
    sourceSwitchToBypass,
    liveMasteringOn,
    seek,
    resumeAfterMute,
    loopWrap
};

struct RestartCase {
    const char* name;
    Restart restart;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaybackRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(PlaybackRestart, PlaysOnWithoutSilenceWithTheNewAudioFromThePlayhead) {
    const DenormalGuard ftz;
    const Restart restart = GetParam().restart;
    constexpr double rate = 48000;
    constexpr size_t frames = 48000;
    std::vector<std::vector<float>> tone(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * 441.3 * static_cast<double>(i) / rate + 0.7;
        tone[0][i] = static_cast<float>(0.3 * std::sin(phase));
        tone[1][i] = static_cast<float>(0.3 * std::cos(phase));
    }
    const auto buffer = test::channelsBuffer(rate, tone);
    LoopFrames loop{960, 28800};

    PCMPlaybackState state;
    const bool originalBypassed =
        restart == Restart::sourceSwitchFromBypass || restart == Restart::liveMasteringOn;
    const bool masterBypassed = restart == Restart::sourceSwitchToBypass;
    state.prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 1.0, 1.0,
                      originalBypassed ? PlaybackProcessingMode::bypass() : liveNeutral(), 0.25f);
    state.prepareSlot(PreviewPlaybackSlot::mastered, buffer, 0, 1.0, 1.0,
                      masterBypassed ? PlaybackProcessingMode::bypass() : liveNeutral(), 1.0f);
    std::optional<PreviewLoopRange> loopRange;
    if (restart == Restart::loopWrap) loopRange = PreviewLoopRange{loop.start / rate, loop.end / rate};
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, loopRange, true, 0.5));
    if (loopRange) loop = *state.loopFrames();  // as the seconds round to frames
    const int lookAhead = state.liveDSP() ? state.liveDSP()->processor.limiterBufferFrameCount() - 1 : 0;
    ASSERT_TRUE(originalBypassed || lookAhead == 143);
    // Then the loop end is 700 frames after the change.
    const auto before = renderFrames(state, 4096, 512);

    float gain = 0.25f;
    switch (restart) {
        case Restart::versionSwitch:
        case Restart::sourceSwitchFromBypass:
        case Restart::sourceSwitchToBypass: {
            const double at = static_cast<double>(state.currentFrame()) / rate;
            ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, true, at));
            gain = 1.0f;
            break;
        }
        case Restart::liveMasteringOn:
            state.updateLiveMastering(liveNeutral());
            break;
        case Restart::seek:
            state.seek(0.2);
            break;
        case Restart::resumeAfterMute:
            state.setTransientMute(true);
            renderFrames(state, 512, 512);
            state.setTransientMute(false);
            break;
        case Restart::loopWrap:
            break;
    }
    const int64_t playhead = state.currentFrame();
    const auto after = renderFrames(state, 4096, 512);

    // No run of exact zeros across the change (a tone at 0.3 has none of its own).
    std::vector<float> heard(before[0].end() - 1024, before[0].end());
    heard.insert(heard.end(), after[0].begin(), after[0].end());
    size_t run = 0;
    size_t longest = 0;
    for (float v : heard) {
        run = v == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 2u) << "frames of silence around the change";

    // What follows is the source from the playhead on, at the new gain; in a loop the source is the loop
    // played over and over.
    auto source = [&](int64_t frame) {
        if (restart == Restart::loopWrap) {
            while (frame >= loop.end) frame -= loop.end - loop.start;
        }
        return frame;
    };
    double worst = 0;
    for (size_t i = 0; i < after[0].size(); ++i) {
        const int64_t frame = source(playhead + static_cast<int64_t>(i));
        for (int c = 0; c < 2; ++c) {
            const double error = std::fabs(after[static_cast<size_t>(c)][i] -
                                           gain * tone[static_cast<size_t>(c)][static_cast<size_t>(frame)]);
            worst = std::max(worst, error);
        }
    }
    EXPECT_LT(worst, 1e-3) << "not the new audio from the playhead";
    if (restart == Restart::loopWrap) {
        EXPECT_GT(playhead + 4096, loop.end) << "the loop wraps in what is checked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    PCMPlaybackStateRender, PlaybackRestart,
    ::testing::Values(RestartCase{"VersionSwitch", Restart::versionSwitch},
                      RestartCase{"SourceSwitchFromBypass", Restart::sourceSwitchFromBypass},
                      RestartCase{"SourceSwitchToBypass", Restart::sourceSwitchToBypass},
                      RestartCase{"LiveMasteringOn", Restart::liveMasteringOn},
                      RestartCase{"Seek", Restart::seek},
                      RestartCase{"ResumeAfterTransientMute", Restart::resumeAfterMute},
                      RestartCase{"LoopWrap", Restart::loopWrap}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// What the render would fall back to is freed as soon as no render runs, not kept for a fallback; a
// render that then finds the lock taken plays silence instead of reading freed memory.
TEST(PCMPlaybackStateRender, AReplacedWindowIsFreedAtOnceAndNeverReadAfterwards) {
    PCMPlaybackState state;
    std::weak_ptr<const PcmBuffer> first;
    {
        auto buffer = rampBuffer(kRate, 2, 0, 2000);
        first = buffer;
        load(state, buffer, 0, 2.0, 0.5);
    }
    renderFrames(state, 64, 64);
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 5000, 2000), 0, 2.0, 2.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    state.drainRetired();
    EXPECT_TRUE(first.expired());

    auto held = state.holdLockForTesting();
    auto render = renderOnAnotherThread(state, 1, 64);
    ASSERT_TRUE(finishedWhileLocked(render, held));
    for (float v : render.get()) ASSERT_EQ(v, 0.0f);
    const auto resumed = renderFrames(state, 64, 64);
    EXPECT_EQ(resumed[0][0], rampValue(5564, 0));
}

}  // namespace
}  // namespace zantoro
