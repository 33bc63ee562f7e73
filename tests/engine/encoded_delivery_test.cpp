#include "engine/encoded_delivery.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "audio/float32_wav.h"
#include "engine/atomic_replace.h"
#include "engine/delivery_encoders.h"
#include "engine/export_writer.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/master_meter.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"
#include "platform/number_format.h"

namespace zantoro {
namespace {

using testing::TestSignal;

TEST(EncodedDelivery, PreEncodeChainAndDecodeArguments) {
    EXPECT_EQ(deliveryPreEncodeChain("fltp", 44100, "delivery", {.gainDb = -0.35}),
              "[0:a]volume=-0.3500dB,aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
              "aformat=sample_fmts=fltp:channel_layouts=stereo[delivery]");
    EXPECT_EQ(deliveryPreEncodeChain("s16", 48000, "delivery", {.gainDb = 0.0001}),
              "[0:a]aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
              "aformat=sample_fmts=s16:channel_layouts=stereo[delivery]");
    // The limiter runs oversampled; the AAC lead-in is stamped before time zero.
    EXPECT_EQ(
        deliveryPreEncodeChain("fltp", 44100, "delivery", {.gainDb = -0.4, .limitDbfs = -2.0}, 1024),
        "[0:a]volume=-0.4000dB,aresample=osr=176400:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20,"
        "alimiter=limit=0.794328:attack=0.5:release=5.0:level=disabled:latency=1,highpass=f=2:poles=1,"
        "aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
        "adelay=1024S:all=1,asetpts=PTS-1024/SR/"
        "TB,aformat=sample_fmts=fltp:channel_layouts=stereo[delivery]");
    // The coder's own input scale is given back last, after the limiter and the resampler, where the coder
    // takes it; none where the coder has none.
    EXPECT_EQ(deliveryPreEncodeChain("fltp", 44100, "delivery", {}, 0, 0.95),
              "[0:a]aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=28,volume=1.052632,"
              "aformat=sample_fmts=fltp:channel_layouts=stereo[delivery]");
    EXPECT_EQ(
        deliveryPreEncodeChain("fltp", 48000, "delivery", {.gainDb = -0.2, .limitDbfs = -2.0}, 0, 0.97),
        "[0:a]volume=-0.2000dB,aresample=osr=192000:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20,"
        "alimiter=limit=0.794328:attack=0.5:release=5.0:level=disabled:latency=1,highpass=f=2:poles=1,"
        "aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,volume=1.030928,"
        "aformat=sample_fmts=fltp:channel_layouts=stereo[delivery]");
    EXPECT_EQ(deliveryPreEncodeChain("fltp", 44100, "delivery", {}, 0, 1.0),
              deliveryPreEncodeChain("fltp", 44100, "delivery", {}));
    // Each encode is decoded, as a player decodes it, to float samples at its own rate for the engine's meter.
    // The same run reads the decoded stream's peak at 192 kHz.
    EXPECT_EQ(deliveryDecodeArguments("/g/attempt-2.m4a", "/g/attempt-2.decoded.wav"),
              (std::vector<std::string>{
                  "-hide_banner", "-nostats", "-nostdin", "-y", "-i", "/g/attempt-2.m4a", "-filter_complex",
                  "[0:a:0]asplit=2[decoded][peak];[peak]aresample=192000,astats=metadata=0:reset=0:"
                  "measure_overall=Peak_level:measure_perchannel=none,anullsink",
                  "-map", "[decoded]", "-c:a", "pcm_f32le", "-f", "wav", "/g/attempt-2.decoded.wav"}));
}

// A decoded file is read exactly as the master is read: the same meter, the same figures.
TEST(EncodedDelivery, ADecodedFileIsReadWithTheMastersMeter) {
    testing::ScopedTemporaryFolder folder;
    const Float32AudioClipPtr clip = testing::clipOf(TestSignal::music, 48000, 1.5);
    const auto wav = folder.path() / "attempt-1.decoded.wav";
    const WavImage image = clip->canonicalFloat32WavData();
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(image->data()),
                                               static_cast<std::streamsize>(image->size()));
    const Ebur128Summary own = measureLoudness(clip->pcmBuffer(), 0, clip->pcmBuffer().frameLength());
    const DeliveryMeasurement read = measureDecodedDelivery(wav);
    EXPECT_EQ(read.integratedLufs, own.integratedLufs);
    EXPECT_EQ(read.truePeakDbtp, own.truePeakDbtp);
    // A file with no frames is not a reading.
    auto header = canonicalFloat32WavHeader(*PcmBuffer::fromChannels(48000, {{0.0f}, {0.0f}}));
    header[4] = 36;  // the RIFF size and the data size of no samples
    header[40] = 0;
    const auto empty = folder.path() / "empty.wav";
    std::ofstream(empty, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());
    EXPECT_THROW(measureDecodedDelivery(empty), Error);
    EXPECT_THROW(measureDecodedDelivery(folder.path() / "missing.wav"), Error);
}

TEST(EncodedDelivery, EncodeArguments) {
    EXPECT_EQ(deliveryEncodeArguments("/j/master.float32.wav", "CHAIN", "libfdk_aac", "256k", "/j/a.m4a"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/j/master.float32.wav",
                                        "-filter_complex", "CHAIN", "-map", "[delivery]", "-c:a",
                                        "libfdk_aac", "-profile:a", "aac_low", "-b:a", "256k", "/j/a.m4a"}));
    EXPECT_EQ(deliveryEncodeArguments("/i.wav", "C", "aac", "96k", "/o.m4a"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/i.wav", "-filter_complex",
                                        "C", "-map", "[delivery]", "-c:a", "aac", "-aac_pns", "0", "-aac_tns",
                                        "0", "-b:a", "96k", "/o.m4a"}));
    // An M4A states its length in samples of the encode rate, in the encode and in the final copy.
    EXPECT_EQ(deliveryEncodeArguments("/i.wav", "C", "aac", "128k", "/o.m4a", 48000),
              (std::vector<std::string>{"-hide_banner",
                                        "-nostdin",
                                        "-y",
                                        "-i",
                                        "/i.wav",
                                        "-filter_complex",
                                        "C",
                                        "-map",
                                        "[delivery]",
                                        "-c:a",
                                        "aac",
                                        "-aac_pns",
                                        "0",
                                        "-aac_tns",
                                        "0",
                                        "-b:a",
                                        "128k",
                                        "-movie_timescale",
                                        "48000",
                                        "/o.m4a"}));
    EXPECT_EQ(deliveryCopyArguments("/g/attempt-2.m4a", 44100, "/j/delivery.m4a"),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-i", "/g/attempt-2.m4a", "-vn",
                                        "-map", "0:a:0", "-c:a", "copy", "-movflags", "+faststart",
                                        "-movie_timescale", "44100", "/j/delivery.m4a"}));
}

