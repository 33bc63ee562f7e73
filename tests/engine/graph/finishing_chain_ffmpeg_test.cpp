#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/graph/ambience_convolution_graph.h"
#include "engine/graph/ambience_impulse_response_files.h"
#include "engine/graph/finishing_render_fixture.h"
#include "engine/graph/saturation_stage.h"
#include "engine/graph/test_pack.h"
#include "model/finishing_pack_loading.h"
#include "platform/resource_bundle.h"

namespace zantoro {
namespace {

const std::filesystem::path kFFmpeg = "/usr/bin/ffmpeg";

class FinishingChainFFmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFFmpeg)) GTEST_SKIP() << "no ffmpeg";
        dir =
            std::filesystem::temp_directory_path() /
            ("zantoro-chain-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A second of music-like stereo: a kick, a bass line, a chord and noise hats, slightly wide.
    std::filesystem::path makeSource(int rate, double seconds = 1.0) {
        auto path = dir / "source.wav";
        std::string expr =
            "0.45*sin(2*PI*55*t)*exp(-6*mod(t,0.5))+0.12*sin(2*PI*110*t)+0.08*sin(2*PI*440*t)+0.06*sin(2*PI*"
            "660*t)"
            "+0.05*sin(2*PI*3300*t)+0.04*(random(0)-0.5)*exp(-30*mod(t,0.25))";
        std::string right = expr + "+0.02*sin(2*PI*7000*t)";
        // Commas inside an expression must be escaped in a filter description.
        auto escape = [](std::string text) {
            for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 2))
                text.insert(at, "\\");
            return text;
        };
        expr = escape(expr);
        right = escape(right);
        runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=" + expr + "|" + right + ":s=" + std::to_string(rate) +
                                ":d=" + formatFixed(seconds, 3),
                            "-c:a", "pcm_f32le", path.string()});
        return path;
    }

    std::vector<float> run(const std::string& graph, const std::vector<std::string>& inputs,
                           const std::string& label, int rate) {
        std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
        for (const auto& input : inputs) {
            args.push_back("-i");
            args.push_back(input);
        }
        auto out = dir / "out.f32";
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + label + "]", "-f", "f32le", "-ar",
                                 std::to_string(rate), out.string()});
        runFFmpeg(kFFmpeg, args);
        return test::readFloats(out);
    }

    std::filesystem::path dir;
};

TEST_F(FinishingChainFFmpeg, EveryShippedPackWithEveryControlMovedParsesAndRuns) {
    ResourceBundle bundle(dir, ZANTORO_TEST_RESOURCES);
    const struct {
        DynamicsStyle version;
        MasteringAmbienceStyle style;
        double strength;
        int rate;
    } cases[] = {
        {DynamicsStyle::moreDynamic, MasteringAmbienceStyle::naturalRoom, -3, 44100},
        {DynamicsStyle::neutral, MasteringAmbienceStyle::softPlate, 4, 48000},
        {DynamicsStyle::punchier, MasteringAmbienceStyle::naturalRoom, 2, 48000},
        {DynamicsStyle::denser, MasteringAmbienceStyle::softPlate, 6, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(storedName(c.version)));
        PremiumFinishingPack pack = loadFinishingPack(c.version, bundle);
        auto source = makeSource(c.rate);
        MasteringOptions options = test::everyControlMoved(c.version, c.style, c.strength);
        test::FinishingRender render;
        ASSERT_NO_THROW(render = test::renderFinishingChain(kFFmpeg, source, dir / "work", c.rate, c.rate,
                                                            options, pack, {.forceEveryStage = true}));
        // Every stage really is in the graph.
        for (const char* piece : {"adeclip=", "stereotools=mode=ms>lr[repaired]", "cut_mud_", "cut_harsh_",
                                  "cut_deess_", "cut_resonance_", "aexciter=", "mastering_options_vocal_mid",
                                  "mastering_options_ambience_wet", "stereotools=mode=lr>lr", "alimiter="})
            EXPECT_NE(render.bodyGraph.find(piece), std::string::npos) << piece;
        auto master = test::readFloats(render.master);
        // The master has the source's length (the FIR delay trimmed) and is neither silent nor broken.
        EXPECT_EQ(master.size(), 2u * c.rate);
        double peak = 0, squares = 0;
        for (float v : master) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, static_cast<double>(std::abs(v)));
            squares += static_cast<double>(v) * v;
        }
        EXPECT_GT(std::sqrt(squares / master.size()), 0.01);
        EXPECT_LT(peak, 1.0);
        std::filesystem::remove_all(dir / "work");
    }
}

