#include "engine/encoded_delivery.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "engine/atomic_replace.h"
#include "engine/export_writer.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TestSignal;

TEST(EncodedDelivery, PreEncodeChainAndMeasureFilter) {
    EXPECT_EQ(deliveryPreEncodeChain("fltp", 44100, "delivery", 0.35),
              "[0:a]volume=-0.3500dB,aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
              "aformat=sample_fmts=fltp:channel_layouts=stereo[delivery]");
    EXPECT_EQ(deliveryPreEncodeChain("s16", 48000, "delivery", 0.0001),
              "[0:a]aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
              "aformat=sample_fmts=s16:channel_layouts=stereo[delivery]");
    EXPECT_EQ(deliveryMeasureFilter(-11.2, -1.0, 7.0, "full"),
              "loudnorm=I=-11.2000:TP=-1.0000:LRA=7.0000:print_format=json");
    EXPECT_EQ(deliveryMeasureFilter(-14, -2.0, 9.0, "tp"),
              "loudnorm=I=-14.0000:TP=-2.0000:LRA=9.0000:measure_mode=tp:print_format=json");
}

TEST(EncodedDelivery, EncodeArguments) {
    EXPECT_EQ(deliveryEncodeArguments("/j/master.float32.wav", "CHAIN", "libfdk_aac", {}, "256k", "/j/a.m4a"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/j/master.float32.wav",
                                        "-filter_complex", "CHAIN", "-map", "[delivery]", "-c:a",
                                        "libfdk_aac", "-profile:a", "aac_low", "-b:a", "256k", "/j/a.m4a"}));
    EXPECT_EQ(deliveryEncodeArguments("/i.wav", "C", "aac", {"-aac_coder", "fast"}, "96k", "/o.m4a"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/i.wav", "-filter_complex",
                                        "C", "-map", "[delivery]", "-c:a", "aac", "-aac_coder", "fast",
                                        "-b:a", "96k", "/o.m4a"}));
}

TEST(EncodedDelivery, LoopLimits) {
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 2;
    pack.postEncodeTruePeakMaxTotalTrimDb = 1.0;
    pack.postEncodeTruePeakMaxStepDb = 0.5;
    DeliveryLoopSettings at1 = deliveryLoopSettings(pack, -1.0);
    EXPECT_EQ(at1.passes, 2);
    EXPECT_EQ(at1.totalTrimDb, 1.0);
    EXPECT_EQ(at1.renderCeilingDbtp, -1.06);
    const DeliveryLoopSettings at2 = deliveryLoopSettings(pack, -2.0);
    EXPECT_EQ(at2.passes, 5);
    EXPECT_EQ(at2.totalTrimDb, 2.0);

    // 0.01 dB over the request is 0.07 dB over the render ceiling.
    EXPECT_NEAR(*nextDeliveryTrim(at1, 0, 0, -0.99), 0.07, 1e-12);
    // The 0.05 dB floor applies only close to the render ceiling.
    at1.stopThresholdDbtp = -1.1;
    EXPECT_NEAR(*nextDeliveryTrim(at1, 0, 0, -1.08), 0.05, 1e-12);
    at1.stopThresholdDbtp = -1.0;
    EXPECT_NEAR(*nextDeliveryTrim(at1, 0, 0, 2.0), 0.5, 1e-12);    // step limit
    EXPECT_NEAR(*nextDeliveryTrim(at1, 0.8, 1, 2.0), 1.0, 1e-12);  // budget
    EXPECT_FALSE(nextDeliveryTrim(at1, 1.0, 1, 2.0));
    EXPECT_FALSE(nextDeliveryTrim(at1, 0.5, 2, 2.0));  // passes used up
    EXPECT_FALSE(nextDeliveryTrim(at1, 0, 0, -1.0));   // within
    EXPECT_FALSE(nextDeliveryTrim(at1, 0, 0, std::nan("")));
    pack.postEncodeTruePeakMaxCorrectionPasses = 0;
    EXPECT_FALSE(nextDeliveryTrim(deliveryLoopSettings(pack, -1.0), 0, 0, 0.5));
    EXPECT_TRUE(nextDeliveryTrim(deliveryLoopSettings(pack, -1.5), 0, 0, 0.5));
}