TEST(EncodedDelivery, LoopLimits) {
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 2;
    pack.postEncodeTruePeakMaxTotalTrimDb = 1.0;
    pack.postEncodeTruePeakMaxStepDb = 0.5;
    const DeliveryLoopSettings at1 = deliveryLoopSettings(pack, -1.0);
    EXPECT_EQ(at1.passes, 2);
    EXPECT_EQ(at1.totalTrimDb, 1.0);
    EXPECT_EQ(at1.renderCeilingDbtp, -1.06);
    const DeliveryLoopSettings at2 = deliveryLoopSettings(pack, -2.0);
    EXPECT_EQ(at2.passes, 5);
    EXPECT_EQ(at2.totalTrimDb, 2.0);
    pack.postEncodeTruePeakMaxCorrectionPasses = 0;
    EXPECT_EQ(deliveryLoopSettings(pack, -1.0).passes, 0);
    EXPECT_EQ(deliveryLoopSettings(pack, -1.5).passes, 5);
}

// The master peaks at -1.1 dBTP and reads -14.0 LUFS; the ceiling is -1.0 dBTP (render ceiling -1.06); the
// pack allows 3 corrections of at most 0.5 dB each and 1.0 dB in all.
TEST(EncodedDelivery, NextShapingHoldsTheCodersOvershootAndNeverAddsGain) {
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    pack.postEncodeTruePeakMaxTotalTrimDb = 1.0;
    pack.postEncodeTruePeakMaxStepDb = 0.5;
    const DeliveryLoopSettings loop = deliveryLoopSettings(pack, -1.0);
    pack.postEncodeTruePeakMaxStepDb = 0.25;
    const DeliveryLoopSettings shortSteps = deliveryLoopSettings(pack, -1.0);
    const double nan = std::nan("");
    struct Case {
        const char* name;
        const DeliveryLoopSettings* loop;
        DeliveryShaping current;
        int corrections;
        DeliveryMeasurement measured;
        std::optional<DeliveryShaping> next;
    };
    const Case cases[] = {
        {"within the ceiling and the master's loudness", &loop, {}, 0, {-1.0, -14.25}, std::nullopt},
        {"a peak that is not a number", &loop, {}, 0, {nan, -14.0}, std::nullopt},
        {"corrections used up", &loop, {}, 3, {0.5, -14.0}, std::nullopt},
        // Within the ceiling and the tolerance, either way: delivered as it is.
        {"within the ceiling, 0.46 LU quieter", &loop, {}, 0, {-1.2, -14.46}, std::nullopt},
        {"within the ceiling, 0.45 LU louder", &loop, {}, 0, {-1.2, -13.55}, std::nullopt},
        // The coder's low-pass took loudness: no gain brings it back (the user is told instead).
        {"within the ceiling, 0.8 LU quieter", &loop, {}, 0, {-1.4, -14.8}, std::nullopt},
        // 1.1 dB of overshoot on the peaks: a limiter 1.1 dB and a margin under the render ceiling, no gain.
        {"over the ceiling", &loop, {}, 0, {0.0, -14.0}, DeliveryShaping{0, -1.06 - 1.1 - 0.1}},
        {"a little over", &loop, {}, 0, {-0.98, -14.0}, DeliveryShaping{0, -1.06 - 0.12 - 0.1}},
        // The margin grows with each correction; the overshoot is read against the last limiter.
        {"over again", &loop, {0, -1.6}, 1, {-0.9, -14.1}, DeliveryShaping{0, -1.06 - 0.7 - 0.2}},
        // Over the ceiling and quieter than the master: the peaks are held, nothing is added.
        {"over and quieter", &loop, {}, 0, {-0.9, -14.5}, DeliveryShaping{0, -1.06 - 0.2 - 0.1}},
        // Louder than the master: the gain comes down, by the pack's step at most, and takes the peaks with
        // it.
        {"louder than the master", &loop, {}, 0, {-1.3, -13.2}, DeliveryShaping{-0.5, std::nullopt}},
        {"louder, shorter steps", &shortSteps, {}, 0, {-1.3, -13.2}, DeliveryShaping{-0.25, std::nullopt}},
        {"louder and a little over", &loop, {}, 0, {-0.9, -13.2}, DeliveryShaping{-0.5, std::nullopt}},
        // The pack's total gain is used up: nothing changes, the loop stops.
        {"the total used up", &loop, {-1.0, std::nullopt}, 2, {-1.3, -13.0}, std::nullopt},
        // The limiter never sits more than 6 dB under the render ceiling; at that floor the loop stops.
        {"a wild overshoot", &loop, {0, -1.6}, 1, {9.0, -14.0}, DeliveryShaping{0, -7.06}},
        {"nothing left to change", &loop, {0, -7.06}, 2, {3.0, -14.0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DeliveryShaping> next =
            nextDeliveryShaping(*c.loop, c.current, c.corrections, -1.1, -14.0, c.measured);
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (!next) continue;
        EXPECT_NEAR(next->gainDb, c.next->gainDb, 1e-9);
        ASSERT_EQ(next->limitDbfs.has_value(), c.next->limitDbfs.has_value());
        if (next->limitDbfs) {
            EXPECT_NEAR(*next->limitDbfs, *c.next->limitDbfs, 1e-9);
        }
    }
    // A silent master (no finite peak or loudness) is shaped by the reading alone.
    const std::optional<DeliveryShaping> silent =
        nextDeliveryShaping(loop, {}, 0, -std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), {-0.5, -70});
    ASSERT_TRUE(silent);
    EXPECT_NEAR(silent->gainDb, 0, 1e-12);
    ASSERT_TRUE(silent->limitDbfs);
    EXPECT_NEAR(*silent->limitDbfs, -1.16, 1e-9);
}

// An ffmpeg stand-in: encodes write "attempt-N" into their output file, decodes write "decoded attempt-N"
// and print a scripted 192 kHz peak, and the meter answers scripted true peaks and loudness (as an offset
// from the master's own reading) for the decoded file of the latest encode.
struct ScriptedEncoder {
    std::deque<std::pair<double, double>> readings;  // true peak, loudness minus the master's
    std::deque<double> oversampledPeaks;             // each decode's 192 kHz sample peak (none: -60)
    double masterLufs = 0;
    std::vector<std::vector<std::string>> runs;
    std::string lastEncode;
    ToolRunner runner() {
        return [this](const std::filesystem::path&, const std::vector<std::string>& args) {
            runs.push_back(args);
            if (std::find(args.begin(), args.end(), "-b:a") != args.end()) {
                lastEncode = std::filesystem::path(args.back()).stem().string();
                std::ofstream(args.back()) << lastEncode;
                return ToolOutput{};
            }
            if (std::find(args.begin(), args.end(), "copy") != args.end()) {
                std::filesystem::copy_file(args[4], args.back());
                return ToolOutput{};
            }
            std::ofstream(args.back()) << "decoded " << testing::readBytes(args[5]);
            double peak = -60;
            if (!oversampledPeaks.empty()) {
                peak = oversampledPeaks.front();
                oversampledPeaks.pop_front();
            }
            return ToolOutput{"", "[Parsed_astats_2 @ 0x1] Overall\n[Parsed_astats_2 @ 0x1] Peak level dB: " +
                                      std::to_string(peak) + "\n"};
        };
    }
    std::function<DeliveryMeasurement(const std::filesystem::path&)> meter() {
        return [this](const std::filesystem::path& decoded) {
            EXPECT_EQ(testing::readBytes(decoded), "decoded " + lastEncode);
            const auto [tp, offset] = readings.front();
            readings.pop_front();
            return DeliveryMeasurement{tp, masterLufs + offset};
        };
    }
    std::vector<std::string> chains() const {
        std::vector<std::string> out;
        for (const auto& run : runs)
            if (std::find(run.begin(), run.end(), "-b:a") != run.end()) out.push_back(run[6]);
        return out;
    }
};

ExportHooks scripted(ScriptedEncoder& encoder) {
    ExportHooks hooks;
    hooks.locateFFmpeg = [] { return std::filesystem::path("/opt/none/ffmpeg"); };
    hooks.runner = encoder.runner();
    hooks.meter = encoder.meter();
    return hooks;
}

// A master as loud as a mastered song: peaks at -1.2 dBFS, longer than the meter's 400 ms block.
Float32AudioClipPtr masterFixture(double& lufs, double& peak) {
    const PcmBuffer music = testing::generateSignal(TestSignal::music, 44100, 1.0);
    float top = 0;
    for (uint32_t c = 0; c < music.channelCount(); ++c)
        for (uint32_t i = 0; i < music.frameLength(); ++i) top = std::max(top, std::abs(music.sample(c, i)));
    const float gain = static_cast<float>(std::pow(10.0, -1.2 / 20) / std::max(top, 1e-6f));
    std::vector<std::vector<float>> channels(music.channelCount(), std::vector<float>(music.frameLength()));
    for (uint32_t c = 0; c < music.channelCount(); ++c)
        for (uint32_t i = 0; i < music.frameLength(); ++i) channels[c][i] = music.sample(c, i) * gain;
    Float32AudioClipPtr clip = Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(44100, channels), "wav");
    const PcmBuffer& pcm = clip->pcmBuffer();
    const Ebur128Summary reading = measureLoudness(pcm, 0, pcm.frameLength());
    lufs = reading.integratedLufs;
    peak = reading.truePeakDbtp;
    return clip;
}

