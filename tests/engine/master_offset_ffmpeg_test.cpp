#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <fstream>

#include "audio/audio_file_reader.h"
#include "audio/float32_audio_clip.h"
#include "engine/encoded_delivery.h"
#include "engine/final_pass.h"
#include "engine/render_driver.h"
#include "engine/support/engine_fixtures.h"
#include "engine/tool_run.h"
#include "model/dynamics_style.h"

namespace zantoro {
namespace {

constexpr double kPi = std::numbers::pi;

// Generated music made lopsided (its positive half-waves fuller than its negative ones, as a mix of kicks
// often is) with an offset of -35.5 dBFS and a 4 Hz swell carrying 2 % of its energy: what a heavy limiter
// and the clippers before it turn into an offset of their own.
Float32AudioClipPtr lopsidedSourceWithOffset(double rate, double seconds) {
    PcmBuffer music = testing::generateSignal(testing::TestSignal::music, rate, seconds);
    std::vector<std::vector<float>> data(2, std::vector<float>(music.frameLength()));
    const double offset = std::pow(10.0, -35.5 / 20);
    for (uint32_t c = 0; c < 2; ++c) {
        double energy = 0;
        for (uint32_t i = 0; i < music.frameLength(); ++i) {
            const double x = music.sample(c, i);
            data[c][i] = static_cast<float>(x + 0.35 * x * x);
            energy += static_cast<double>(data[c][i]) * data[c][i];
        }
        // A sine of amplitude a carries a^2/2 per sample: 2 % of the whole.
        const double swell = std::sqrt(2 * 0.02 / 0.98 * energy / music.frameLength());
        for (uint32_t i = 0; i < music.frameLength(); ++i)
            data[c][i] += static_cast<float>(offset + swell * std::sin(2 * kPi * 4 * i / rate));
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, data), "wav");
}

// Mean of each channel over the whole buffer, the larger in dBFS.
double worstOffsetDbfs(const PcmBuffer& buffer) {
    double worst = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        double sum = 0;
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += buffer.sample(c, i);
        worst = std::max(worst, std::abs(sum / buffer.frameLength()));
    }
    return 20 * std::log10(std::max(worst, 1e-12));
}

// The loud settings drive the clippers and the limiter hardest, and the taming pass runs at -9 LUFS: none of
// them may leave an offset in the master, and the ceiling still holds.
TEST(MasterOffset, LoudMastersCarryNoOffset) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = lopsidedSourceWithOffset(44100, 8.0);
    ASSERT_GT(worstOffsetDbfs(source->pcmBuffer()), -36.0);
    struct Setting {
        DynamicsStyle style;
        double loudness;
    };
    for (const Setting setting :
         {Setting{DynamicsStyle::denser, -9.0}, Setting{DynamicsStyle::punchier, -9.0},
          Setting{DynamicsStyle::moreDynamic, -7.0}}) {
        SCOPED_TRACE(std::string(storedName(setting.style)) + " " + std::to_string(setting.loudness));
        MasteringOptions options;
        options.dynamics = setting.style;
        options.loudness = setting.loudness;
        RenderDiagnostics diagnostics;
        RenderHooks hooks;
        hooks.diagnostics = &diagnostics;
        const Float32AudioClipPtr master =
            renderMaster(source, options, testing::shippedPack(setting.style), nullptr, hooks);
        EXPECT_LT(worstOffsetDbfs(master->pcmBuffer()), -60.0);
        const testing::MeterReading reading = testing::libebur128Reading(master->pcmBuffer());
        EXPECT_LE(reading.truePeakDbtp, diagnostics.ceilingDbtp + 0.01);
    }
}

// The limiter that a lossy delivery puts in front of its coder rides the same lopsided half-waves: what it
// hands the coder carries no offset either, though the master it reads has none.
TEST(MasterOffset, TheDeliveryLimiterLeavesNoOffset) {
    testing::ScopedTemporaryFolder folder;
    PcmBuffer master = lopsidedSourceWithOffset(44100, 8.0)->pcmBuffer();
    removeMasterOffset(master);
    ASSERT_LT(worstOffsetDbfs(master), -100.0);
    double peak = 0;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < master.frameLength(); ++i)
            peak = std::max(peak, std::abs(static_cast<double>(master.sample(c, i))));
    const std::filesystem::path in = folder.path() / "master.wav", out = folder.path() / "limited.wav";
    {
        const WavImage image = Float32AudioClip::float32WavData(master);
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    }
    // A limit 4 dB under the master's peaks, as a correction after a coder that overshot by that much.
    const std::string chain = deliveryPreEncodeChain("flt", 44100, "delivery",
                                                     {.gainDb = 0, .limitDbfs = 20 * std::log10(peak) - 4});
    runTool(testing::systemFFmpeg(), {"-hide_banner", "-nostdin", "-y", "-i", in.string(), "-filter_complex",
                                      chain, "-map", "[delivery]", "-c:a", "pcm_f32le", out.string()});
    const std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(out);
    const std::optional<PcmBuffer> limited = readRemainingFrames(*reader);
    ASSERT_TRUE(limited);
    ASSERT_GT(limited->frameLength(), master.frameLength() / 2);
    EXPECT_LT(worstOffsetDbfs(*limited), -60.0);
}

}  // namespace
}  // namespace zantoro
