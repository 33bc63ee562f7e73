#include "engine/render_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "audio/audio_errors.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TestSignal;

struct ProgressLog {
    std::mutex lock;
    std::vector<std::tuple<int, std::string, double>> reports;
    MasteringProgressCallback callback() {
        return [this](int stage, const std::string& text, double fraction) {
            std::lock_guard guard(lock);
            reports.emplace_back(stage, text, fraction);
        };
    }
};

// One render whose taming a test chooses from outside (in `hooks`), with what it did and what it told.
struct TamingRender {
    RenderDiagnostics diagnostics;
    ProgressLog progress;
    Float32AudioClipPtr master;

    TamingRender(const Float32AudioClipPtr& source, const MasteringOptions& options,
                 const PremiumFinishingPack& pack, RenderHooks hooks) {
        hooks.diagnostics = &diagnostics;
        master = renderMaster(source, options, pack, progress.callback(), hooks);
    }
};

RenderHooks tamedInBody(bool tameInBody, bool bodyInOneRun = false) {
    RenderHooks hooks;
    hooks.tameInBody = tameInBody;
    hooks.bodyInOneRun = bodyInOneRun;
    return hooks;
}

// The body rendered tamed on `guess` in place of the render's own guess, or untamed without one.
RenderHooks guessing(std::optional<AdaptivePeakClipper> guess) {
    RenderHooks hooks;
    hooks.clipperGuess = guess;
    hooks.tameInBody = guess.has_value();
    return hooks;
}

// A body tamed in its one pass makes the master a taming pass of its own makes, to the bit, and nothing is
// kept or told for a taming pass that does not follow.
void expectTamedInOnePassAsByATamingPass(const TamingRender& inBody, const TamingRender& separate) {
    EXPECT_TRUE(inBody.diagnostics.peaksTamed);
    EXPECT_FALSE(inBody.diagnostics.tamingPass);
    EXPECT_TRUE(separate.diagnostics.peaksTamed);
    EXPECT_TRUE(separate.diagnostics.tamingPass);
    EXPECT_EQ(inBody.diagnostics.bodyGraphs.size() * 2, separate.diagnostics.bodyGraphs.size());
    EXPECT_EQ(inBody.diagnostics.bodyGraphs[0].find("prelimit_kept"), std::string::npos);
    EXPECT_NE(separate.diagnostics.bodyGraphs[0].find("prelimit_kept"), std::string::npos);
    for (const auto& report : inBody.progress.reports)
        EXPECT_NE(std::get<1>(report), "Taming transient peaks");
    EXPECT_EQ(inBody.diagnostics.bodyIntegratedLufs, separate.diagnostics.bodyIntegratedLufs);
    EXPECT_EQ(inBody.diagnostics.bodyTruePeakDbtp, separate.diagnostics.bodyTruePeakDbtp);
    EXPECT_EQ(*inBody.master->canonicalFloat32WavData(), *separate.master->canonicalFloat32WavData());
}

struct RenderCase {
    const char* name;
    TestSignal signal;
    double rate;
    uint32_t channels;
    double seconds;
    double loudness;
    double truePeak;
    int expectedOutputRate;
    bool checkLag;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

// The buffer repeated to at least `seconds`.
Float32AudioClipPtr loopedClip(const PcmBuffer& buffer, double seconds) {
    const int64_t frames = buffer.frameLength();
    const int64_t total = std::max<int64_t>(frames, static_cast<int64_t>(seconds * buffer.sampleRate()));
    std::vector<std::vector<float>> channels(buffer.channelCount(), std::vector<float>(total));
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
        for (int64_t i = 0; i < total; ++i)
            channels[c][i] = buffer.sample(c, static_cast<uint32_t>(i % frames));
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(buffer.sampleRate(), channels), "wav");
}

class RenderDriverTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderDriverTest, MastersToTargetAlignedWithTheSource) {
    const RenderCase& c = GetParam();
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(c.signal, c.rate, c.seconds, c.channels);
    MasteringOptions options;
    options.loudness = c.loudness;
    options.truePeakDbTP = c.truePeak;
    ProgressLog progress;
    RenderDiagnostics diagnostics;
    RenderHooks hooks;
    hooks.diagnostics = &diagnostics;
    hooks.countRepairedClipping = true;
    const Float32AudioClipPtr master =
        renderMaster(source, options, testing::shippedPack(), progress.callback(), hooks);