// The meter interpolates 4x; where the decode's 192 kHz peak reads higher, the higher reading is the file's
// true peak and holds the ceiling.
TEST(EncodedDelivery, TheHigherOfTheTwoPeakReadingsHoldsTheCeiling) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    ScriptedEncoder encoder;
    double masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(encoder.masterLufs, masterPeak);
    encoder.readings = {{-1.2, 0}, {-1.3, -0.1}};
    encoder.oversampledPeaks = {-0.8, -1.25};
    const ExportReport report = exportEncodedDelivery(master, ExportFormat::mp3_320, MasteringOptions{},
                                                      out.path() / "a.mp3", testing::shippedPack(),
                                                      scripted(encoder));
    EXPECT_TRUE(encoder.readings.empty());
    EXPECT_EQ(report.attemptTruePeaks, (std::vector<double>{-0.8, -1.25}));
    EXPECT_EQ(testing::readBytes(out.path() / "a.mp3"), "attempt-2");
    ASSERT_TRUE(report.achievedTruePeakDbtp);
    EXPECT_EQ(*report.achievedTruePeakDbtp, -1.25);
    EXPECT_TRUE(report.meetsTruePeakCeiling);
    // A decode that prints no peak is not a reading.
    ScriptedEncoder silent;
    silent.masterLufs = encoder.masterLufs;
    silent.readings = {{-1.2, 0}};
    ExportHooks hooks = scripted(silent);
    const ToolRunner inner = hooks.runner;
    hooks.runner = [&](const std::filesystem::path& tool, const std::vector<std::string>& args) {
        ToolOutput output = inner(tool, args);
        if (args.back().ends_with(".decoded.wav")) output.standardError = "size=N/A\n";
        return output;
    };
    EXPECT_THROW(exportEncodedDelivery(master, ExportFormat::mp3_320, MasteringOptions{}, out.path() / "b.mp3",
                                       testing::shippedPack(), hooks),
                 Error);
    EXPECT_FALSE(std::filesystem::exists(out.path() / "b.mp3"));
    EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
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
    double masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(encoder.masterLufs, masterPeak);
    // A correction that makes things worse (-0.5 -> +1.8) must not decide the delivery; nor does the last
    // encode, the lowest turned down, when it comes out higher still.
    encoder.readings = {{-0.5, 0}, {1.8, 0}, {-0.9, 0}, {-0.7, 0}, {-0.8, -0.4}};
    const ExportReport report = exportEncodedDelivery(master, ExportFormat::mp3_128, MasteringOptions{},
                                                      destination, pack, scripted(encoder));
    EXPECT_EQ(report.encodes, 5);
    EXPECT_EQ(testing::readBytes(destination), "attempt-3");
    ASSERT_TRUE(report.achievedTruePeakDbtp);
    EXPECT_NEAR(*report.achievedTruePeakDbtp, -0.9, 1e-9);
    EXPECT_FALSE(report.meetsTruePeakCeiling);
    EXPECT_TRUE(report.meetsLoudness);
    ASSERT_TRUE(report.warning);
    EXPECT_EQ(*report.warning, "The exported file peaks at -0.90 dBTP, above the -1.00 dBTP ceiling.");
    // The last resort's reading is in the report, though the file it gave was not the lowest.
    ASSERT_TRUE(report.lastResort);
    EXPECT_NEAR(report.lastResort->trimDb, 0.4, 1e-9);
    EXPECT_NEAR(report.lastResort->measured.truePeakDbtp, -0.8, 1e-9);
    EXPECT_FALSE(report.lastResort->delivered);
    // The first encode is the master as it is; the corrections limit the peaks instead of trimming the song.
    // (Every encode gives the coder's own 128 kbps input scale back last, which is not a gain on the song.)
    const std::vector<std::string> chains = encoder.chains();
    ASSERT_EQ(chains.size(), 5u);
    for (const std::string& chain : chains)
        EXPECT_NE(chain.find(",volume=1.052632,aformat="), std::string::npos) << chain;
    EXPECT_EQ(chains[0].find("dB"), std::string::npos);
    EXPECT_EQ(chains[0].find("alimiter"), std::string::npos);
    const double firstLimit = -1.06 - (-0.5 - masterPeak) - 0.1;
    EXPECT_NE(chains[1].find("alimiter=limit=" + graphNumber(std::pow(10.0, firstLimit / 20), 6)),
              std::string::npos);
    for (size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(chains[k].find("dB"), std::string::npos) << chains[k];
        EXPECT_NE(chains[k].find("alimiter"), std::string::npos) << chains[k];
    }
    EXPECT_NE(chains[4].find("volume=-0.4000dB"), std::string::npos) << chains[4];
    // MP3 has no lead-in.
    for (const std::string& chain : chains) EXPECT_EQ(chain.find("adelay"), std::string::npos);
    EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