TEST_F(FinishingChainFFmpeg, AmbienceConvolutionIsUnityGainAndKeepsTheLength) {
    const int rate = 48000;
    // The dry signal: one impulse of 0.5 on the left at frame 1000 of 96000.
    auto dry = dir / "impulse.wav";
    runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=0.5*eq(n\\,1000)|0:s=48000:d=2", "-c:a", "pcm_f32le", dry.string()});
    // Impulse responses: left-to-left a single 0.25 tap at 600, left-to-right 0.1 at 900, the rest silent.
    std::vector<float> ll(30720, 0.0f), lr(30720, 0.0f), zero(30720, 0.0f);
    ll[600] = 0.25f;
    lr[900] = 0.1f;
    writeFloat32ImpulseResponse(ll, rate, dir / "ll.wav");
    writeFloat32ImpulseResponse(lr, rate, dir / "lr.wav");
    writeFloat32ImpulseResponse(zero, rate, dir / "z.wav");
    auto graph = buildAmbienceConvolutionGraph(MasteringAmbienceStyle::naturalRoom, AmbienceIRInputLabels{},
                                               "0:a", "out", 60, "amb");
    ASSERT_TRUE(graph);
    auto out = run(*graph,
                   {dry.string(), (dir / "ll.wav").string(), (dir / "lr.wav").string(),
                    (dir / "z.wav").string(), (dir / "z.wav").string()},
                   "out", rate);
    ASSERT_EQ(out.size(), 2u * 96000) << "the mix keeps the dry signal's length";
    EXPECT_NEAR(out[2 * 1000], 0.5, 1e-6);            // dry
    EXPECT_NEAR(out[2 * 1600], 0.5 * 0.25, 2e-4);     // left-to-left at unity gain
    EXPECT_NEAR(out[2 * 1900 + 1], 0.5 * 0.1, 2e-4);  // left-to-right
    EXPECT_NEAR(out[2 * 1600 + 1], 0.0, 2e-4);
}

TEST_F(FinishingChainFFmpeg, EmulatedCorrectiveCutIsCappedAndLeavesOtherBandsAlone) {
    const int rate = 48000;
    auto tone = [&](double f, const std::string& name) {
        auto path = dir / name;
        runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=0.5*sin(2*PI*" + formatFixed(f, 1) + "*t)|0.5*sin(2*PI*" +
                                formatFixed(f, 1) + "*t):s=48000:d=2",
                            "-c:a", "pcm_f32le", path.string()});
        return path.string();
    };
    auto rms = [](const std::vector<float>& x, size_t from) {
        double s = 0;
        for (size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
        return 20 * std::log10(std::sqrt(s / (x.size() - from)));
    };
    // Threshold far below the tone: the compressor works hard, the cut stays within 2.5 dB.
    CorrectiveCut cut{"mud", 2.5, 250, 1.2, 20, 180, 20, 0.001};
    std::string graph = "[0:a]anull[in];" + correctiveCutGraph(cut, "in", "out");
    auto inBand = run(graph, {tone(250, "a.wav")}, "out", rate);
    double inLevel = 20 * std::log10(0.5 / std::sqrt(2.0));
    double cutDb = inLevel - rms(inBand, inBand.size() / 2);
    EXPECT_GT(cutDb, 1.0);
    EXPECT_LT(cutDb, 2.5 + 0.05);
    auto offBand = run(graph, {tone(5000, "b.wav")}, "out", rate);
    EXPECT_NEAR(rms(offBand, offBand.size() / 2), inLevel, 0.1);
    // Threshold above the tone: nothing happens, in band either.
    cut.threshold = 1.0;
    auto quiet =
        run("[0:a]anull[in];" + correctiveCutGraph(cut, "in", "out"), {tone(250, "c.wav")}, "out", rate);
    EXPECT_NEAR(rms(quiet, quiet.size() / 2), inLevel, 0.05);
}

