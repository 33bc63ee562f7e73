/*
 * Checks what a Float32AudioClip measures, displays, caches and lets go of. Buffers come from the
 * fixtures or from short literal vectors, pass through waveformAndLevels, cropWaveform, fromBuffer
 * or the preview builder, and the results are compared with values worked out by hand. Where
 * memory layout could matter, the same frames are fed in planar and interleaved. The cache tests
 * depend on call order: a first call builds the preview or the WAV image, and later calls must
 * hand back the stored object.
 */
#include "audio/float32_audio_clip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/audio_errors.h"
#include "audio/float32_wav.h"
#include "audio/integrated_loudness.h"
#include "audio/support/audio_fixtures.h"

namespace zantoro {
namespace {

using testing::noiseBuffer;
using testing::silenceBuffer;
using testing::sineBuffer;

// Runs the action and compares the three fields of the Error it throws. A missing throw is
// recorded as a non-fatal failure, so the calling test goes on. An exception of another type is
// not caught here and ends the test.
void expectError(const std::function<void()>& action, const std::string& domain, int64_t code,
                 const std::string& description) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, domain);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.description, description);
    }
}

TEST(WaveformAndLevels, SilentAndEmptyBuffers) {
    // 5000 frames are more than 2048 buckets, so the curve has its full length. The peak of pure
    // silence is given as the floor of -120 dB, since the logarithm of 0 would be minus infinity.
    auto silent = Float32AudioClip::waveformAndLevels(silenceBuffer(48000, 2, 5000), 2048);
    EXPECT_EQ(silent.waveformValues.size(), 2048u);
    EXPECT_THAT(silent.waveformValues, ::testing::Each(0.0));
    EXPECT_THAT(silent.rmsWaveformValues, ::testing::Each(0.0));
    EXPECT_EQ(silent.samplePeakDbFS, -120);
    EXPECT_EQ(silent.rms, 0);

    // Three ways to hold nothing: a default buffer, one without frames and one without channels.
    // They give empty curves, not 2048 zeros, while the levels are the same as for silence.
    for (const PcmBuffer& empty :
         {PcmBuffer{}, *PcmBuffer::allocate(48000, 2, 0), *PcmBuffer::allocate(48000, 0, 10)}) {
        auto levels = Float32AudioClip::waveformAndLevels(empty, 2048);
        EXPECT_TRUE(levels.waveformValues.empty());
        EXPECT_TRUE(levels.rmsWaveformValues.empty());
        EXPECT_EQ(levels.samplePeakDbFS, -120);
        EXPECT_EQ(levels.rms, 0);
    }
}

TEST(WaveformAndLevels, FewerFramesThanBucketsGiveOneFramePerBucket) {
    // The length is given in seconds, so 1000.0 / 44100 is what yields exactly 1000 frames. The
    // assert comes first because the loop below indexes by that count.
    PcmBuffer buffer = noiseBuffer(44100, 1, 1000.0 / 44100, 0.5);
    ASSERT_EQ(buffer.frameLength(), 1000u);
    auto levels = Float32AudioClip::waveformAndLevels(buffer, 2048);
    ASSERT_EQ(levels.waveformValues.size(), 1000u);
    // With one mono frame in a bucket, the peak and the root mean square are both the absolute
    // value of that sample.
    for (uint32_t f = 0; f < 1000; ++f) {
        EXPECT_FLOAT_EQ(levels.waveformValues[f], std::fabs(buffer.sample(0, f)));
        EXPECT_FLOAT_EQ(levels.rmsWaveformValues[f], std::fabs(buffer.sample(0, f)));
    }
}

TEST(WaveformAndLevels, LeftOnlyStereoHalfScale) {
    auto buffer =
        PcmBuffer::fromChannels(48000, {std::vector<float>(4096, 0.5f), std::vector<float>(4096, 0.0f)});
    // 4096 frames in 2048 buckets make two frames per bucket.
    auto levels = Float32AudioClip::waveformAndLevels(*buffer, 2048);
    ASSERT_EQ(levels.waveformValues.size(), 2048u);
    for (std::size_t h = 0; h < 2048; ++h) {
        EXPECT_FLOAT_EQ(levels.waveformValues[h], 0.5);
        // The peak takes the louder channel, but the mean square runs over the samples of both:
        // (0.25 + 0) / 2 = 0.125, whose root is about 0.354. A silent channel therefore lowers the
        // RMS and leaves the peak alone.
        EXPECT_NEAR(levels.rmsWaveformValues[h], std::sqrt(0.25 / 2), 1e-6);
    }
    // 20 * log10(0.5) = -6.0206.
    EXPECT_NEAR(levels.samplePeakDbFS, -6.0206, 1e-3);
    EXPECT_NEAR(levels.rms, std::sqrt(0.125), 1e-9);
}