// The coder's noise can ride higher than every limiter allowed for, encode after encode. With the passes
// spent and every file over the ceiling, the lowest of them is encoded once more from its own input turned
// down, after its limiter, by what it was over and a margin: that file is delivered, within the ceiling, and
// the loudness it gave up is told.
TEST(EncodedDelivery, AFileStillOverTheCeilingIsEncodedOnceMoreTurnedDown) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    ScriptedEncoder encoder;
    double masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(encoder.masterLufs, masterPeak);
    encoder.readings = {{-0.5, 0}, {-0.6, -0.1}, {-0.7, -0.2}, {-0.65, -0.2}, {-1.35, -0.6}};
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    const ExportReport report = exportEncodedDelivery(master, ExportFormat::mp3_128, MasteringOptions{},
                                                      out.path() / "a.mp3", pack, scripted(encoder));
    EXPECT_TRUE(encoder.readings.empty());
    EXPECT_EQ(report.encodes, 5);
    EXPECT_EQ(testing::readBytes(out.path() / "a.mp3"), "attempt-5");
    EXPECT_TRUE(report.meetsTruePeakCeiling);
    EXPECT_FALSE(report.meetsLoudness);
    ASSERT_TRUE(report.warning);
    EXPECT_EQ(report.warning->find("dBTP"), std::string::npos) << *report.warning;
    // The third file's own input, its gain and limiter as they were, turned down by 0.3 dB over and 0.3 more.
    const std::vector<std::string> chains = encoder.chains();
    ASSERT_EQ(chains.size(), 5u);
    std::string expected = chains[2];
    const size_t after = expected.find("highpass=f=2:poles=1,");
    ASSERT_NE(after, std::string::npos) << expected;
    expected.insert(after + std::string("highpass=f=2:poles=1,").size(), "volume=-0.6000dB,");
    EXPECT_EQ(chains[4], expected);
    // The report says what that encode gave.
    ASSERT_TRUE(report.lastResort);
    EXPECT_NEAR(report.lastResort->trimDb, 0.6, 1e-9);
    EXPECT_NEAR(report.lastResort->measured.truePeakDbtp, -1.35, 1e-9);
    EXPECT_NEAR(report.lastResort->measured.integratedLufs, encoder.masterLufs - 0.6, 1e-6);
    EXPECT_TRUE(report.lastResort->delivered);
    EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
}