// The inspection sees the source through the 24 kHz soxr resampler, which rounds off flat tops; the
// shipped packs must still recognise damage that way.
TEST_F(FinishingChainFFmpeg, ShippedPacksRecogniseDamageThroughTheInspectionResampler) {
    ResourceBundle bundle(dir, ZANTORO_TEST_RESOURCES);
    auto make = [&](const std::string& name, const std::string& left, const std::string& right,
                    const std::string& filters) {
        auto path = dir / name;
        runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=" + left + "|" + right + ":s=44100:d=3", "-af", filters, "-c:a",
                            "pcm_f32le", path.string()});
        return path;
    };
    const std::string music =
        "0.5*sin(2*PI*55*t)*exp(-4*mod(t\\,0.5))+0.2*sin(2*PI*220*t)+0.05*(random(0)-0.5)";
    auto clean = make("clean.wav", music, music, "anull");
    // Clipped: the same music 12 dB hotter, cut flat at full scale.
    auto clipped =
        make("clipped.wav", music, music, "aeval=clip(val(ch)*4\\,-1\\,1)|clip(val(ch)*4\\,-1\\,1)");
    // Over-compressed: a dense mix driven deep into saturation, crest factor a few dB.
    const std::string dense = "0.97*tanh(6*(0.5*sin(2*PI*55*t)+0.3*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)))";
    auto crushed = make("crushed.wav", dense, dense, "anull");
    auto wide = make("wide.wav", "0.4*sin(2*PI*70*t)+0.1*sin(2*PI*1000*t)",
                     "-0.4*sin(2*PI*70*t)+0.1*sin(2*PI*1000*t)", "anull");
    auto inspect = [&](const std::filesystem::path& source, const std::string& extension,
                       const PremiumFinishingPack& pack) {
        auto pcm = dir / "inspect.f32";
        runFFmpeg(
            kFFmpeg,
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source.string(), "-filter_complex",
             labelledFilterChain("0:a", "inspect",
                                 {aresampleFilter(24000, 24), std::string(kStereoFloatFormat)}),
             "-map", "[inspect]", "-f", "f32le", pcm.string()});
        return inspectSourceQuality(test::readBytes(pcm), extension, pack, source.string());
    };
    for (DynamicsStyle version : allDynamicsStyles) {
        SCOPED_TRACE(std::string(storedName(version)));
        PremiumFinishingPack pack = loadFinishingPack(version, bundle);
        EXPECT_EQ(sourceStageDecision(inspect(clean, "wav", pack), pack), SourceStageDecision{});
        SourceStageDecision c = sourceStageDecision(inspect(clipped, "wav", pack), pack);
        EXPECT_TRUE(c.clipped && c.declip);
        EXPECT_EQ(c.preTrimDb, pack.sourceStage.clippedPreTrimDb);
        SourceStageDecision s = sourceStageDecision(inspect(crushed, "wav", pack), pack);
        EXPECT_TRUE(s.smashed);
        EXPECT_TRUE(sourceStageDecision(inspect(wide, "wav", pack), pack).wideLowEnd);
        EXPECT_TRUE(inspect(clean, "ogg", pack).isLossy);
    }
}

