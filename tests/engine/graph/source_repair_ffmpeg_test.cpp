/*
 * Clips generated music by a known depth, runs the real declipper over it through FFmpeg and
 * measures the result against the unclipped signal. The fixture keeps both versions at one scale,
 * so a repaired sample can be compared with its value before the clip. The clipped version is read
 * twice: as raw bytes by the inspection, whose clipped fraction selects the window, and as a WAV
 * file by FFmpeg. Each channel gets a run of its own, and sums over both channels decide the
 * result. Without an FFmpeg binary the test is skipped.
 */
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/analysis/source_inspection.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/render_commands.h"
#include "engine/support/engine_fixtures.h"
#include "platform/atomic_file.h"

namespace zantoro {
namespace {

// Generated music pushed `depthDb` past full scale and hard clipped, with the unclipped original kept.
struct ClippedFixture {
    // Indexed by channel, then frame. Where `clipped` sits at exactly 1 or -1, `original` holds
    // the true value at or beyond it.
    std::vector<std::vector<float>> original, clipped;
};

ClippedFixture clippedMusic(double depthDb, double rate, double seconds) {
    const PcmBuffer music = testing::generateSignal(testing::TestSignal::music, rate, seconds);
    double peak = 0;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < music.frameLength(); ++i)
            peak = std::max(peak, static_cast<double>(std::abs(music.sample(c, i))));
    // Dividing by the measured peak makes the depth independent of the generator's level: 6 dB
    // puts the highest sample at about 1.995, 12 dB at about 3.98. One gain for both channels
    // keeps their balance. The signal must not be silent, since its peak is the divisor.
    const double gain = std::pow(10.0, depthDb / 20) / peak;
    ClippedFixture f;
    f.original.assign(2, std::vector<float>(music.frameLength()));
    f.clipped = f.original;
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < music.frameLength(); ++i) {
            f.original[c][i] = static_cast<float>(music.sample(c, i) * gain);
            f.clipped[c][i] = std::clamp(f.original[c][i], -1.0f, 1.0f);
        }
    }
    return f;
}

// The share of frames on the clip level as the inspection reads it.
double inspectedClippedFraction(const ClippedFixture& f, const PremiumFinishingPack& pack) {
    // Interleaved stereo in 32-bit floats, 8 bytes a frame: frame 3 starts at byte 24 with the
    // left sample and has the right one at byte 28. There is no header in front of the samples.
    std::vector<uint8_t> pcm(f.clipped[0].size() * 8);
    for (size_t i = 0; i < f.clipped[0].size(); ++i) {
        std::memcpy(&pcm[i * 8], &f.clipped[0][i], 4);
        std::memcpy(&pcm[i * 8 + 4], &f.clipped[1][i], 4);
    }
    return inspectSourceQuality(pcm, "wav", pack, "fixture").clippedFraction;
}

// Takes energies, not amplitudes, hence the factor 10. The floor keeps a perfect match finite: a
// signal of 1 with no error gives 300 dB instead of a division by zero.
double db(double a, double b) {
    return 10 * std::log10(std::max(a, 1e-30) / std::max(b, 1e-30));
}

// The shipped packs' declipper on a lightly and a heavily clipped source (the heavy one gets the short
// window), run as the render runs it: the trim, then each channel on its own.
TEST(SourceRepairFFmpeg, TheDeclipperTakesClippedRunsOffThePlateauAndLeavesTheRestAlone) {
    const std::filesystem::path ffmpeg = testing::systemFFmpeg();
    if (!std::filesystem::exists(ffmpeg)) GTEST_SKIP() << "no ffmpeg";
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zantoro-declip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const PremiumFinishingPack pack = testing::shippedPack();
    // The repaired file comes out lower by this factor, so the original, the clipped signal and
    // the plateau are all scaled by it before they are compared.
    const double trim = std::pow(10.0, pack.sourceStage.clippedPreTrimDb / 20);

    struct Case {
        const char* name;
        double depthDb;
        bool heavy;  // past the share of clipped frames that shortens the window
    };
    for (const Case c : {Case{"6 dB into the clip", 6, false}, Case{"12 dB into the clip", 12, true}}) {
        SCOPED_TRACE(c.name);
        const ClippedFixture f = clippedMusic(c.depthDb, 48000, 3);
        const double fraction = inspectedClippedFraction(f, pack);
        // Guards the fixture as well as the function: if both depths fell on the same side of the
        // limit, the two cases would exercise the same window.
        EXPECT_EQ(declipWindowMs(pack, fraction) < pack.sourceStage.declipWindow, c.heavy) << fraction;

        const std::filesystem::path source = dir / "source.wav";
        const WavImage image = Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(48000, f.clipped), "wav")
                                   ->canonicalFloat32WavData();
        writeFileAtomically(source,
                            std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));

        int64_t before = 0, after = 0;
        double clipSignal = 0, clipError = 0, rawClipError = 0, cleanSignal = 0, cleanError = 0;
        for (int channel = 0; channel < 2; ++channel) {
            const std::filesystem::path out = dir / ("channel" + std::to_string(channel) + ".wav");
            runFFmpeg(ffmpeg,
                      channelDeclipArguments(
                          source,
                          buildChannelDeclipGraph(channel, pack.sourceStage.clippedPreTrimDb, fraction, pack),
                          out));
            const Float32AudioClipPtr repaired = Float32AudioClip::loadFloat32Wav(out, "wav", false);
            const PcmBuffer& pcm = repaired->pcmBuffer();
            // The comparison goes by sample index, so a repair that added or dropped frames would
            // compare the wrong moments. Stopping here also prevents reads past the end of the
            // fixture.
            ASSERT_EQ(pcm.frameLength(), f.clipped[channel].size());
            for (uint32_t i = 0; i < pcm.frameLength(); ++i) {
                const double ref = f.original[channel][i] * trim;
                const double clip = f.clipped[channel][i] * trim;
                const double x = pcm.sample(0, i);
                // Counts every sample within 0.1 % of the trimmed clip level, not just the ones
                // that were clipped, so a sample the repair moves onto the plateau counts against
                // it too.
                after += std::abs(std::abs(x) - trim) <= 0.001 * trim;
                // Samples from 0.9 up to 0.999 enter neither group of sums, which keeps the region
                // next to the plateau from blurring either result.
                if (std::abs(f.clipped[channel][i]) >= 0.999f) {
                    ++before;
                    clipSignal += ref * ref;
                    clipError += (ref - x) * (ref - x);
                    rawClipError += (ref - clip) * (ref - clip);
                } else if (std::abs(f.clipped[channel][i]) < 0.9f) {
                    cleanSignal += ref * ref;
                    cleanError += (ref - x) * (ref - x);
                }
            }
        }
        // At least 90 % of the clip-level samples leave the plateau, towards the unclipped original...
        EXPECT_GT(before, 1000);
        // The 90 % rule in whole numbers: 5000 samples on the plateau before allow at most 500
        // after.
        EXPECT_LE(after * 10, before) << before << " before, " << after << " after";
        // Both sides share the same signal energy, so this holds only if the repaired samples are
        // closer to the original than the clipped ones were.
        EXPECT_GT(db(clipSignal, clipError), db(clipSignal, rawClipError));
        // ...and samples well below it keep their value (overlap-add would ripple them at about 20 dB).
        EXPECT_GT(db(cleanSignal, cleanError), 50);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zantoro