// Every reading over the ceiling or too quiet is corrected while passes are left; what is still off is told,
// by which measure and by how much.
TEST(EncodedDelivery, ToldWhichMeasureTheDeliveryMissesAndByHowMuch) {
    struct Case {
        const char* name;
        std::deque<std::pair<double, double>> readings;
        const char* delivered;
        bool meetsCeiling, meetsLoudness;
        std::string warning;
    };
    testing::ScopedAppSupportRoot support;
    double masterLufs = 0, masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(masterLufs, masterPeak);
    const std::string m = formatFixed(masterLufs, 2);
    const Case cases[] = {
        {"met at once", {{-1.2, -0.2}}, "attempt-1", true, true, ""},
        {"the second meets both", {{-0.4, -0.1}, {-1.1, -0.2}}, "attempt-2", true, true, ""},
        // The coder took loudness the master had: told, not given back.
        {"quieter at once",
         {{-1.3, -0.8}},
         "attempt-1",
         true,
         false,
         "The exported file measures " + formatFixed(masterLufs - 0.8, 2) + " LUFS against the master's " +
             m + " LUFS."},
        {"the peak met only by giving up loudness",
         {{0.2, 0}, {-0.8, -0.4}, {-1.05, -0.9}},
         "attempt-3",
         true,
         false,
         "The exported file measures " + formatFixed(masterLufs - 0.9, 2) + " LUFS against the master's " +
             m + " LUFS."},
        {"neither",
         {{0.2, -0.8}, {0.1, -0.9}, {0.0, -1.0}, {0.3, -0.6}, {0.05, -1.9}},
         "attempt-3",
         false,
         false,
         "The exported file peaks at 0.00 dBTP, above the -1.00 dBTP ceiling and measures " +
             formatFixed(masterLufs - 1.0, 2) + " LUFS against the master's " + m + " LUFS."},
    };
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedTemporaryFolder out;
        ScriptedEncoder encoder;
        encoder.masterLufs = masterLufs;
        encoder.readings = c.readings;
        const ExportReport report = exportEncodedDelivery(master, ExportFormat::mp3_128, MasteringOptions{},
                                                          out.path() / "a.mp3", pack, scripted(encoder));
        EXPECT_TRUE(encoder.readings.empty());
        EXPECT_EQ(report.encodes, static_cast<int>(c.readings.size()));
        EXPECT_EQ(testing::readBytes(out.path() / "a.mp3"), c.delivered);
        EXPECT_EQ(report.meetsTruePeakCeiling, c.meetsCeiling);
        EXPECT_EQ(report.meetsLoudness, c.meetsLoudness);
        ASSERT_TRUE(report.masterLoudnessLufs);
        EXPECT_NEAR(*report.masterLoudnessLufs, masterLufs, 1e-9);
        EXPECT_EQ(report.warning.value_or(""), c.warning);
    }
}

