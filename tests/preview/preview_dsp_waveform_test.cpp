#include "preview/preview_dsp_waveform.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/integrated_loudness.h"
#include "platform/error.h"
#include "preview/clip_playback_buffer.h"
#include "preview/open_mastering_preview_dsp.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

Float32AudioClipPtr noiseClip(uint32_t frames, float amplitude, std::optional<double> total = std::nullopt,
                              bool complete = true) {
    auto buffer = PcmBuffer::fromChannels(
        48000, {test::noise(frames, amplitude, 90), test::noise(frames, amplitude, 91)});
    return Float32AudioClip::fromBuffer(std::move(*buffer), "wav", total, complete);
}

TEST(PreviewDSPWaveform, NeutralOptionsGiveTheClipsOwnWaveformDelayedByTheLookAhead) {
    const auto clip = noiseClip(48000, 0.5f);
    const MasteringOptions o = MasteringOptions::defaultOptions();
    const PreviewDSPWaveform result = renderPreviewDSPWaveform(*clip, o, o, std::nullopt);
    ASSERT_EQ(result.waveformValues.size(), 2048u);
    ASSERT_EQ(result.rmsWaveformValues.size(), 2048u);
    // What the neutral chain plays is the clip itself, a look-ahead later.
    EXPECT_NEAR(result.integratedLufs, clip->integratedLufs(), 0.05);

    // The same frames shifted by B - 1 = 143 frames, measured the same way.
    std::vector<std::vector<float>> shifted(2, std::vector<float>(48000, 0.0f));
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 143; i < 48000; ++i) shifted[c][i] = clip->pcmBuffer().sample(c, i - 143);
    }
    const auto expected = Float32AudioClip::waveformAndLevels(*PcmBuffer::fromChannels(48000, shifted), 2048);
    for (size_t i = 0; i < 2048; ++i) {
        EXPECT_NEAR(result.waveformValues[i], expected.waveformValues[i], 1e-6) << i;
        EXPECT_NEAR(result.rmsWaveformValues[i], expected.rmsWaveformValues[i], 1e-6) << i;
    }
}

TEST(PreviewDSPWaveform, LoudnessPassedInIsReportedAndLouderOptionsRaiseTheWaveform) {
    const auto clip = noiseClip(24000, 0.2f);
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions louder = baseline;
    louder.loudness += 6;
    const auto neutral = renderPreviewDSPWaveform(*clip, baseline, baseline, std::nullopt);
    const auto pushed = renderPreviewDSPWaveform(*clip, louder, baseline, -5.2);
    EXPECT_EQ(pushed.integratedLufs, -5.2);
    EXPECT_GT(pushed.rmsWaveformValues[1000], neutral.rmsWaveformValues[1000] * 1.5);
    for (double v : pushed.waveformValues) EXPECT_LE(v, 1.0);
}

TEST(PreviewDSPWaveform, AWindowClipIsCroppedToItsPlaceOnTheTimeline) {
    const auto clip = noiseClip(24000, 0.4f, 2.0, false);  // 0.5 s of a 2 s track
    const MasteringOptions o = MasteringOptions::defaultOptions();
    const auto result = renderPreviewDSPWaveform(*clip, o, o, std::nullopt);
    ASSERT_EQ(result.waveformValues.size(), 2048u);
    EXPECT_GT(result.waveformValues[300], 0.0);
    for (size_t i = 600; i < 2048; ++i) ASSERT_EQ(result.waveformValues[i], 0.0) << i;
}

TEST(PreviewDSPWaveform, CancellationBeforeAndDuringTheRender) {
    const auto clip = noiseClip(40000, 0.3f);
    const MasteringOptions o = MasteringOptions::defaultOptions();
    int calls = 0;
    EXPECT_THROW(renderPreviewDSPWaveform(*clip, o, std::nullopt, std::nullopt,
                                          [&] {
                                              ++calls;
                                              return true;
                                          }),
                 CancellationError);
    EXPECT_EQ(calls, 1);  // asked once, before the display copy is touched

    // Asked before and after the display copy, then at frames 0 and 16384: the fourth answer cancels.
    calls = 0;
    EXPECT_THROW(renderPreviewDSPWaveform(*clip, o, std::nullopt, std::nullopt, [&] { return ++calls == 4; }),
                 CancellationError);
    EXPECT_EQ(calls, 4);

    calls = 0;
    renderPreviewDSPWaveform(*clip, o, std::nullopt, std::nullopt, [&] {
        ++calls;
        return false;
    });
    // Before, after the copy, frames 0, 16384, 32768, before measuring; then the loudness of what plays,
    // at its frames 0, 16384, 32768.
    EXPECT_EQ(calls, 9);
}