TEST_F(FinishingChainFFmpeg, AnalysisPassRunsOnFFmpeg51) {
    auto source = makeSource(44100, 1.5);
    auto pack = test::graphTestPack();
    std::string repair = buildSourceStageRepairGraph(true, true, 44100, "work", -3, pack);
    auto pcm = dir / "a.f32";
    auto result =
        runFFmpeg(kFFmpeg, {"-hide_banner", "-nostats", "-nostdin", "-y", "-i", source.string(),
                            "-filter_complex", sourceAnalysisGraph(repair, "work"), "-map", "[analysis]",
                            "-f", "f32le", pcm.string(), "-map", "[lufs]", "-f", "null", "/dev/null"});
    SourceAnalysis a = sourceAnalysisFromOutput(test::readBytes(pcm), result.standardError, source.string());
    EXPECT_GT(a.integratedLufs, -40);
    EXPECT_LT(a.integratedLufs, -3);
    EXPECT_GT(a.bassRatio, 0.3);
    EXPECT_EQ(a.midMeanSquareSpectrum.size(), 2049u);
    // The meter's frame lines stay out of the text at the default log level.
    EXPECT_EQ(result.standardError.find("M:"), std::string::npos);
}

// Values at the edges of what the pack and the stored options allow: the builders hold them inside
// FFmpeg 5.1's ranges, so every one of these graphs runs.
TEST_F(FinishingChainFFmpeg, EdgeValuesHeldByTheBuildersStillRun) {
    const int rate = 44100;
    auto source = makeSource(rate, 0.5).string();
    auto pack = test::graphTestPack();
    // Contour points that print alike (firequalizer refuses a frequency that does not rise).
    pack.baseContour.points = {{1e-7, 1.0}, {100, 1.0}, {100.0000001, -1.0}, {22049.9999999, 0.5}};
    const std::string fir = "[0:a]" + firequalizerFilter(rate, 1024, pack) + "[out]";
    EXPECT_GE(run(fir, {source}, "out", rate).size(), 2u * (rate / 2));  // plus the FIR delay

    // Stored tone controls far outside any slider, and ones that are not numbers.
    MasteringOptions options;
    options.bassWeight = 1e6;
    options.toneTilt = -1e300;
    options.warmth = std::numeric_limits<double>::infinity();
    options.presence = std::numeric_limits<double>::quiet_NaN();
    auto chain = buildMasteringOptionsChain(options, pack, std::nullopt);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->find("inf"), std::string::npos) << *chain;
    EXPECT_EQ(chain->find("nan"), std::string::npos) << *chain;
    EXPECT_EQ(run("[0:a]anull[polished_pre_options];" + *chain, {source}, "polished", rate).size(),
              2u * (rate / 2));

    // A pre-limit split too small to print.
    FinishingPreset preset;
    preset.preLimitExclusionHz = 0.04;
    preset.preLimitCompThreshold = 0.25;
    preset.preLimitCompMix = 0.5;
    std::string protection = buildBandSplitStage(preset, "msprelimit", "msprotected", "msprotect", 48000);
    EXPECT_EQ(run("[0:a]anull[msprelimit];" + protection, {source}, "msprotected", rate).size(),
              2u * (rate / 2));
}