    const PcmBuffer& out = master->pcmBuffer();
    EXPECT_EQ(out.channelCount(), 2u);
    EXPECT_EQ(out.sampleRate(), c.expectedOutputRate);
    const int64_t expectedFrames =
        std::llround(source->pcmBuffer().frameLength() * static_cast<double>(c.expectedOutputRate) / c.rate);
    EXPECT_EQ(out.frameLength(), expectedFrames);

    if (const char* keep = std::getenv("ZANTORO_KEEP_MASTERS")) {
        const WavImage image = master->canonicalFloat32WavData();
        std::FILE* f = std::fopen((std::string(keep) + "/" + c.name + ".wav").c_str(), "wb");
        std::fwrite(image->data(), 1, image->size(), f);
        std::fclose(f);
    }
    const double target = engineLoudnessTarget(c.loudness);
    // A master shorter than the meters' 400 ms block is read looped, as the engine reads it.
    const bool shortSource = c.seconds < 1.0;
    const Float32AudioClipPtr measured = shortSource ? loopedClip(out, 3.0) : master;
    const testing::MeterReading ffmpegReading = testing::measureClip(*measured);
    const testing::MeterReading oracle = testing::libebur128Reading(measured->pcmBuffer());
    // On target within 0.2 LU, and never over the ceiling, read by FFmpeg's meter and by libebur128. A hot
    // target that three passes cannot reach is reported as such, with the figures the engine read.
    EXPECT_LE(ffmpegReading.truePeakDbtp, c.truePeak);
    EXPECT_LE(oracle.truePeakDbtp, c.truePeak);
    EXPECT_LE(diagnostics.finalPasses, 3);
    if (diagnostics.targetOutOfReach) {
        EXPECT_GE(target, -8.0) << "only a hot target may be out of reach";
        EXPECT_LT(oracle.integratedLufs, target - 0.15);
        EXPECT_NEAR(oracle.integratedLufs, diagnostics.finalIntegratedLufs, 0.05);
    } else {
        EXPECT_NEAR(ffmpegReading.integratedLufs, target, 0.25);  // one decimal printed
        EXPECT_NEAR(oracle.integratedLufs, target, 0.2);
    }
    // Where the limiter works, it uses the ceiling.
    if (diagnostics.finalGraphs.back().find("alimiter") != std::string::npos &&
        c.signal != TestSignal::clipped) {
        EXPECT_GT(oracle.truePeakDbtp, c.truePeak - 0.5);
    }
    if (std::getenv("ZANTORO_PRINT_FINAL_GRAPHS"))
        for (const std::string& g : diagnostics.finalGraphs) std::printf("%s\n", g.c_str());
    if (std::getenv("ZANTORO_PRINT_GRAPHS"))
        std::printf("%s\n%s\n", diagnostics.bodyGraphs[0].c_str(), diagnostics.finalGraphs[0].c_str());
    std::printf(
        "[figures] %s: I %.2f (libebur128 %.2f) target %.2f, TP %.2f (libebur128 %.3f) ceiling %.2f, "
        "final passes %d, headroom %.1f, input gain %.2f, taming %d, body I %.2f TP %.2f\n",
        c.name, ffmpegReading.integratedLufs, oracle.integratedLufs, target, ffmpegReading.truePeakDbtp,
        oracle.truePeakDbtp, c.truePeak, diagnostics.finalPasses, diagnostics.headroomDb,
        diagnostics.inputGainDb, diagnostics.tamingPass ? 1 : 0, diagnostics.bodyIntegratedLufs,
        diagnostics.bodyTruePeakDbtp);
    for (const Ebur128Summary& attempt : diagnostics.finalAttempts) {
        std::printf("[figures]   attempt I %.3f TP %.3f\n", attempt.integratedLufs, attempt.truePeakDbtp);
    }

