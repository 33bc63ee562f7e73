#include "engine/export_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "audio/audio_errors.h"
#include "engine/render_driver.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TestSignal;

struct Expected {
    ExportFormat format;
    const char* codec;
    int bits;  // WAV: bits per sample
    int kbps;  // MP3/M4A: nominal bit rate
};

// One loud master shared by the export tests (rendering it is the slow part). Call it before setting a test's
// own support folder: its render uses (and then resets) one of its own.
const Float32AudioClipPtr& loudMaster() {
    static const Float32AudioClipPtr master = [] {
        testing::ScopedAppSupportRoot support;
        MasteringOptions options;
        options.loudness = -9.0;
        return renderMaster(testing::clipOf(TestSignal::music, 44100, 2), options, testing::shippedPack(),
                            {});
    }();
    return master;
}

TEST(ExportWriterFFmpeg, EveryFormatWithItsCodecRateDepthAndTruePeak) {
    const Float32AudioClipPtr& master = loudMaster();  // before this test's own support folder is set
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const double seconds = master->pcmBuffer().frameLength() / 44100.0;
    const Expected table[] = {
        {ExportFormat::wavFloat32, "pcm_f32le", 32, 0}, {ExportFormat::wav24, "pcm_s24le", 24, 0},
        {ExportFormat::wav16, "pcm_s16le", 16, 0},      {ExportFormat::mp3_320, "mp3", 0, 320},
        {ExportFormat::mp3_256, "mp3", 0, 256},         {ExportFormat::mp3_128, "mp3", 0, 128},
        {ExportFormat::mp3_96, "mp3", 0, 96},           {ExportFormat::m4a_320, "aac", 0, 320},
        {ExportFormat::m4a_256, "aac", 0, 256},         {ExportFormat::m4a_128, "aac", 0, 128},
        {ExportFormat::m4a_96, "aac", 0, 96},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(std::string(rawValue(e.format)));
        const auto destination = out.path() / ("song." + std::string(fileExtension(e.format)));
        std::ofstream(destination) << "an older export";
        const ExportReport report =
            exportClip(master, e.format, destination, MasteringOptions{}, testing::shippedPack());
        const testing::ProbedStream probed = testing::probeFile(destination);
        EXPECT_EQ(probed.codecName, e.codec);
        EXPECT_EQ(probed.sampleRate, 44100);
        EXPECT_EQ(probed.channels, 2);
        if (e.bits > 0) {
            EXPECT_EQ(probed.bitsPerRawSample, e.bits);
            EXPECT_NEAR(probed.durationSeconds, seconds, 0.001);
        } else {
            // Encoders pad a little at both ends; the bit rate is the nominal one within the container's
            // overhead on two seconds (for AAC also the coded lead-in frame, which the duration leaves out).
            EXPECT_NEAR(probed.durationSeconds, seconds, 0.08);
            const double leadIn =
                group(e.format) == ExportFormatGroup::m4a ? kAacLeadInFrames / 44100.0 / seconds : 0;
            EXPECT_NEAR(probed.bitRate / 1000.0, e.kbps, e.kbps * (0.12 + leadIn));
        }
        const testing::MeterReading reading = testing::measureFile(destination);
        std::printf("[figures] %s: TP %.1f dBTP (delivery measured %.2f, %d encodes), I %.1f LUFS\n",
                    std::string(rawValue(e.format)).c_str(), reading.truePeakDbtp,
                    report.achievedTruePeakDbtp.value_or(std::nan("")), report.encodes,
                    reading.integratedLufs);
        if (e.bits > 0 || e.kbps >= 256) {
            EXPECT_LE(reading.truePeakDbtp, -1.0);
        }
        if (report.achievedTruePeakDbtp) {
            EXPECT_EQ(report.meetsTruePeakCeiling, *report.achievedTruePeakDbtp <= -1.0);
            // A delivery that misses either measure says so (a low rate can cost loudness instead of peak).
            EXPECT_EQ(report.warning.has_value(), !report.meetsTruePeakCeiling || !report.meetsLoudness);
        }
        EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
    }
    // Only the exported files remain beside each other: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 3);
}

