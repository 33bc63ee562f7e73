#include <gtest/gtest.h>

#include <cmath>

#include "engine/encoded_delivery.h"
#include "engine/export_writer.h"
#include "engine/master_meter.h"
#include "engine/support/engine_fixtures.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// The channels turned to peak at `truePeakDbtp`, as a clip.
Float32AudioClipPtr masterPeakingAt(double rate, std::vector<std::vector<float>> channels, double truePeakDbtp) {
    const PcmBuffer raw = *PcmBuffer::fromChannels(rate, channels);
    const double peak = measureLoudness(raw, 0, raw.frameLength()).truePeakDbtp;
    const float gain = static_cast<float>(std::pow(10.0, (truePeakDbtp - peak) / 20));
    for (auto& channel : channels)
        for (float& v : channel) v *= gain;
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, channels), "wav");
}

// The file as another meter reads it: decoded by the system decoder, read by libebur128.
testing::MeterReading independentReading(const std::filesystem::path& file) {
    return testing::libebur128Reading(Float32AudioClip::decodeImportedAudio(file, file)->pcmBuffer());
}

// A loud, saturated mix whose second half is 3.5 dB down, peaking well under the ceiling: at 320 kbps the
// coder changes nothing a meter can tell. The file is read with the meter that read the master, so it is
// told as keeping the master's loudness (a meter that integrates differently read such a step 0.2-0.3 LU low).
TEST(EncodedDeliveryFFmpeg, AMasterWhoseLevelStepsReadsAsKeepingItsLoudness) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const double rate = 44100, seconds = 6;
    const PcmBuffer music = testing::generateSignal(TestSignal::music, rate, seconds);
    float top = 0;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < music.frameLength(); ++i) top = std::max(top, std::abs(music.sample(c, i)));
    const float step = static_cast<float>(std::pow(10.0, -3.5 / 20));
    std::vector<std::vector<float>> channels(2, std::vector<float>(music.frameLength()));
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < music.frameLength(); ++i) {
            const float loud = std::tanh(3.0f * music.sample(c, i) / top);
            channels[c][i] = i < music.frameLength() / 2 ? loud : loud * step;
        }
    }
    const Float32AudioClipPtr master = masterPeakingAt(rate, channels, -3.0);
    const Ebur128Summary own = measureLoudness(master->pcmBuffer(), 0, master->pcmBuffer().frameLength());
    std::printf("[figures] master %.3f LUFS, %.2f dBTP\n", own.integratedLufs, own.truePeakDbtp);
    ASSERT_GT(own.integratedLufs, -12.5);

    const auto file = out.path() / "song.mp3";
    const ExportReport report =
        exportClip(master, ExportFormat::mp3_320, file, MasteringOptions{}, testing::shippedPack());
    ASSERT_TRUE(report.achievedLoudnessLufs && report.masterLoudnessLufs);
    const testing::MeterReading decoded = independentReading(file);
    std::printf("[figures] master %.3f LUFS, file %.3f as told (%.3f by libebur128), %d encodes\n",
                *report.masterLoudnessLufs, *report.achievedLoudnessLufs, decoded.integratedLufs,
                report.encodes);
    EXPECT_NEAR(*report.masterLoudnessLufs, own.integratedLufs, 1e-9);
    // The coder kept the loudness (another meter says so too), and the delivery tells it as kept.
    EXPECT_NEAR(decoded.integratedLufs, own.integratedLufs, 0.05);
    EXPECT_NEAR(*report.achievedLoudnessLufs, *report.masterLoudnessLufs, 0.05);
    EXPECT_EQ(report.encodes, 1);
    EXPECT_TRUE(report.meetsLoudness);
    EXPECT_TRUE(report.meetsTruePeakCeiling);
    EXPECT_FALSE(report.warning);
}

// A quiet, dark master (nothing above a few kHz, 7 dB under the ceiling): neither the coder's low-pass nor a
// limiter has anything to take, and the file keeps the master's loudness at the low MP3 rates too. LAME's
// preset for those rates scales the coder's input by 0.95 (-0.45 dB); that scale is given back in front of
// the coder, and the decoded file's peaks stay where the master's are.
TEST(EncodedDeliveryFFmpeg, ADarkQuietMasterKeepsItsLoudnessAtLowMp3Rates) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const double rate = 44100, seconds = 4;
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (uint32_t c = 0; c < 2; ++c) {
        // Tones under 1 kHz over noise low-passed four times at 1.5 kHz, swelling a little at 2 Hz.
        uint32_t seed = 91 + c;
        double lp[4] = {0, 0, 0, 0};
        const double a = std::exp(-2 * M_PI * 1500 / rate);
        for (size_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            double x = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
            for (double& s : lp) x = s = (1 - a) * x + a * s;
            const double t = static_cast<double>(i) / rate;
            const double tones = 0.5 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 330.5 * t + c) +
                                 0.2 * std::sin(2 * M_PI * 550 * t) + 0.1 * std::sin(2 * M_PI * 880 * t);
            channels[c][i] = static_cast<float>((tones + 6 * x) * (0.9 + 0.1 * std::sin(2 * M_PI * 2 * t)));
        }
    }
    const Float32AudioClipPtr master = masterPeakingAt(rate, channels, -8.0);
    const Ebur128Summary own = measureLoudness(master->pcmBuffer(), 0, master->pcmBuffer().frameLength());
    std::printf("[figures] master %.3f LUFS, %.2f dBTP\n", own.integratedLufs, own.truePeakDbtp);
    ASSERT_GT(own.integratedLufs, -18.0);

    MasteringOptions options;
    options.loudness = -14.0;
    for (ExportFormat format : {ExportFormat::mp3_128, ExportFormat::mp3_96}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const auto file = out.path() / ("song." + std::string(rawValue(format)) + ".mp3");
        const ExportReport report = exportClip(master, format, file, options, testing::shippedPack());
        ASSERT_TRUE(report.achievedLoudnessLufs && report.masterLoudnessLufs && report.achievedTruePeakDbtp);
        const testing::MeterReading decoded = independentReading(file);
        std::printf("[figures] %s: master %.3f LUFS %.2f dBTP, file %+.3f LU as told (%+.3f by libebur128), "
                    "%.2f dBTP, %d encodes\n",
                    std::string(rawValue(format)).c_str(), own.integratedLufs, own.truePeakDbtp,
                    *report.achievedLoudnessLufs - *report.masterLoudnessLufs,
                    decoded.integratedLufs - own.integratedLufs, *report.achievedTruePeakDbtp, report.encodes);
        EXPECT_NEAR(decoded.integratedLufs, own.integratedLufs, 0.1);
        EXPECT_NEAR(*report.achievedLoudnessLufs, *report.masterLoudnessLufs, 0.1);
        // The peaks come back with the loudness, no further than the coder's own noise puts them.
        EXPECT_LE(decoded.truePeakDbtp, own.truePeakDbtp + 0.2);
        EXPECT_EQ(report.encodes, 1);
        EXPECT_TRUE(report.meetsLoudness);
        EXPECT_TRUE(report.meetsTruePeakCeiling);
        EXPECT_FALSE(report.warning);
    }
}

}  // namespace
}  // namespace zantoro