// An ffmpeg stand-in: encodes write "attempt-N" into their output file, measures answer scripted true peaks.
struct ScriptedEncoder {
    std::deque<double> truePeaks;
    std::vector<std::vector<std::string>> runs;
    ToolRunner runner() {
        return [this](const std::filesystem::path&, const std::vector<std::string>& args) {
            runs.push_back(args);
            if (std::find(args.begin(), args.end(), "-b:a") != args.end()) {
                std::ofstream(args.back()) << std::filesystem::path(args.back()).stem().string();
                return ToolOutput{};
            }
            const double tp = truePeaks.front();
            truePeaks.pop_front();
            const std::string json = std::string(R"({"input_i":"-11.0","input_lra":"3","input_tp":")") +
                                     std::to_string(tp) + R"(","input_thresh":"-21","target_offset":"0"})";
            return ToolOutput{"", "[Parsed_loudnorm_0 @ 0x1]\n" + json + "\n"};
        };
    }
};

ExportHooks scripted(ScriptedEncoder& encoder) {
    ExportHooks hooks;
    hooks.locateFFmpeg = [] { return std::filesystem::path("/opt/none/ffmpeg"); };
    hooks.runner = encoder.runner();
    return hooks;
}

TEST(EncodedDelivery, KeepsTheLowestTruePeakAndWarnsWhenNoneMeetsTheCeiling) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    const auto destination = out.path() / "song.mp3";
    std::ofstream(destination) << "the user's old file";
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    pack.postEncodeTruePeakMaxStepDb = 0.5;
    pack.postEncodeTruePeakMaxTotalTrimDb = 1.5;
    ScriptedEncoder encoder;
    // A trim that makes things worse (-0.5 -> +1.8) must not decide the delivery.
    encoder.truePeaks = {-0.5, 1.8, -0.9, -0.7};
    const ExportReport report =
        exportEncodedDelivery(testing::clipOf(TestSignal::sine, 44100, 0.2), ExportFormat::mp3_128,
                              MasteringOptions{}, destination, pack, scripted(encoder));
    EXPECT_EQ(report.encodes, 4);
    EXPECT_EQ(testing::readBytes(destination), "attempt-3");
    ASSERT_TRUE(report.achievedTruePeakDbtp);
    EXPECT_NEAR(*report.achievedTruePeakDbtp, -0.9, 1e-9);
    EXPECT_FALSE(report.meetsTruePeakCeiling);
    ASSERT_TRUE(report.warning);
    EXPECT_EQ(*report.warning, "The exported file peaks at -0.90 dBTP, above the -1.00 dBTP ceiling.");
    // The trims as encoded: 0, 0.5, 1.0, 1.16.
    std::vector<std::string> chains;
    for (const auto& run : encoder.runs) {
        if (std::find(run.begin(), run.end(), "-b:a") != run.end()) chains.push_back(run[6]);
    }
    ASSERT_EQ(chains.size(), 4u);
    EXPECT_EQ(chains[0].find("volume"), std::string::npos);
    EXPECT_NE(chains[1].find("volume=-0.5000dB"), std::string::npos);
    EXPECT_NE(chains[2].find("volume=-1.0000dB"), std::string::npos);
    EXPECT_NE(chains[3].find("volume=-1.1600dB"), std::string::npos);
    EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

TEST(EncodedDelivery, FirstEncodeWithinTheCeilingIsDelivered) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    ScriptedEncoder encoder;
    encoder.truePeaks = {-1.2};
    const ExportReport report = exportEncodedDelivery(
        testing::clipOf(TestSignal::sine, 48000, 0.2), ExportFormat::mp3_320, MasteringOptions{},
        out.path() / "a.mp3", testing::shippedPack(), scripted(encoder));
    EXPECT_EQ(report.encodes, 1);
    EXPECT_TRUE(report.meetsTruePeakCeiling);
    EXPECT_FALSE(report.warning);
    EXPECT_EQ(encoder.runs.size(), 2u);
    EXPECT_EQ(encoder.runs[0][11], "-b:a");
    EXPECT_EQ(encoder.runs[0][12], "320k");
    EXPECT_EQ(testing::readBytes(out.path() / "a.mp3"), "attempt-1");
}