// A master that starts at full level on its first sample: a 1 kHz tone peaking at -1.1 dBTP. FFmpeg's AAC
// encoder codes the first frame of such a song with a spike of up to +3 dB (+2.2 dBTP at 96 kbps), which a
// gain trim can only take off the whole song. The delivery keeps the song's loudness and start.
TEST(ExportWriterFFmpeg, ASongThatStartsLoudKeepsItsLoudnessAndStartUnderTheCeiling) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const double rate = 44100, seconds = 2;
    const float amplitude = static_cast<float>(std::pow(10.0, -1.1 / 20));
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(rate * seconds)));
    for (auto& channel : channels)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] =
                amplitude * static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate));
    const Float32AudioClipPtr master =
        Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, channels), "wav");
    const auto wav = out.path() / "master.wav";
    exportClip(master, ExportFormat::wavFloat32, wav, MasteringOptions{}, testing::shippedPack());
    const testing::MeterReading reference = testing::measureFile(wav);
    for (ExportFormat format : {ExportFormat::m4a_256, ExportFormat::m4a_128, ExportFormat::m4a_96}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const auto file = out.path() / "song.m4a";
        const ExportReport report =
            exportClip(master, format, file, MasteringOptions{}, testing::shippedPack());
        const testing::MeterReading reading = testing::measureFile(file);
        std::printf("[figures] %s: TP %.2f dBTP, I %+.2f LU against the master, %d encodes\n",
                    std::string(rawValue(format)).c_str(), reading.truePeakDbtp,
                    reading.integratedLufs - reference.integratedLufs, report.encodes);
        EXPECT_LE(reading.truePeakDbtp, -1.0);
        EXPECT_NEAR(reading.integratedLufs, reference.integratedLufs, 0.3);
        EXPECT_TRUE(report.meetsTruePeakCeiling);
        EXPECT_TRUE(report.meetsLoudness);
        EXPECT_FALSE(report.warning);
        // The lead-in in front of the encoder is not in the decoded file.
        EXPECT_NEAR(testing::probeFile(file).durationSeconds, seconds, 0.005);
    }
}

// A dense, lopsided master's hats are noise-like. An AAC coder that substitutes noise for such bands decodes
// them as a different waveform, a few samples several dB over the master's peak wherever it chooses, and the
// limiter in front of the encoder, chasing them, took 0.7-0.8 LU off the song at 128 and 96 kbps. Coded as
// the song, the hats carry ordinary coding noise: each rate ends within the ceiling, never louder than the
// master, and from 128 kbps up near its loudness. At 96 kbps the coder's noise on this master's peaks asks
// for more than the limiter's few steps, and the turned-down last encode ends up to about 1 LU under: told.
TEST(ExportWriterFFmpeg, AacDeliveryOfADenseMastersHatsKeepsTheCeilingAndTheLoudness) {
    const Float32AudioClipPtr master = [] {
        testing::ScopedAppSupportRoot support;
        // Lopsided (fuller positive half-waves), as a limiter pushed hard leaves a mix.
        const PcmBuffer pcm = testing::generateSignal(TestSignal::music, 44100, 3);
        std::vector<std::vector<float>> channels(2, std::vector<float>(pcm.frameLength()));
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < pcm.frameLength(); ++i) {
                const float x = pcm.sample(c, i);
                channels[c][i] = x + 0.35f * x * x;
            }
        }
        MasteringOptions options;
        options.loudness = -9.0;
        options.dynamics = DynamicsStyle::denser;
        return renderMaster(Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(44100, channels), "wav"),
                            options, testing::shippedPack(DynamicsStyle::denser), {});
    }();
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const testing::MeterReading reference = testing::measureClip(*master);
    for (ExportFormat format :
         {ExportFormat::m4a_320, ExportFormat::m4a_256, ExportFormat::m4a_128, ExportFormat::m4a_96}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const auto file = out.path() / "song.m4a";
        const ExportReport report =
            exportClip(master, format, file, MasteringOptions{}, testing::shippedPack());
        ASSERT_FALSE(report.attemptTruePeaks.empty());
        const testing::MeterReading reading = testing::measureFile(file);
        std::printf(
            "[figures] %s: master %.2f dBTP, first encode %+.2f dBTP, delivered %.2f dBTP, %+.2f LU, "
            "%d encodes\n",
            std::string(rawValue(format)).c_str(), reference.truePeakDbtp, report.attemptTruePeaks.front(),
            reading.truePeakDbtp, reading.integratedLufs - reference.integratedLufs, report.encodes);
        EXPECT_LE(report.attemptTruePeaks.front(), reference.truePeakDbtp + 2.0);
        EXPECT_LE(reading.truePeakDbtp, -1.0);
        EXPECT_TRUE(report.meetsTruePeakCeiling);
        const double difference = reading.integratedLufs - reference.integratedLufs;
        EXPECT_LE(difference, 0.2);
        if (format != ExportFormat::m4a_96) {
            EXPECT_GE(difference, -0.5);
            EXPECT_FALSE(report.warning);
        } else {
            // Told when under by more than 0.5 LU by the delivery's own reading; this meter and that one
            // differ by a few hundredths, so only the clear cases are held to it here.
            EXPECT_GE(difference, -1.2);
            if (difference < -0.6) {
                EXPECT_TRUE(report.warning);
            }
            if (difference > -0.4) {
                EXPECT_FALSE(report.warning);
            }
        }
    }
}