// Whatever a reading asks for, nothing in front of the coder makes the file louder than the master: every
// chain's gain is 0 dB or less, and a limiter only ever sits under the render ceiling.
TEST(EncodedDelivery, NoEncodeGetsMoreGainThanTheMaster) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    double masterLufs = 0, masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(masterLufs, masterPeak);
    const std::deque<std::pair<double, double>> sequences[] = {
        {{-1.6, -0.6}},                // within the ceiling, the coder took 0.6 LU
        {{-0.9, -0.7}, {-1.1, -0.8}},  // over and quieter
        {{0.3, -0.3}, {-0.2, -0.6}, {-0.6, -0.9}, {-1.05, -1.2}},  // each correction costs loudness
        {{-1.3, 0.8}, {-1.3, 0.3}},                                // louder: the gain comes down
    };
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 4;
    int index = 0;
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(index);
        ScriptedEncoder encoder;
        encoder.masterLufs = masterLufs;
        encoder.readings = sequence;
        const ExportReport report = exportEncodedDelivery(
            master, ExportFormat::mp3_96, MasteringOptions{},
            out.path() / ("a" + std::to_string(index++) + ".mp3"), pack, scripted(encoder));
        EXPECT_TRUE(encoder.readings.empty());
        EXPECT_EQ(report.encodes, static_cast<int>(sequence.size()));
        for (const std::string& chain : encoder.chains()) {
            // Every gain in the chain, with the coder's own input scale after them: 0 dB or less in all.
            double netDb = 20 * std::log10(mp3CoderInputScale(96));
            for (size_t volume = chain.find("volume="); volume != std::string::npos;
                 volume = chain.find("volume=", volume + 7)) {
                const std::string value = chain.substr(volume + 7, chain.find_first_of(",[", volume) - volume - 7);
                netDb += value.ends_with("dB") ? std::stod(value) : 20 * std::log10(std::stod(value));
            }
            EXPECT_LE(netDb, 1e-5) << chain;
            const size_t limiter = chain.find("alimiter=limit=");
            if (limiter != std::string::npos) {
                EXPECT_LT(20 * std::log10(std::stod(chain.substr(limiter + 15))), -1.06) << chain;
            }
        }
    }
}