TEST(WaveformAndLevels, BucketBoundsAndInterleavedLayout) {
    // 10 frames in 4 buckets: frames [0,2) [2,5) [5,7) [7,10).
    std::vector<float> left = {0.1f, 0.2f, 0.9f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, -0.7f};
    std::vector<float> right(10, 0.0f);
    // Frame 6 lies in the third bucket, where the left channel reaches just 0.3. The expected 0.4
    // can come from nothing but the right channel, with its sign dropped.
    right[6] = -0.4f;
    auto planar = PcmBuffer::fromChannels(100, {left, right});
    // The same ten frames again, interleaved, so that both layouts must lead to the same numbers.
    std::vector<float> samples;
    for (std::size_t f = 0; f < 10; ++f) {
        samples.push_back(left[f]);
        samples.push_back(right[f]);
    }
    auto interleaved = PcmBuffer::fromInterleaved(100, 2, samples);
    for (const PcmBuffer* buffer : {&*planar, &*interleaved}) {
        auto levels = Float32AudioClip::waveformAndLevels(*buffer, 4);
        ASSERT_EQ(levels.waveformValues.size(), 4u);
        EXPECT_FLOAT_EQ(levels.waveformValues[0], 0.2f);
        EXPECT_FLOAT_EQ(levels.waveformValues[1], 0.9f);
        EXPECT_FLOAT_EQ(levels.waveformValues[2], 0.4f);
        EXPECT_FLOAT_EQ(levels.waveformValues[3], 0.7f);
        // Frames 5 and 6 hold 0.3 on the left and -0.4 on the right, with two zeros beside them:
        // (0.09 + 0.16) / 4 = 0.0625, so the RMS is 0.25.
        EXPECT_FLOAT_EQ(levels.rmsWaveformValues[2], std::sqrt((0.09f + 0.16f) / 4));
    }
}

TEST(WaveformAndLevels, NonFiniteBucketResultsCountAsZero) {
    std::vector<float> samples(8, 0.25f);
    // Frame 5 falls in the second bucket, [4,8). One infinite sample turns that bucket's peak and
    // RMS to 0, while the first bucket keeps its 0.25 and the overall RMS stays finite.
    samples[5] = INFINITY;
    auto buffer = PcmBuffer::fromChannels(8, {samples});
    auto levels = Float32AudioClip::waveformAndLevels(*buffer, 2);
    EXPECT_FLOAT_EQ(levels.waveformValues[0], 0.25f);
    EXPECT_EQ(levels.waveformValues[1], 0.0);
    EXPECT_EQ(levels.rmsWaveformValues[1], 0.0);
    EXPECT_TRUE(std::isfinite(levels.rms));
}