// An M4A states the master's length to the sample: the edit list that hides the coder's priming, the lead-in
// and the last frame's padding is counted in samples of the encode rate, not rounded to the millisecond
// (which made the file say it was up to 31 samples longer or 17 shorter than the master).
TEST(ExportWriterFFmpeg, M4aStatesTheMastersLengthInSamples) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    struct Case {
        double rate;
        size_t frames;
    };
    for (const Case& c : {Case{44100, 103441}, Case{48000, 97331}}) {
        SCOPED_TRACE(c.rate);
        // A tone well under the ceiling: one encode.
        std::vector<std::vector<float>> channels(2, std::vector<float>(c.frames));
        for (auto& channel : channels)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] =
                    0.4f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / c.rate));
        const Float32AudioClipPtr master =
            Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(c.rate, channels), "wav");
        const auto file = out.path() / "song.m4a";
        exportClip(master, ExportFormat::m4a_128, file, MasteringOptions{}, testing::shippedPack());
        const testing::ProbedStream probed = testing::probeFile(file);
        ASSERT_EQ(probed.timeBaseNumerator, 1);
        ASSERT_EQ(probed.timeBaseDenominator, static_cast<int64_t>(c.rate));
        EXPECT_EQ(probed.durationTs, static_cast<int64_t>(c.frames));
        EXPECT_NEAR(probed.durationSeconds * c.rate, static_cast<double>(c.frames), 0.5);
    }
}

// An ffmpeg that always fails with a message.
std::filesystem::path failingTool(const std::filesystem::path& folder) {
    const auto tool = folder / "ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\necho '  Encoder failed here  ' >&2\nexit 3\n";
    ::chmod(tool.c_str(), 0755);
    return tool;
}

TEST(ExportWriterFFmpeg, ForcedFailuresLeaveTheDestinationByteIdentical) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    testing::ScopedTemporaryFolder bin;
    const Float32AudioClipPtr clip = testing::clipOf(TestSignal::music, 44100, 0.5);
    const std::string oldBytes = "the user's earlier export, which must survive";

    ExportHooks missing;
    missing.locateFFmpeg = []() -> std::filesystem::path { throw audio_errors::ffmpegMissing(); };
    ExportHooks failing;
    const auto tool = failingTool(bin.path());
    failing.locateFFmpeg = [&] { return tool; };

    struct Case {
        const char* name;
        ExportFormat format;
        const ExportHooks* hooks;
        bool lockFolder;
        std::string domain;
        int64_t code;
        std::string description;  // empty: not checked
    };
    const Case cases[] = {
        {"wav24 without ffmpeg", ExportFormat::wav24, &missing, false, "Zantoro.Export", 20, ""},
        {"mp3 without ffmpeg", ExportFormat::mp3_320, &missing, false, "Zantoro.Export", 20, ""},
        {"m4a without ffmpeg", ExportFormat::m4a_128, &missing, false, "Zantoro.Export", 20, ""},
        {"wav16 encoder error", ExportFormat::wav16, &failing, false, "Zantoro.Export", 3,
         "Encoder failed here"},
        {"mp3 encoder error", ExportFormat::mp3_256, &failing, false, "Zantoro.FFmpeg", 3, ""},
        {"m4a encoder error", ExportFormat::m4a_320, &failing, false, "Zantoro.FFmpeg", 3, ""},
        {"wav32 unwritable", ExportFormat::wavFloat32, nullptr, true, "POSIX", 0, ""},
        {"wav24 unwritable", ExportFormat::wav24, nullptr, true, "POSIX", 0, ""},
        {"mp3 unwritable", ExportFormat::mp3_96, nullptr, true, "POSIX", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = out.path() / ("song." + std::string(fileExtension(c.format)));
        std::ofstream(destination, std::ios::trunc) << oldBytes;
        try {
            std::optional<testing::ScopedUnwritableFolder> locked;
            if (c.lockFolder) {
                locked.emplace(out.path());
                ASSERT_TRUE(locked->isActive());
            }
            exportClip(clip, c.format, destination, MasteringOptions{}, testing::shippedPack(),
                       c.hooks ? *c.hooks : ExportHooks{});
            ADD_FAILURE() << "the export must fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain, c.domain);
            if (c.code != 0) EXPECT_EQ(e.code, c.code);
            if (!c.description.empty()) EXPECT_EQ(e.description, c.description);
        }
        EXPECT_EQ(testing::readBytes(destination), oldBytes);
        EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 3);
}

TEST(ExportWriterFFmpeg, TranscodeWithEmptyErrorTextSaysSo) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder bin;
    testing::ScopedTemporaryFolder out;
    const auto tool = bin.path() / "ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\nexit 7\n";
    ::chmod(tool.c_str(), 0755);
    ExportHooks hooks;
    hooks.locateFFmpeg = [&] { return tool; };
    try {
        exportClip(testing::clipOf(TestSignal::sine, 48000, 0.2), ExportFormat::wav24, out.path() / "x.wav",
                   MasteringOptions{}, testing::shippedPack(), hooks);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain, "Zantoro.Export");
        EXPECT_EQ(e.code, 7);
        EXPECT_EQ(e.description, "FFmpeg export failed.");
    }
    EXPECT_FALSE(std::filesystem::exists(out.path() / "x.wav"));
    EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
}

}  // namespace
}  // namespace zantoro