// Over the ceiling, a correction the reading did not follow is no reason to stop: the next limiter sits
// deeper, and a file over the ceiling is kept only when the passes are spent.
TEST(EncodedDelivery, ARepeatedReadingOverTheCeilingIsCorrectedAgain) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    ScriptedEncoder encoder;
    double masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(encoder.masterLufs, masterPeak);
    encoder.readings = {{-0.94, 0}, {-0.93, 0}, {-1.2, -0.1}};
    PremiumFinishingPack pack = testing::shippedPack();
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    const ExportReport report = exportEncodedDelivery(master, ExportFormat::mp3_320, MasteringOptions{},
                                                      out.path() / "a.mp3", pack, scripted(encoder));
    EXPECT_EQ(report.encodes, 3);
    EXPECT_TRUE(encoder.readings.empty());
    EXPECT_EQ(testing::readBytes(out.path() / "a.mp3"), "attempt-3");
    EXPECT_TRUE(report.meetsTruePeakCeiling);
    EXPECT_FALSE(report.warning);
    // Each correction's limiter sits deeper than the one before.
    const std::vector<std::string> chains = encoder.chains();
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(chains[0].find("alimiter"), std::string::npos);
    EXPECT_NE(chains[1].find("alimiter"), std::string::npos);
    EXPECT_NE(chains[2].find("alimiter"), std::string::npos);
    EXPECT_NE(chains[1], chains[2]);
}