TEST(EncodedDelivery, WavFormatsAreRefused) {
    try {
        exportEncodedDelivery(testing::clipOf(TestSignal::sine, 48000, 0.1), ExportFormat::wav24,
                              MasteringOptions{}, "/tmp/x.wav", testing::shippedPack());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 144);
        EXPECT_EQ(e.description, "The local mastering engine lossy export only supports MP3 and M4A.");
    }
}

TEST(AtomicReplace, OldFileSurvivesAFailureAndNothingIsLeft) {
    testing::ScopedTemporaryFolder folder;
    const auto destination = folder.path() / "song.wav";
    const auto source = folder.path() / "new.wav";
    std::ofstream(destination) << "old";
    std::ofstream(source) << "new bytes";
    {
        testing::ScopedUnwritableFolder locked(folder.path());
        ASSERT_TRUE(locked.isActive());
        EXPECT_THROW(replaceFileAtomically(destination, source), Error);
    }
    EXPECT_EQ(testing::readBytes(destination), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    EXPECT_THROW(replaceFileAtomically(destination, folder.path() / "missing.wav"), Error);
    EXPECT_EQ(testing::readBytes(destination), "old");
    replaceFileAtomically(destination, source);
    EXPECT_EQ(testing::readBytes(destination), "new bytes");
    // A name near the file-name limit still gets a temporary name beside it.
    const auto longName = folder.path() / (std::string(250, 'x') + ".wav");
    replaceFileAtomically(longName, source);
    EXPECT_EQ(testing::readBytes(longName), "new bytes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
}

TEST(AtomicReplace, KeepsTheUsersFileModeAndLeavesTheUmaskAlone) {
    testing::ScopedTemporaryFolder folder;
    const auto source = folder.path() / "new.wav";
    std::ofstream(source) << "new bytes";
    const mode_t previousMask = ::umask(027);
    struct Case {
        const char* name;
        std::optional<mode_t> existingMode;
        mode_t expected;
    };
    // A new file gets the user's default (0666 less the umask); an existing one keeps its own mode.
    for (const Case& c : {Case{"new.mp3", std::nullopt, 0640}, Case{"private.mp3", 0600, 0600},
                          Case{"shared.mp3", 0664, 0664}, Case{"readonly.mp3", 0444, 0444}}) {
        const auto destination = folder.path() / c.name;
        if (c.existingMode) {
            std::ofstream(destination) << "old";
            ASSERT_EQ(::chmod(destination.c_str(), *c.existingMode), 0);
        }
        replaceFileAtomically(destination, source);
        EXPECT_EQ(testing::readBytes(destination), "new bytes") << c.name;
        EXPECT_EQ(std::filesystem::status(destination).permissions(), std::filesystem::perms(c.expected))
            << c.name;
    }
    EXPECT_EQ(::umask(previousMask), 027);
}

TEST(ExportWriter, Float32ReplacesTheDestinationWithTheCanonicalImage) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder folder;
    const auto destination = folder.path() / "song-MASTERED-WAV32F.wav";
    std::ofstream(destination) << "old";
    const Float32AudioClipPtr clip = testing::clipOf(TestSignal::music, 44100, 0.5);
    // The float32 road needs no ffmpeg.
    ExportHooks noTool;
    noTool.locateFFmpeg = []() -> std::filesystem::path { throw Error("Zantoro.Export", 20, "missing"); };
    exportClip(clip, ExportFormat::wavFloat32, destination, MasteringOptions{}, testing::shippedPack(),
               noTool);
    const WavImage image = clip->canonicalFloat32WavData();
    EXPECT_EQ(testing::readBytes(destination), std::string(image->begin(), image->end()));

    // An unwritable folder: the error, and the old file byte-identical.
    const std::string before = testing::readBytes(destination);
    const Float32AudioClipPtr other = testing::clipOf(TestSignal::sine, 44100, 0.5);
    {
        testing::ScopedUnwritableFolder locked(folder.path());
        EXPECT_THROW(exportClip(other, ExportFormat::wavFloat32, destination, MasteringOptions{},
                                testing::shippedPack()),
                     Error);
    }
    EXPECT_EQ(testing::readBytes(destination), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace zantoro