    EXPECT_EQ(diagnostics.declipped, c.signal == TestSignal::clipped);
    if (c.signal == TestSignal::clipped) {
        // The diagnostics say why the repair ran.
        EXPECT_NE(diagnostics.declipReason.find(": clipped"), std::string::npos) << diagnostics.declipReason;
        // The repair takes at least 90 % of the samples off the clip plateaus.
        EXPECT_GT(diagnostics.clippedSamplesBefore, 1000);
        EXPECT_LE(diagnostics.clippedSamplesAfter * 10, diagnostics.clippedSamplesBefore);
        std::printf("[figures] %s: clipped samples %lld before the repair, %lld after\n", c.name,
                    static_cast<long long>(diagnostics.clippedSamplesBefore),
                    static_cast<long long>(diagnostics.clippedSamplesAfter));
    }
    // A damaged source never gets the taming pass, however loud the target.
    if (c.signal == TestSignal::clipped) {
        EXPECT_FALSE(diagnostics.tamingPass);
    }
    if (c.checkLag && c.expectedOutputRate == c.rate) {
        EXPECT_EQ(testing::bestLag(source->pcmBuffer(), out, 2048, static_cast<int64_t>(c.rate)), 0);
    }

    // Progress: stages never go back, fractions rise, the driver's fixed reports in order.
    std::vector<std::string> fixedTexts;
    int lastStage = 0;
    double lastFraction = 0;
    for (const auto& [stage, text, fraction] : progress.reports) {
        EXPECT_GE(stage, lastStage) << text;
        EXPECT_GE(fraction, lastFraction) << text;
        lastStage = stage;
        lastFraction = fraction;
        if (fixedTexts.empty() || fixedTexts.back() != text) fixedTexts.push_back(text);
    }
    const std::vector<std::string> expected = {"Validating protected mastering pack",
                                               "Locating bundled audio engine",
                                               "Preparing Float32 source",
                                               "Checking local audio engine",
                                               "Reading source metadata",
                                               "Inspecting source quality",
                                               "Analyzing source stage",
                                               "Building material-adaptive chain",
                                               "Checking mastering headroom",
                                               "Rendering mastered body"};
    ASSERT_GE(fixedTexts.size(), expected.size() + 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fixedTexts.begin()));
    EXPECT_EQ(fixedTexts[fixedTexts.size() - 3], "Preparing final Float32 master");
    EXPECT_EQ(fixedTexts[fixedTexts.size() - 2], "Writing mastered Float32 WAV");
    EXPECT_EQ(fixedTexts.back(), "Loading mastered waveform");
    EXPECT_EQ(std::get<2>(progress.reports.back()), 0.97);
    // Without the taming pass the body runs up to 0.82 and the final stage starts at 0.83; with it the taming
    // pass runs from 0.82 to 0.87 and the final stage starts at 0.87.
    double preparing = 0;
    bool taming = false;
    for (const auto& [stage, text, fraction] : progress.reports) {
        if (text == "Preparing final Float32 master") preparing = fraction;
        if (text == "Taming transient peaks") {
            taming = true;
            EXPECT_GE(fraction, 0.82);
            EXPECT_LE(fraction, 0.87);
        }
        if (text == "Rendering mastered body") {
            EXPECT_LE(fraction, 0.82);
        }
    }
    EXPECT_EQ(taming, diagnostics.tamingPass);
    EXPECT_EQ(preparing, diagnostics.tamingPass ? 0.87 : 0.83);

    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedMaterial, RenderDriverTest,
    ::testing::Values(RenderCase{"music48", TestSignal::music, 48000, 2, 3, -11.2, -1.0, 48000, true},
                      RenderCase{"sine48", TestSignal::sine, 48000, 2, 2, -11.2, -1.0, 48000, false},
                      RenderCase{"music44", TestSignal::music, 44100, 2, 3, -9.0, -1.0, 44100, true},
                      RenderCase{"music96", TestSignal::music, 96000, 2, 2, -11.2, -2.0, 96000, true},
                      RenderCase{"clipped44", TestSignal::clipped, 44100, 2, 1.5, -9.0, -1.0, 44100, true},
                      RenderCase{"mono48", TestSignal::music, 48000, 1, 2, -14.0, -1.0, 48000, true},
                      RenderCase{"music192", TestSignal::music, 192000, 2, 1, -11.2, -1.0, 192000, false},
                      RenderCase{"sineTooLoud", TestSignal::sine, 48000, 2, 2, -4.0, -1.0, 48000, false},
                      // Hot: the limiter works hard, and the ceiling is used.
                      RenderCase{"musicHot", TestSignal::music, 48000, 2, 3, -7.0, -1.0, 48000, true},
                      // Shorter than one 400 ms block of the meter: measured looped, mastered like any.
                      RenderCase{"shortLoud", TestSignal::music, 48000, 2, 0.3, -11.2, -1.0, 48000, false},
                      RenderCase{"shortLoud44", TestSignal::sine, 44100, 2, 0.12, -9.0, -1.0, 44100, false}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

Error renderError(const Float32AudioClipPtr& source, const RenderHooks& hooks = {}) {
    try {
        renderMaster(source, MasteringOptions{}, testing::shippedPack(), {}, hooks);
    } catch (const Error& e) {
        return e;
    }
    return Error("none", 0, "no error");
}

TEST(RenderDriverFailures, SilentSourcesFailClearlyAndLeaveNothing) {
    testing::ScopedAppSupportRoot support;
    for (TestSignal signal : {TestSignal::silent, TestSignal::nearSilent}) {
        const Error e = renderError(testing::clipOf(signal, 48000, 1));
        EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
        EXPECT_EQ(e.code, kSilentSourceErrorCode);
        EXPECT_EQ(e.description, kSilentSourceErrorMessage);
        EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
    }
}

TEST(RenderDriverFailures, ToolLookupErrors) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::sine, 48000, 0.5);
    RenderHooks missing;
    missing.locateFFmpeg = []() -> std::filesystem::path { throw audio_errors::ffmpegMissing(); };
    Error e = renderError(source, missing);
    EXPECT_EQ(e.domain, "Zantoro.Export");
    EXPECT_EQ(e.code, 20);

    testing::ScopedTemporaryFolder bin;
    std::filesystem::create_symlink(testing::systemFFmpeg(), bin.path() / "ffmpeg");
    RenderHooks noProbe;
    noProbe.locateFFmpeg = [&] { return bin.path() / "ffmpeg"; };
    e = renderError(source, noProbe);
    EXPECT_EQ(e.code, 142);
    EXPECT_EQ(e.description, "The bundled mastering engine ffprobe binary is missing.");
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// The toolchain check runs beside the source's inspection: a toolchain it rejects fails with the check's
// error, not with whatever the inspection made of that toolchain first.
TEST(RenderDriverFailures, AToolchainTheCheckRejectsFailsWithTheCheckError) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 48000, 1.0);
    testing::ScopedTemporaryFolder bin;
    const auto writeTool = [&](const char* name, const std::string& script) {
        std::ofstream(bin.path() / name) << script;
        std::filesystem::permissions(bin.path() / name, std::filesystem::perms::owner_all);
    };
    // A build without libsoxr: its help says so, and every graph run fails at once.
    writeTool(
        "ffmpeg",
        "#!/bin/sh\n"
        "for a in \"$@\"; do [ \"$a\" = full ] && echo 'aresample AVOptions:' && exit 0; done\n"
        "echo 'Error initializing filter: no soxr' >&2\n"
        "exit 1\n");
    writeTool("ffprobe", "#!/bin/sh\nexit 1\n");
    RenderHooks hooks;
    hooks.locateFFmpeg = [&] { return bin.path() / "ffmpeg"; };
    const Error e = renderError(source, hooks);
    EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
    EXPECT_EQ(e.code, 201);
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