// The coder's overshoot is the coding noise on the peaks and differs from encode to encode: after an encode
// that overshot by 2.5 dB, one that overshoots by 1.1 still gets a limiter that allows for 2.5 (aiming at the
// last reading alone put every other encode back over the ceiling).
TEST(EncodedDelivery, TheLimiterAllowsForTheLargestOvershootTheSongShowed) {
    const DeliveryLoopSettings loop = deliveryLoopSettings(testing::shippedPack(), -1.0);
    const DeliveryShaping current{0, -2.0};
    const DeliveryMeasurement measured{-0.9, -14.0};
    const std::optional<DeliveryShaping> own = nextDeliveryShaping(loop, current, 1, -1.1, -14.0, measured);
    const std::optional<DeliveryShaping> largest =
        nextDeliveryShaping(loop, current, 1, -1.1, -14.0, measured, 2.5);
    ASSERT_TRUE(own && own->limitDbfs && largest && largest->limitDbfs);
    EXPECT_NEAR(*own->limitDbfs, -1.06 - 1.1 - 0.2, 1e-9);
    EXPECT_NEAR(*largest->limitDbfs, -1.06 - 2.5 - 0.2, 1e-9);
    EXPECT_NEAR(largest->gainDb, 0, 1e-12);
}

// A first encode within the ceiling and the loudness tolerance is delivered as it is, whichever side of the
// master's loudness it reads: another encode would only trade its peaks for a few hundredths of a LU.
TEST(EncodedDelivery, FirstEncodeWithinTheCeilingAndTheToleranceIsDelivered) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder out;
    double masterLufs = 0, masterPeak = 0;
    const Float32AudioClipPtr master = masterFixture(masterLufs, masterPeak);
    struct Case {
        const char* name;
        ExportFormat format;
        double truePeak, offset;
    };
    const Case cases[] = {
        {"the master's loudness", ExportFormat::mp3_320, -1.2, 0},
        {"0.46 LU quieter", ExportFormat::mp3_128, -1.05, -0.46},
        {"0.49 LU quieter", ExportFormat::mp3_96, -1.3, -0.49},
        {"0.45 LU louder", ExportFormat::mp3_256, -1.0, 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEncoder encoder;
        encoder.masterLufs = masterLufs;
        encoder.readings = {{c.truePeak, c.offset}};
        const auto file = out.path() / ("a." + std::string(fileExtension(c.format)));
        const ExportReport report = exportEncodedDelivery(master, c.format, MasteringOptions{}, file,
                                                          testing::shippedPack(), scripted(encoder));
        EXPECT_EQ(report.encodes, 1);
        EXPECT_TRUE(report.meetsTruePeakCeiling);
        EXPECT_TRUE(report.meetsLoudness);
        EXPECT_FALSE(report.warning);
        EXPECT_FALSE(report.lastResort);
        // One encode and one decode to measure.
        ASSERT_EQ(encoder.runs.size(), 2u);
        const auto rate = std::find(encoder.runs[0].begin(), encoder.runs[0].end(), "-b:a");
        ASSERT_NE(rate, encoder.runs[0].end());
        EXPECT_EQ(*(rate + 1), std::to_string(bitRate(c.format).value_or(0)) + "k");
        EXPECT_EQ(testing::readBytes(file), "attempt-1");
    }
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