TEST(CropWaveform, Cases) {
    const std::vector<double> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // Start and length are fractions of the timeline. A window from 0.0005 to 0.9995 is near
    // enough to the whole for the curve to come back unchanged.
    EXPECT_EQ(cropWaveform(eight, 0.0005, 0.999), eight);
    // Start 0.5 of eight slots is slot 4 and length 0.25 is two slots. The whole curve is squeezed
    // into them by maximum: 1 to 4 gives 4, and 5 to 8 gives 8. The size stays eight.
    EXPECT_EQ(cropWaveform(eight, 0.5, 0.25), (std::vector<double>{0, 0, 0, 0, 4, 8, 0, 0}));
    EXPECT_TRUE(cropWaveform({}, 0.2, 0.3).empty());
    // A length not above 0 still fills one slot with the maximum of the whole curve.
    EXPECT_EQ(cropWaveform(eight, 0.25, -1), (std::vector<double>{0, 0, 8, 0, 0, 0, 0, 0}));
    // Start clamped to 1 lands in the last slot.
    EXPECT_EQ(cropWaveform(eight, 7.0, 0.5), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 8}));
    // A NaN start counts as 0 and a NaN length as one slot, so the maximum, 8, lands in the first
    // slot.
    EXPECT_EQ(cropWaveform(eight, std::nan(""), std::nan("")), (std::vector<double>{8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Float32AudioClip, FromBufferCompleteAndWindow) {
    // With no whole duration given, the buffer's own two seconds serve as both the track's length
    // and the available length.
    auto complete = Float32AudioClip::fromBuffer(sineBuffer(48000, 2, 2, 997, 0.5), "wav");
    EXPECT_DOUBLE_EQ(complete->duration(), 2.0);
    EXPECT_DOUBLE_EQ(complete->availableDuration(), 2.0);
    EXPECT_EQ(complete->availableStartTime(), 0);
    EXPECT_TRUE(complete->isComplete());
    EXPECT_EQ(complete->waveformValues().size(), 2048u);
    EXPECT_NEAR(complete->samplePeakDbFS(), -6.02, 0.01);
    EXPECT_EQ(complete->integratedLufs(), integratedLoudness(complete->pcmBuffer()));
    EXPECT_FALSE(complete->canonicalFloat32WavURL());
    EXPECT_EQ(complete->fileExtension(), "wav");

    // Two seconds of audio stand for part of an eight-second track. The duration then describes
    // the track, and availableDuration the samples held.
    auto window = Float32AudioClip::fromBuffer(sineBuffer(48000, 2, 2, 997, 0.5), "wav", 8.0, false);
    EXPECT_DOUBLE_EQ(window->duration(), 8.0);
    EXPECT_DOUBLE_EQ(window->availableDuration(), 2.0);
    EXPECT_FALSE(window->isComplete());
    // The window's curve fills the first quarter of the track's timeline.
    EXPECT_GT(window->waveformValues()[0], 0.4);
    // 2048 * 2 / 8 = 512, so slot 511 is the last one filled and slot 512 the first one at zero.
    EXPECT_GT(window->waveformValues()[511], 0.4);
    EXPECT_EQ(window->waveformValues()[512], 0);
    EXPECT_EQ(window->waveformValues()[2047], 0);
    // The samples are the same in both clips, so the id cannot be derived from the audio alone.
    EXPECT_NE(window->id(), complete->id());

    // A whole duration shorter than the buffer does not shorten the clip.
    auto longer = Float32AudioClip::fromBuffer(sineBuffer(48000, 1, 1, 997, 0.5), "wav", 0.5);
    EXPECT_DOUBLE_EQ(longer->duration(), 1.0);
}

TEST(LiveDisplayPreview, ShortBuffersAreCopiedAndLongOnesDecimated) {
    // 262144 is both the frame limit passed in and the length of this buffer, which puts it on the
    // edge where a plain copy is still made. The long buffer below has one frame more.
    auto shortBuffer = noiseBuffer(44100, 2, 262144.0 / 44100, 0.5);
    ASSERT_EQ(shortBuffer.frameLength(), 262144u);
    PcmBuffer copy = makeRealtimeWaveformPreviewBuffer(shortBuffer, 262144);
    ASSERT_EQ(copy.frameLength(), 262144u);
    // Steps of 997 frames sample the copy in 263 places instead of comparing every frame. Channel
    // 1 is read so that a mix-up of channels would show.
    for (uint32_t f = 0; f < copy.frameLength(); f += 997)
        EXPECT_EQ(copy.sample(1, f), shortBuffer.sample(1, f));

    auto longBuffer = PcmBuffer::allocate(44100, 2, 262145);
    // The frame length has to be set by hand, because allocate reserves room for frames without
    // counting them as present.
    longBuffer->setFrameLength(262145);
    PcmBuffer decimated = makeRealtimeWaveformPreviewBuffer(*longBuffer, 262144);
    EXPECT_EQ(decimated.frameLength(), 262144u);
}

TEST(LiveDisplayPreview, KeepsTheLoudestFrameOfEachSpanEarliestOnTies) {
    // 12 frames into 4: spans of 3. The chosen frame is copied whole (both channels).
    std::vector<float> left = {0.1f, -0.5f, 0.2f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f};
    std::vector<float> right = {0.0f, 0.0f, 0.0f, 0.0f, -0.3f, 0.0f, 0.0f, 0.6f, 0.0f, 0.0f, 0.0f, -0.2f};
    auto planar = PcmBuffer::fromChannels(10, {left, right});
    std::vector<float> samples;
    for (std::size_t f = 0; f < 12; ++f) {
        samples.push_back(left[f]);
        samples.push_back(right[f]);
    }
    auto interleaved = PcmBuffer::fromInterleaved(10, 2, samples);
    for (const PcmBuffer* buffer : {&*planar, &*interleaved}) {
        PcmBuffer out = makeRealtimeWaveformPreviewBuffer(*buffer, 4);
        ASSERT_EQ(out.frameLength(), 4u);
        EXPECT_EQ(out.isInterleaved(), buffer->isInterleaved());
        // Loudness is judged by absolute value, but the frame is copied with its sign.
        EXPECT_EQ(out.sample(0, 0), -0.5f);
        EXPECT_EQ(out.sample(0, 1), 0.3f);  // frames 3 and 4 tie at 0.3: the earlier one
        // Frame 4 has -0.3 on the right and frame 3 has 0, so this line is what tells the two tied
        // frames apart.
        EXPECT_EQ(out.sample(1, 1), 0.0f);
        // In frames 6 to 8 the left channel is silent, so the choice of frame 7 must come from the
        // right one.
        EXPECT_EQ(out.sample(1, 2), 0.6f);
        EXPECT_EQ(out.sample(0, 2), 0.0f);
        EXPECT_EQ(out.sample(1, 3), -0.2f);
    }
}

TEST(LiveDisplayPreview, EmptyBufferFailsWithRender3) {
    expectError([] { makeRealtimeWaveformPreviewBuffer(PcmBuffer{}, 100); }, "Zantoro.Render", 3,
                "Unable to allocate a realtime waveform preview buffer.");
    expectError([] { makeRealtimeWaveformPreviewBuffer(*PcmBuffer::allocate(48000, 2, 0), 100); },
                "Zantoro.Render", 3, "Unable to allocate a realtime waveform preview buffer.");
}

TEST(LiveDisplayPreview, CancellationStopsAtOnceAndCachesNothing) {
    auto clip =
        Float32AudioClip::fromBuffer(noiseBuffer(8000, 1, 40, 0.5), "wav");  // 320000 frames: decimated
    int asked = 0;
    // The probe answers true the first time it is asked, so the work ends before a second
    // question.
    EXPECT_THROW(clip->liveDisplayPreviewBuffer([&] {
        ++asked;
        return true;
    }),
                 CancellationError);
    EXPECT_EQ(asked, 1);
    asked = 0;
    // Had the cancelled call left a buffer in the cache, this call would return it without asking.
    // The full run of 16 questions, 262144 / 16384, shows that it starts afresh.
    auto first = clip->liveDisplayPreviewBuffer([&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 16);  // output frames 0, 16384, ..., 245760
    EXPECT_EQ(first->frameLength(), 262144u);
    auto second = clip->liveDisplayPreviewBuffer([] { return true; });
    EXPECT_EQ(second, first);  // cached: the probe is not even asked
}

TEST(LiveDisplayPreview, ConcurrentFirstCallsAllGetTheFirstCopyStored) {
    auto clip = Float32AudioClip::fromBuffer(noiseBuffer(8000, 2, 40, 0.5), "wav");
    // Sized before the threads start, so the elements do not move. Each thread writes to its own
    // element, and they are read after the joins, so no lock is needed.
    std::vector<std::shared_ptr<const PcmBuffer>> copies(4);
    std::vector<std::thread> threads;
    for (auto& copy : copies) threads.emplace_back([&] { copy = clip->liveDisplayPreviewBuffer(); });
    for (auto& thread : threads) thread.join();
    for (const auto& copy : copies) {
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy, copies[0]);  // a later copy is dropped in favour of the one stored first
    }
    EXPECT_EQ(clip->liveDisplayPreviewBuffer(), copies[0]);
}

// The memory of a clip that holds a song goes through the installed release when the last holder lets go;
// smaller clips, and every clip while none is installed, are freed in place. The caches count: samples
// just under the limit plus their WAV image are over it.
TEST(LargeClipMemory, GoesThroughTheReleaseWhenLargeEnough) {
    // The clips below are mono with one float per frame, so this many frames fill the limit
    // exactly. At three quarters of it, the samples and their WAV image of about the same size
    // come to one and a half times the limit.
    constexpr uint32_t kLimitFrames = Float32AudioClip::kLargeMemoryBytes / sizeof(float);
    struct Case {
        const char* name;
        uint32_t frames;
        bool cacheWavImage;
        bool installed;
        bool released;
    };
    const Case cases[] = {
        {"a song", kLimitFrames, false, true, true},
        {"a short clip", kLimitFrames / 8, false, true, false},
        {"under the limit, with its WAV image", kLimitFrames * 3 / 4, true, true, true},
        {"a song, no release installed", kLimitFrames, false, false, false},
    };
    for (const Case& each : cases) {
        std::vector<std::shared_ptr<void>> handed;
        if (each.installed)
            setLargeClipMemoryRelease(
                [&](std::shared_ptr<void> memory) { handed.push_back(std::move(memory)); });
        Float32AudioClipPtr clip = Float32AudioClip::fromBuffer(silenceBuffer(48000, 1, each.frames), "wav");
        WavImage image = each.cacheWavImage ? clip->canonicalFloat32WavData() : nullptr;
        image.reset();  // the clip's cache is the only holder left
        clip.reset();
        // Uninstalled before the asserts, because a failed assert leaves the test at once and the
        // callback holds a reference to the local vector.
        setLargeClipMemoryRelease(nullptr);
        ASSERT_EQ(handed.size(), each.released ? 1u : 0u) << each.name;
        if (handed.empty()) continue;
        // The memory lives until the release drops it, not a moment less.
        std::weak_ptr<void> memory = handed.front();
        EXPECT_FALSE(memory.expired()) << each.name;
        // The vector owns the last reference, so clearing it must free the memory.
        handed.clear();
        EXPECT_TRUE(memory.expired()) << each.name;
    }
}

TEST(CanonicalWavCache, ConcurrentFirstCallsBothGetAValidImage) {
    auto clip = Float32AudioClip::fromBuffer(sineBuffer(44100, 2, 1, 440, 0.5), "wav");
    WavImage a, b;
    std::thread one([&] { a = clip->canonicalFloat32WavData(); });
    std::thread two([&] { b = clip->canonicalFloat32WavData(); });
    one.join();
    two.join();
    ASSERT_TRUE(a && b);
    // Two threads may each build an image, so the bytes are compared, not the pointers. The size
    // is the 44-byte header plus 44100 frames of two 4-byte samples.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->size(), 44u + 44100u * 8);
    auto cached = clip->canonicalFloat32WavData();
    // Whichever image was stored, it must be one already handed out, not a third.
    EXPECT_TRUE(cached == a || cached == b);
}

TEST(CanonicalWavCache, TheImageIsTheClipsOwnWhateverTheRememberedFileHolds) {
    testing::TemporaryFolder folder;
    PcmBuffer buffer = sineBuffer(48000, 2, 0.5, 440, 0.5);
    const auto image = Float32AudioClip::float32WavData(buffer);
    const auto path = folder / "source.float32.wav";
    testing::writeFile(path, *image);

    auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", true);
    ASSERT_EQ(clip->canonicalFloat32WavURL(), path);
    // Rewritten with another master of the same length and shape before the image is first asked for:
    // the clip's image still describes the clip's own samples.
    testing::writeFile(path, *Float32AudioClip::float32WavData(sineBuffer(48000, 2, 0.5, 440, 0.25)));
    // The rewritten file holds a sine at half the level, so reading it again here would give
    // different bytes.
    EXPECT_EQ(*clip->canonicalFloat32WavData(), *image);
    std::filesystem::remove(path);  // the cached image lives on in memory
    EXPECT_EQ(*clip->canonicalFloat32WavData(), *image);
    // A file that is gone from the start is no concern either.
    testing::writeFile(path, *image);
    auto removed = Float32AudioClip::loadFloat32Wav(path, "wav", true);
    // Removed after loading but before the image is first asked for, so it has to be built from
    // the samples in memory.
    std::filesystem::remove(path);
    EXPECT_EQ(*removed->canonicalFloat32WavData(), *image);
}

}  // namespace
}  // namespace zantoro