TEST(RenderDriverFailures, OverAnHourFailsAfterTheWorkFolderAndLeavesNothing) {
    testing::ScopedAppSupportRoot support;
    // 3600.5 s of 8 kHz mono: the shortest source over the limit.
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::silent, 8000, 3600.5, 1);
    const Error e = renderError(source);
    EXPECT_EQ(e.code, 143);
    EXPECT_EQ(e.description, "Only files shorter than 60 minutes are supported.");
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// The tools' runs of one render, each as its argument list (the tools are wrapped by scripts that note
// their arguments, one file per run, and then run the real tools).
struct ToolRunLog {
    testing::ScopedTemporaryFolder bin, runs;
    ToolRunLog() {
        const auto writeTool = [&](const char* name, const std::string& script) {
            std::ofstream(bin.path() / name) << script;
            std::filesystem::permissions(bin.path() / name, std::filesystem::perms::owner_all);
        };
        writeTool("ffmpeg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + runs.path().string() +
                                "'/run.$$\nexec /usr/bin/ffmpeg \"$@\"\n");
        writeTool("ffprobe", "#!/bin/sh\nexec /usr/bin/ffprobe \"$@\"\n");
    }
    // The input files of every run that reads audio.
    std::vector<std::vector<std::string>> inputs() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& entry : std::filesystem::directory_iterator(runs.path())) {
            std::ifstream in(entry.path());
            std::vector<std::string> files;
            std::string line;
            bool next = false;
            while (std::getline(in, line)) {
                if (next) files.push_back(std::filesystem::path(line).filename().string());
                next = line == "-i";
            }
            if (!files.empty()) all.push_back(files);
        }
        return all;
    }
};