// Below its threshold the pre-limit clipper is a plain gain (its drive and its output level), and the lows
// that bypass it take the same gain: a quiet 60 Hz tone and a quiet 1 kHz tone come out of the protection
// in the balance they went in, at the rate families' 4x oversampling alike. FFmpeg 5.1's own asoftclip
// oversampling lost 4.4-5.8 dB here, which left the body that much quieter than the lows.
TEST_F(FinishingChainFFmpeg, ThePreLimitClipperKeepsTheLowsInLineWithTheBody) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        FinishingPreset preset;
        preset.preLimitExclusionHz = 120;
        preset.preLimiterClipDriveDb = 2.0;
        preset.preLimiterClipThreshold = 0.88;
        preset.preLimiterClipOutput = 0.92;
        preset.preLimitLowBypassTrimDb = 0.3;
        const std::string protection =
            buildBandSplitStage(preset, "msprelimit", "msprotected", "msprotect", rate);
        auto levelDb = [&](int hz) {
            const std::string tone = "aevalsrc=0.05*sin(2*PI*" + std::to_string(hz) +
                                     "*t):s=" + std::to_string(rate) + ":d=1:c=stereo";
            auto out =
                run(tone + ",aformat=sample_fmts=flt[msprelimit];" + protection, {}, "msprotected", rate);
            // The middle half second, clear of the filters' settling.
            double squares = 0;
            size_t count = 0;
            for (size_t i = out.size() / 4; i < 3 * out.size() / 4; ++i, ++count) squares += out[i] * out[i];
            return 10 * std::log10(squares / count) - 20 * std::log10(0.05 / std::sqrt(2.0));
        };
        const double expectedDb = 2.0 + 20 * std::log10(0.92);
        EXPECT_NEAR(levelDb(1000), expectedDb, 0.1) << "the body";
        EXPECT_NEAR(levelDb(60), expectedDb - 0.3, 0.1) << "the lows, less the pack's bypass trim";
    }
}

// The body's mid/side return, the pre-limit clipper and the oversampled limiter hand each filter the sample
// format it works in, instead of leaving the conversions to FFmpeg: the same sound as the plain forms (the
// mid/side return through stereotools, every resampler handing packed float), on a loud, wide fixture that
// drives the clipper and the limiter hard.
TEST_F(FinishingChainFFmpeg, FormatAwareStagesSoundLikeTheirPlainForms) {
    const int rate = 48000;
    const std::string source = makeSource(rate).string();
    FinishingPreset p;
    p.midCompThreshold = 0.05;
    p.midCompRatio = 3;
    p.midCompMix = 0.7;
    p.midPresenceGain = 1.5;
    p.sideCompThreshold = 0.04;
    p.sideCompRatio = 3;
    p.sideCompMix = 0.8;
    p.sideLevel = 1.2;
    p.preLimitExclusionHz = 120;
    p.preLimitCompMix = 0.7;
    p.preLimiterClipDriveDb = 4;
    p.preLimiterClipThreshold = 0.6;
    p.preLimiterClipOutput = 0.9;
    p.limiterLimit = 0.5;
    const std::string midSide = buildPolishedMidSide(p, "tone", "msprelimit");
    const std::string tail = buildPolishedTail(p, rate, "msprelimit", "polished");
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    const std::string plainMidSide = replaced(midSide, ",pan=stereo|c0=c0+c1|c1=c0-c1[msprelimit]",
                                              "[mslr];[mslr]stereotools=mode=ms>lr[msprelimit]");
    const std::string plainTail =
        replaced(replaced(replaced(tail, "osf=fltp:isf=fltp:", "osf=flt:"), "osf=dbl:isf=fltp:", "osf=flt:"),
                 ":isf=fltp", "");
    ASSERT_NE(plainMidSide, midSide);
    ASSERT_NE(plainTail, tail);
    EXPECT_EQ(plainTail.find("isf="), std::string::npos);
    const std::string head = "[0:a]aformat=sample_fmts=flt:channel_layouts=stereo,volume=9dB[tone];";
    const auto graph = [&](const std::string& ms, const std::string& protectionAndLimiter) {
        return head + ms + ";" + protectionAndLimiter;
    };
    const std::vector<float> made = run(graph(midSide, tail), {source}, "polished", rate);
    const std::vector<float> plain = run(graph(plainMidSide, plainTail), {source}, "polished", rate);
    ASSERT_EQ(made.size(), plain.size());
    ASSERT_EQ(made.size(), 2u * rate);
    double worst = 0, peak = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(made[i] - plain[i])));
        peak = std::max(peak, static_cast<double>(std::abs(plain[i])));
    }
    EXPECT_GT(peak, 0.4) << "the fixture reaches the limiter";
    EXPECT_LT(worst, std::pow(10.0, -90.0 / 20)) << 20 * std::log10(worst);
}

}  // namespace
}  // namespace zantoro