// Music whose level moves (bursts of noise over a quieter bed), so that the chain's limiter works on some
// stretches and not on others: what previewDSPLoudness reports is what the chain plays, measured over the
// whole of it, for a short clip (run whole) and a long one (run as excerpts), with the controls moved
// every way that changes the level.
TEST(PreviewDSPWaveform, TheLoudnessReportedIsWhatTheChainPlays) {
    const auto music = [](double seconds, double rate, float level) {
        const auto frames = static_cast<size_t>(seconds * rate);
        std::vector<std::vector<float>> channels{test::noise(frames, level, 7),
                                                 test::noise(frames, level, 8)};
        for (size_t i = 0; i < frames; ++i) {
            // A beat every half second, louder every fourth, over a bed at a fifth of the level.
            const double t = static_cast<double>(i) / rate;
            const double inBeat = std::fmod(t, 0.5);
            const double accent = static_cast<int>(t / 0.5) % 4 == 0 ? 1.0 : 0.55;
            const double envelope = 0.2 + accent * std::exp(-inBeat * 9.0);
            for (auto& channel : channels) channel[i] = static_cast<float>(channel[i] * envelope);
        }
        return Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(rate, channels)), "wav");
    };
    MasteringOptions rendered = MasteringOptions::defaultOptions();
    rendered.loudness = -7.1;
    struct Move {
        const char* name;
        double loudness, presence, air, bassWeight;
    };
    const std::vector<Move> moves = {{"louder", +3, 0, 0, 0},
                                     {"quieter", -5, 0, 0, 0},
                                     {"brighter", 0, 2, 2, 0},
                                     {"more bass, a little louder", +1, 0, 0, 3}};
    for (const double seconds : {6.0, 40.0}) {
        const auto clip = music(seconds, 22050, 0.9f);
        for (const Move& move : moves) {
            SCOPED_TRACE(std::string(move.name) + (seconds > 20 ? ", long" : ", short"));
            MasteringOptions options = rendered;
            options.loudness += move.loudness;
            options.presence += move.presence;
            options.air += move.air;
            options.bassWeight += move.bassWeight;
            // What plays: the whole clip through one chain, from its start.
            OpenMasteringPreviewDSP dsp(
                options, rendered,
                OpenPreviewSourceAnalysis{clip->integratedLufs(), clip->rms(), clip->samplePeakDbFS()}, 2,
                clip->pcmBuffer().sampleRate());
            auto played =
                *PcmBuffer::allocate(clip->pcmBuffer().sampleRate(), 2, clip->pcmBuffer().frameLength());
            played.setFrameLength(clip->pcmBuffer().frameLength());
            const float* in[2] = {clip->pcmBuffer().channelData(0), clip->pcmBuffer().channelData(1)};
            float* out[2] = {played.channelData(0), played.channelData(1)};
            dsp.processBuffer(in, out, played.frameLength(), {}, clip->pcmBuffer().stride(), played.stride());
            const double heard = integratedLoudness(played);
            EXPECT_GT(std::abs(heard - clip->integratedLufs()), 0.5) << "the move changes nothing";
            EXPECT_NEAR(previewDSPLoudness(*clip, options, rendered), heard, 0.3);
        }
    }
}

TEST(ClipPlaybackBuffer, SharesTheClipsSamplesAndKeepsTheClipAlive) {
    std::weak_ptr<const Float32AudioClip> watched;
    std::shared_ptr<const PcmBuffer> buffer;
    {
        const auto clip = noiseClip(100, 0.1f);
        watched = clip;
        buffer = playbackBuffer(clip);
        EXPECT_EQ(buffer.get(), &clip->pcmBuffer());
    }
    EXPECT_FALSE(watched.expired());
    buffer.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(playbackBuffer(nullptr), nullptr);
}

}  // namespace
}  // namespace zantoro