// A clipped source is read by the tools once, by the inspection: its samples show the clipping before the
// plain source's headroom would be measured for nothing, and the declipped channels are written as one
// restored source that every later run reads (no run of its own joins them).
TEST(RenderDriver, AClippedSourceIsReadOnceAndItsRepairByEveryLaterRun) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::clipped, 48000, 3.0);
    ToolRunLog log;
    RenderDiagnostics diagnostics;
    RenderHooks hooks;
    hooks.locateFFmpeg = [&] { return log.bin.path() / "ffmpeg"; };
    hooks.diagnostics = &diagnostics;
    renderMaster(source, MasteringOptions::defaultOptions(), testing::shippedPack(DynamicsStyle::moreDynamic),
                 {}, hooks);
    ASSERT_TRUE(diagnostics.declipped);
    int sourceReads = 0, repairReads = 0;
    for (const std::vector<std::string>& files : log.inputs()) {
        sourceReads += files.front() == "source.float32.wav";
        repairReads += files.front() == "source.repaired.float32.wav";
        for (const std::string& file : files) EXPECT_EQ(file.find("declipped"), std::string::npos) << file;
    }
    EXPECT_EQ(sourceReads, 1);
    // The analysis, the headroom and the body read the restored source.
    EXPECT_GE(repairReads, 3);
}

// Each final attempt is one run from the polished cache to the master: a run that passed the limiter's
// oversampled output on to another would spend more than the second core gives back. Dense at -9 drives the
// limiter, Balanced at -11 too; at 44.1 kHz both also take FFmpeg's second true-peak opinion.
TEST(RenderDriver, EachFinalAttemptIsOneRunFromTheCacheToTheMaster) {
    struct Case {
        DynamicsStyle version;
        double loudness;
    };
    const Case cases[] = {{DynamicsStyle::denser, -9.0}, {DynamicsStyle::moreDynamic, -11.0}};
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 2.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loudness);
        ToolRunLog log;
        RenderDiagnostics diagnostics;
        RenderHooks hooks;
        hooks.locateFFmpeg = [&] { return log.bin.path() / "ffmpeg"; };
        hooks.diagnostics = &diagnostics;
        MasteringOptions options;
        options.dynamics = c.version;
        options.loudness = c.loudness;
        renderMaster(source, options, testing::shippedPack(c.version), {}, hooks);
        ASSERT_GE(diagnostics.finalPasses, 1);
        ASSERT_NE(diagnostics.finalGraphs.front().find("alimiter"), std::string::npos)
            << diagnostics.finalGraphs.front();
        int cacheReads = 0;
        for (const std::vector<std::string>& files : log.inputs()) {
            cacheReads += files.front() == ".source.master.320k.polished.wav";
            for (const std::string& file : files) EXPECT_EQ(file.rfind("final.", 0), std::string::npos) << file;
        }
        EXPECT_EQ(cacheReads, diagnostics.finalPasses);
        for (const std::string& graph : diagnostics.finalGraphs) {
            EXPECT_EQ(graph.rfind("[0:a]atrim=", 0), 0u) << graph;
            EXPECT_EQ(graph.find("[cut]"), std::string::npos) << graph;
        }
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

