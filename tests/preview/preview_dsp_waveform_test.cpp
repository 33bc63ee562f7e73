#include "preview/preview_dsp_waveform.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "preview/clip_playback_buffer.h"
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
    EXPECT_EQ(result.integratedLufs, clip->integratedLufs());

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
    EXPECT_EQ(calls, 6);  // before, after the copy, frames 0, 16384, 32768, before measuring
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