TEST(RenderDriver, TwoMastersOfTheSameInputAreBitIdentical) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 1.5);
    const PremiumFinishingPack pack = testing::shippedPack(DynamicsStyle::punchier);
    MasteringOptions options;
    options.dynamics = DynamicsStyle::punchier;
    const Float32AudioClipPtr a = renderMaster(source, options, pack, {});
    const Float32AudioClipPtr b = renderMaster(source, options, pack, {});
    EXPECT_EQ(*a->canonicalFloat32WavData(), *b->canonicalFloat32WavData());
}

// The body, in two tool runs joined by a FIFO, is the arithmetic of one graph: the same master to the bit,
// with ambience (the impulse-response inputs of the last run). Dense at -8 tames its peaks in the body and
// cuts it before the protection; Balanced at -14 has neither protection nor taming, and cuts the body after
// the saturation.
TEST(RenderDriver, TheBodyInTwoRunsMastersLikeTheBodyInOne) {
    struct Case {
        DynamicsStyle version;
        double loudness;
        bool taming;
        const char* tailStart;  // how the body's second run begins
    };
    const Case cases[] = {
        {DynamicsStyle::denser, -8.0, true,
         "[0:a]aformat=sample_fmts=flt:channel_layouts=stereo[msprelimit]"},
        {DynamicsStyle::moreDynamic, -14.0, false,
         "[0:a]aformat=sample_fmts=flt:channel_layouts=stereo[tone]"},
    };
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 2.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tailStart);
        const PremiumFinishingPack pack = testing::shippedPack(c.version);
        MasteringOptions options;
        options.dynamics = c.version;
        options.loudness = c.loudness;
        options.ambienceDepth = 40;
        const auto render = [&](bool oneRun, RenderDiagnostics& diagnostics) {
            RenderHooks hooks;
            hooks.diagnostics = &diagnostics;
            hooks.bodyInOneRun = oneRun;
            return renderMaster(source, options, pack, {}, hooks);
        };
        RenderDiagnostics piped, whole;
        const Float32AudioClipPtr a = render(false, piped);
        const Float32AudioClipPtr b = render(true, whole);
        EXPECT_EQ(piped.peaksTamed, c.taming);
        EXPECT_EQ(piped.peaksTamed, whole.peaksTamed);
        EXPECT_FALSE(piped.tamingPass);
        EXPECT_FALSE(whole.tamingPass);
        ASSERT_GE(piped.bodyGraphs.size(), 2u);
        EXPECT_EQ(piped.bodyGraphs[1].rfind(c.tailStart, 0), 0u) << piped.bodyGraphs[1];
        EXPECT_NE(piped.bodyGraphs[1].find("afir"), std::string::npos) << "the tail convolves the ambience";
        EXPECT_EQ(piped.bodyIntegratedLufs, whole.bodyIntegratedLufs);
        EXPECT_EQ(piped.bodyTruePeakDbtp, whole.bodyTruePeakDbtp);
        EXPECT_EQ(*a->canonicalFloat32WavData(), *b->canonicalFloat32WavData());
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// Dense's own pre-limit stage is stronger than any taming clipper, so its taming is known before the body
// exists: the body is rendered tamed in its one pass, and the master is the one a taming pass of its own
// makes, to the bit, in both forms of the pass.
TEST(RenderDriver, DenseTamesItsBodyInItsOnePass) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 2.5);
    const PremiumFinishingPack pack = testing::shippedPack(DynamicsStyle::denser);
    MasteringOptions options;
    options.dynamics = DynamicsStyle::denser;
    options.loudness = -9.0;
    for (const bool oneRun : {false, true}) {
        SCOPED_TRACE(oneRun ? "one run" : "two runs");
        const TamingRender inBody(source, options, pack, tamedInBody(true, oneRun));
        const TamingRender separate(source, options, pack, tamedInBody(false, oneRun));
        expectTamedInOnePassAsByATamingPass(inBody, separate);
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// A guess the body's measurement does not bear out costs a pass, never the master: a sine has too little
// peak over its loudness for the clipper to engage, so a body rendered tamed on a wrong guess is rendered
// again untamed (nothing of the tamed body kept), and the master is the one rendered without any guess.
TEST(RenderDriver, AWrongTamingGuessIsMendedBeforeTheFinalPass) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::sine, 48000, 2);
    const PremiumFinishingPack pack = testing::shippedPack(DynamicsStyle::denser);
    MasteringOptions options;
    options.dynamics = DynamicsStyle::denser;
    options.loudness = -9.0;
    AdaptivePeakClipper wrong;
    wrong.driveDb = 1.2;
    wrong.threshold = 0.93;
    wrong.outputGain = 0.95;
    wrong.exclusionFloorHz = 115;
    wrong.detectorHighpassFloorHz = 170;
    const TamingRender guessedRender(source, options, pack, guessing(wrong));
    const TamingRender plainRender(source, options, pack, guessing(std::nullopt));
    const RenderDiagnostics& guessed = guessedRender.diagnostics;
    const RenderDiagnostics& plain = plainRender.diagnostics;
    EXPECT_FALSE(plain.peaksTamed);
    EXPECT_FALSE(plain.tamingPass);
    EXPECT_FALSE(guessed.peaksTamed);
    EXPECT_TRUE(guessed.tamingPass);
    // The body's tail tamed (the protection's detector raised), the body rendered again untamed.
    ASSERT_EQ(guessed.bodyGraphs.size(), 4u);
    EXPECT_NE(guessed.bodyGraphs[1].find("highpass=f=170.0"), std::string::npos) << guessed.bodyGraphs[1];
    EXPECT_EQ(guessed.bodyGraphs[0].find("prelimit_kept"), std::string::npos);
    EXPECT_NE(guessed.bodyGraphs[3].find("highpass=f=150.0"), std::string::npos) << guessed.bodyGraphs[3];
    EXPECT_EQ(guessed.bodyIntegratedLufs, plain.bodyIntegratedLufs);
    EXPECT_EQ(*guessedRender.master->canonicalFloat32WavData(),
              *plainRender.master->canonicalFloat32WavData());
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// A body far enough over its ceiling that the clipper takes its most drive is tamed alike in every version:
// the punchy and open versions, whose taming otherwise hangs on the clipper's strength, render such a body
// tamed in its one pass too, and the master is the one a taming pass of its own makes, to the bit.
TEST(RenderDriver, EveryVersionTamesAtTheMostDriveInItsOnePass) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 2.5);
    for (const DynamicsStyle version : {DynamicsStyle::punchier, DynamicsStyle::neutral}) {
        SCOPED_TRACE(static_cast<int>(version));
        const PremiumFinishingPack pack = testing::shippedPack(version);
        MasteringOptions options;
        options.dynamics = version;
        options.loudness = -5.0;
        const TamingRender inBody(source, options, pack, tamedInBody(true));
        const TamingRender separate(source, options, pack, tamedInBody(false));
        ASSERT_TRUE(separate.diagnostics.decidedClipper.isAtMostDrive())
            << separate.diagnostics.decidedClipper.driveDb;
        ASSERT_TRUE(inBody.diagnostics.guessedClipper.isAtMostDrive())
            << inBody.diagnostics.sourceOvershootDb;
        EXPECT_EQ(inBody.diagnostics.guessedClipper, separate.diagnostics.decidedClipper);
        expectTamedInOnePassAsByATamingPass(inBody, separate);
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// A tamed body that reads as needing a clipper whose strength matters (short of the most drive in the open
// version, past its own stage in the punchy one) reads it a little weaker than the untamed body would: the
// untamed body is rendered and decides, and the master is the one rendered without any guess, to the bit.
TEST(RenderDriver, ATamingGuessWhoseStrengthMattersIsDecidedOnTheUntamedBody) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 2.5);
    AdaptivePeakClipper most;
    most.driveDb = kAdaptiveClipperMostDriveDb;
    most.threshold = 0.905;
    most.outputGain = 0.937;
    most.exclusionFloorHz = 115;
    most.detectorHighpassFloorHz = 170;
    AdaptivePeakClipper weak;
    weak.driveDb = 0.5;
    weak.threshold = 0.97;
    weak.outputGain = 0.976;
    weak.exclusionFloorHz = 115;
    weak.detectorHighpassFloorHz = 170;
    const struct {
        DynamicsStyle version;
        double loudness;
        AdaptivePeakClipper guess;
        double strongerThanDb;  // the version's own clipper drive
    } cases[] = {
        {DynamicsStyle::neutral, -9.0, most, 0.0},
        {DynamicsStyle::punchier, -8.5, weak, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        const PremiumFinishingPack pack = testing::shippedPack(c.version);
        MasteringOptions options;
        options.dynamics = c.version;
        options.loudness = c.loudness;
        const TamingRender guessedRender(source, options, pack, guessing(c.guess));
        const TamingRender plainRender(source, options, pack, guessing(std::nullopt));
        const RenderDiagnostics& guessed = guessedRender.diagnostics;
        const RenderDiagnostics& plain = plainRender.diagnostics;
        // The fixture's premise: the untamed body asks for a clipper whose strength matters.
        ASSERT_GT(plain.decidedClipper.driveDb, c.strongerThanDb);
        ASSERT_FALSE(plain.decidedClipper.isAtMostDrive());
        EXPECT_TRUE(guessed.tamingPass);
        EXPECT_TRUE(guessed.peaksTamed);
        EXPECT_EQ(guessed.decidedClipper, plain.decidedClipper);
        EXPECT_EQ(guessed.untamedBodyIntegratedLufs, plain.untamedBodyIntegratedLufs);
        EXPECT_EQ(guessed.bodyIntegratedLufs, plain.bodyIntegratedLufs);
        EXPECT_EQ(*guessedRender.master->canonicalFloat32WavData(),
                  *plainRender.master->canonicalFloat32WavData());
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// At 44.1 kHz the meters read the limited peaks 0.2-0.3 dB over the final limiter's limit (at 48 kHz a few
// hundredths): the first attempt aims under the limit by that, and lands within the ceiling in one final
// pass, where it came back over it and took a second.
TEST(RenderDriver, AMasterAt44kLandsInItsFirstFinalPass) {
    testing::ScopedAppSupportRoot support;
    const struct {
        TestSignal signal;
        DynamicsStyle version;
        double loudness;
    } cases[] = {
        {TestSignal::music, DynamicsStyle::denser, -9.0},
        {TestSignal::music, DynamicsStyle::neutral, -10.0},
        {TestSignal::music, DynamicsStyle::neutral, -9.0},
        {TestSignal::clipped, DynamicsStyle::denser, -9.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.signal) << " " << static_cast<int>(c.version)
                                        << " " << c.loudness);
        const Float32AudioClipPtr source = testing::clipOf(c.signal, 44100, 3);
        MasteringOptions options;
        options.dynamics = c.version;
        options.loudness = c.loudness;
        RenderDiagnostics diagnostics;
        RenderHooks hooks;
        hooks.diagnostics = &diagnostics;
        renderMaster(source, options, testing::shippedPack(c.version), {}, hooks);
        EXPECT_EQ(diagnostics.outputRate, 44100);
        EXPECT_EQ(diagnostics.finalPasses, 1);
        EXPECT_LE(diagnostics.finalTruePeakDbtp, diagnostics.ceilingDbtp - 0.02);
        EXPECT_NEAR(diagnostics.finalIntegratedLufs, c.loudness, 0.18);
    }
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

TEST(RenderDriver, LagMeasureSeesAShift) {
    const PcmBuffer music = testing::generateSignal(TestSignal::music, 48000, 1);
    std::vector<std::vector<float>> shifted(2, std::vector<float>(music.frameLength(), 0.0f));
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 7; i < music.frameLength(); ++i) shifted[c][i] = music.sample(c, i - 7);
    }
    EXPECT_EQ(testing::bestLag(music, *PcmBuffer::fromChannels(48000, shifted), 2048, 24000), 7);
}

TEST(RenderDriver, LoudnessTargetClampedToWhatTheMeterAccepts) {
    EXPECT_EQ(engineLoudnessTarget(-4.0), -5.0);
    EXPECT_EQ(engineLoudnessTarget(-80.0), -70.0);
    EXPECT_EQ(engineLoudnessTarget(-14.0), -14.0);
    EXPECT_EQ(engineLoudnessTarget(std::nan("")), -11.2);
}

}  // namespace
}  // namespace zantoro
