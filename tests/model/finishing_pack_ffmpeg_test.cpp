// Runs the shipped packs' values, and the bounds of every range narrowed to FFmpeg 5.1, through the
// FFmpeg filters that consume them, so a value that validates is a value ffmpeg accepts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "model/finishing_pack_limits.h"
#include "model/finishing_pack_loading.h"
#include "model/support/pack_fixtures.h"
#include "platform/number_format.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that ffmpeg
// inherits the test's environment.
extern char** environ;

namespace zantoro {
namespace {

// A status of -1 means that ffmpeg never started or did not exit by itself; other values are its
// exit code.
struct RunResult {
    int status = -1;
    std::string errorOutput;
};

// ffmpeg on a short stereo tone through `graph` (from [0:a] to [out]).
RunResult runGraph(const std::string& graph, std::string_view seconds = "0.2") {
    // Position matters: "-f lavfi" applies to the input after it and "-f null" to the output. The
    // error log level keeps the collected text down to messages that explain a failure.
    std::vector<std::string> args = {
        "/usr/bin/ffmpeg",
        "-hide_banner",
        "-nostdin",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "sine=f=440:d=" + std::string(seconds) + ",aformat=channel_layouts=stereo",
        "-filter_complex",
        graph,
        "-map",
        "[out]",
        "-f",
        "null",
        "-"};
    // Holds pointers into the strings of args, so args must not change from here until the spawn.
    // The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of ffmpeg. The duplicate made on descriptor 2 does
    // not inherit that flag, so the error stream stays open in the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    // Returns an error number directly instead of setting errno. It does not search PATH, which is
    // why the first argument is an absolute path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would wait forever for an end
    // of file that cannot come while a writer is open.
    close(pipeFds[1]);
    RunResult result;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting for the child. In the other order, an ffmpeg with more
    // output than the pipe can hold would block on writing while the test blocks on waitpid.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.errorOutput.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // With no child there is nothing to wait for, and the status stays -1.
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One decimal, used mainly for frequencies in hertz and times in milliseconds.
std::string f1(double v) {
    return formatFixed(v, 1);
}
// Four decimals, for thresholds, ratios, gains and mixes. FFmpeg sees the value after this
// formatting, so a finer difference does not reach it.
std::string f4(double v) {
    return formatFixed(v, 4);
}

// Builds one entry per point, joined by semicolons, as in entry(100.0,1.5000);entry(200.0,0.0000).
// The quotes around the list stop the graph parser from taking its commas and semicolons as filter
// separators. Accuracy and window are parameters of their own so that a test can vary them without
// editing the contour.
std::string contourFilter(const PremiumFirequalizerContour& c, double accuracy, std::string_view window) {
    std::string entries;
    for (const auto& point : c.points) {
        if (!entries.empty()) entries += ";";
        entries += "entry(" + f1(point.frequencyHz) + "," + f4(point.gainDb) + ")";
    }
    return "firequalizer=gain_entry='" + entries + "':delay=0.0107:accuracy=" + formatShortest(accuracy) +
           ":wfunc=" + std::string(window) + ":fixed=" + (c.fixed ? "on" : "off") +
           ":zero_phase=" + (c.zeroPhase ? "on" : "off") + ":scale=" + c.scale +
           ":fft2=" + (c.fft2 ? "on" : "off");
}

std::string declip(const PremiumSourceStageSettings& s) {
    return "adeclip=w=" + formatInteger(s.declipWindow) + ":o=" + formatInteger(s.declipOverlap) +
           ":a=" + formatInteger(s.declipArtifact) + ":t=" + formatInteger(s.declipThreshold);
}

std::string softClip(double threshold, double output) {
    return "asoftclip=type=tanh:threshold=" + f4(threshold) + ":output=" + f4(output) + ":oversample=4";
}

std::string exciter(const PremiumFinishingPresetSettings& p) {
    return "aexciter=amount=" + f4(p.highExciterAmount) + ":drive=" + f4(p.highExciterDrive) +
           ":blend=" + f4(p.highExciterBlend) + ":freq=" + f1(p.highExciterFreq) +
           ":ceil=" + f1(p.highExciterCeil);
}

// Shared by the mid and side compressors, whose settings come from separate fields of the preset.
std::string compressor(double threshold, double ratio, double attack, double release, double knee,
                       double mix) {
    return "acompressor=threshold=" + f4(threshold) + ":ratio=" + f4(ratio) + ":attack=" + f1(attack) +
           ":release=" + f1(release) + ":knee=" + f4(knee) + ":link=maximum:detection=rms:mix=" + f4(mix) +
           ":makeup=1.0";
}

// Splits the signal in two and compresses one copy under control of the other, which is
// high-passed first. The higher of the two frequencies wins: 120 and 90 give highpass=f=120.0. The
// first input and the last output carry no label, so the caller can put text directly before and
// after this piece.
std::string sidechain(const PremiumFinishingPresetSettings& p) {
    return "asplit=2[m][sc];[sc]highpass=f=" +
           f1(std::max(p.preLimitExclusionHz, p.preLimitDetectorHighpassHz)) +
           "[det];[m][det]sidechaincompress=threshold=" + f4(p.preLimitCompThreshold) +
           ":ratio=" + f4(p.preLimitCompRatio) + ":attack=" + f1(p.preLimitCompAttack) +
           ":release=" + f1(p.preLimitCompRelease) + ":knee=" + f4(p.preLimitCompKnee) +
           ":link=maximum:detection=peak:makeup=1.0:mix=" + f4(p.preLimitCompMix);
}

// Converts decibels to the linear level the filter takes, 10^(dB/20): -1 dB becomes 0.891251. Six
// decimals keep more of that value than f4 would.
std::string limiter(const PremiumFinishingPresetSettings& p) {
    return "alimiter=limit=" + formatFixed(std::pow(10.0, p.limiterLimitDb / 20), 6) +
           ":attack=" + f1(p.limiterAttackMs) + ":release=" + f1(p.limiterReleaseMs) +
           ":level=disabled:latency=1";
}

std::string loudnorm(double truePeak, double lra) {
    return "loudnorm=I=-14.0:TP=" + f1(truePeak) + ":LRA=" + f1(lra) + ":print_format=none";
}

// The whole set of filters a pack feeds, as one graph.
std::string packGraph(const PremiumFinishingPack& pack) {
    const auto& p = pack.finishingPreset;
    std::string chain =
        declip(pack.sourceStage) + "," +
        contourFilter(pack.baseContour, pack.baseContour.accuracy, pack.baseContour.windowFunction);
    chain += ",volume=" + f4(p.inputTrim) + "," + softClip(p.lowSoftThreshold, p.lowSoftOutput) + "," +
             exciter(p) + "," + softClip(p.highSoftThreshold, p.highSoftOutput);
    chain += "," + compressor(p.midCompThreshold, p.midCompRatio, p.midCompAttack, p.midCompRelease,
                              p.midCompKnee, p.midCompMix);
    chain += "," + compressor(p.sideCompThreshold, p.sideCompRatio, p.sideCompAttack, p.sideCompRelease,
                              p.sideCompKnee, p.sideCompMix);
    chain += "," + softClip(p.preLimiterClipThreshold, p.preLimiterClipOutput);
    // The sidechain piece contains semicolons and labels, so its result is named [body] and picked
    // up again. The mix has a single input and is there to feed lowMixWeight to a real weights
    // option; normalize=0 keeps that weight from being rescaled.
    return "[0:a]" + chain + "," + sidechain(p) + "[body];[body]amix=inputs=1:weights='" +
           f4(p.lowMixWeight) + "':normalize=0," + limiter(p) + "," +
           loudnorm(pack.materialAdaptation.damagedDeliveryTruePeakDbtp, pack.defaultDeliveryLra) + "[out]";
}

TEST(FinishingPackFFmpegTest, ShippedPacksRunThroughTheFilters) {
    for (auto style : allDynamicsStyles) {
        const auto pack = loadFinishingPack(style, testing::shippedResources());
        const auto result = runGraph(packGraph(pack), "1");
        EXPECT_EQ(result.status, 0) << storedName(style) << ": " << result.errorOutput;
    }
}

TEST(FinishingPackFFmpegTest, EveryContourWindowIsAccepted) {
    const auto pack = loadFinishingPack(DynamicsStyle::moreDynamic, testing::shippedResources());
    for (auto window : kSupportedContourWindows) {
        // Uses an accuracy of 5 instead of the pack's own, so the window is what varies between
        // runs.
        const auto result = runGraph("[0:a]" + contourFilter(pack.baseContour, 5, window) + "[out]");
        EXPECT_EQ(result.status, 0) << window << ": " << result.errorOutput;
    }
    // The counterpart of the loop: an unsupported window must give a non-zero status, which shows
    // that the success checks above can fail.
    EXPECT_NE(runGraph("[0:a]" + contourFilter(pack.baseContour, 5, "bartlett") + "[out]").status, 0);
}

// Each range narrowed to FFmpeg's: its bounds run; one step outside (where FFmpeg has a hard edge) fails.
TEST(FinishingPackFFmpegTest, NarrowedBoundsAreWhatFFmpegAccepts) {
    const auto base = loadFinishingPack(DynamicsStyle::moreDynamic, testing::shippedResources());
    using Builder = std::function<std::string(PremiumFinishingPack&, double)>;
    // Finds the field by its key in the preset's table and returns a reference through the member
    // pointer, so one routine can write any preset number. An unknown key throws, which turns a
    // misspelled name into a failure instead of an untested field.
    auto presetField = [](PremiumFinishingPack& pack, std::string_view field) -> double& {
        for (const auto& f : kPremiumFinishingPresetFields)
            if (f.key == field) return pack.finishingPreset.*f.member;
        throw std::logic_error("no such field");
    };
    auto mid = [&](PremiumFinishingPack& k) {
        const auto& p = k.finishingPreset;
        return compressor(p.midCompThreshold, p.midCompRatio, p.midCompAttack, p.midCompRelease,
                          p.midCompKnee, p.midCompMix);
    };
    auto side = [&](PremiumFinishingPack& k) {
        const auto& p = k.finishingPreset;
        return compressor(p.sideCompThreshold, p.sideCompRatio, p.sideCompAttack, p.sideCompRelease,
                          p.sideCompKnee, p.sideCompMix);
    };
    // Wraps a filter function into a builder that first sets the named field. The inner lambda
    // copies its captures because the parameters are gone by the time it runs; field is a view, so
    // the text behind it must outlive the map, as string literals do.
    auto presetFilter = [&](std::function<std::string(PremiumFinishingPack&)> filter,
                            std::string_view field) {
        return Builder([=](PremiumFinishingPack& k, double v) {
            presetField(k, field) = v;
            // Sets the exciter's frequency and ceiling far apart: 2000 Hz goes with a tested
            // ceiling, and 20000 Hz with a tested frequency. The outcome then rests on the value
            // under test and not on the pack's other one.
            if (field == "highExciterCeil") k.finishingPreset.highExciterFreq = 2000;
            if (field == "highExciterFreq") k.finishingPreset.highExciterCeil = 20000;
            return filter(k);
        });
    };
    std::map<std::string, Builder> builders;
    for (const char* f : {"declipWindow", "declipOverlap", "declipArtifact"}) {
        builders[f] = [f](PremiumFinishingPack& k, double v) {
            auto& s = k.sourceStage;
            // A view compares text, while == on the raw pointers would compare addresses. The
            // conditional below yields the member itself, so the cast value is assigned to
            // whichever field matches.
            const std::string_view field = f;
            (field == "declipWindow"    ? s.declipWindow
             : field == "declipOverlap" ? s.declipOverlap
                                        : s.declipArtifact) = static_cast<int64_t>(v);
            return declip(s);
        };
    }
    // Passes the value as an argument and leaves the pack alone, since contourFilter takes
    // accuracy separately.
    builders["accuracy"] = [](PremiumFinishingPack& k, double v) {
        return contourFilter(k.baseContour, v, k.baseContour.windowFunction);
    };
    // Threshold and output share one filter: the field under test is overwritten, and its partner
    // keeps the shipped value. The next groups work in the same way.
    for (const char* f : {"lowSoftThreshold", "lowSoftOutput"})
        builders[f] = presetFilter(
            [](auto& k) {
                return softClip(k.finishingPreset.lowSoftThreshold, k.finishingPreset.lowSoftOutput);
            },
            f);
    for (const char* f : {"highSoftThreshold", "highSoftOutput"})
        builders[f] = presetFilter(
            [](auto& k) {
                return softClip(k.finishingPreset.highSoftThreshold, k.finishingPreset.highSoftOutput);
            },
            f);
    for (const char* f : {"preLimiterClipThreshold", "preLimiterClipOutput"})
        builders[f] = presetFilter(
            [](auto& k) {
                return softClip(k.finishingPreset.preLimiterClipThreshold,
                                k.finishingPreset.preLimiterClipOutput);
            },
            f);
    for (const char* f :
         {"highExciterAmount", "highExciterDrive", "highExciterBlend", "highExciterFreq", "highExciterCeil"})
        builders[f] = presetFilter([](auto& k) { return exciter(k.finishingPreset); }, f);
    for (const char* f :
         {"midCompThreshold", "midCompRatio", "midCompAttack", "midCompRelease", "midCompKnee", "midCompMix"})
        builders[f] = presetFilter(mid, f);
    for (const char* f : {"sideCompThreshold", "sideCompRatio", "sideCompAttack", "sideCompRelease",
                          "sideCompKnee", "sideCompMix"})
        builders[f] = presetFilter(side, f);
    for (const char* f : {"preLimitCompThreshold", "preLimitCompRatio", "preLimitCompAttack",
                          "preLimitCompRelease", "preLimitCompKnee", "preLimitCompMix"})
        builders[f] = presetFilter([](auto& k) { return sidechain(k.finishingPreset); }, f);
    builders["limiterAttackMs"] =
        presetFilter([](auto& k) { return limiter(k.finishingPreset); }, "limiterAttackMs");
    // This limit has no preset field of its own, so its bounds are tried as the mid compressor's
    // mix.
    builders["vocalMidCompMixMax"] = [&](PremiumFinishingPack& k, double v) {
        k.finishingPreset.midCompMix = v;
        return mid(k);
    };
    builders["damagedDeliveryTruePeakDbtp"] = [](PremiumFinishingPack& k, double v) {
        return loudnorm(v, k.defaultDeliveryLra);
    };
    // Ignores the pack and fixes the true peak at -1, so the loudness range alone varies.
    builders["defaultDeliveryLra"] = [](PremiumFinishingPack&, double v) { return loudnorm(-1, v); };

    size_t checked = 0;
    for (const auto& limit : finishingPackLimits()) {
        // An empty range text marks a limit with no FFmpeg range to compare against.
        if (limit.ffmpegRange.empty()) continue;
        const auto builder = builders.find(std::string(limit.field));
        if (builder == builders.end())
            continue;  // the range is about meaning (weights, cut depths), not parsing
        for (double bound : {limit.lower, limit.upper}) {
            // An infinite end means the range is open on that side, so there is no value to try.
            if (!std::isfinite(bound)) continue;
            // Builders write into the pack they are given, so each bound starts from an unchanged
            // copy.
            auto pack = base;
            const std::string filter = builder->second(pack, bound);
            const auto result = runGraph("[0:a]" + filter + "[out]");
            EXPECT_EQ(result.status, 0) << limit.field << " = " << bound << ": " << filter << "\n"
                                        << result.errorOutput;
            ++checked;
        }
    }
    // Fields without a builder are skipped silently, so a renamed limit could drop out unseen.
    // This floor guards against that: a limit adds at most two runs, so 50 needs at least 25
    // limits with a builder.
    EXPECT_GE(checked, 50u);
    // And FFmpeg does refuse what the wider ranges once allowed.
    auto pack = base;
    // The name must match a key set above. The map's operator[] would add an empty function for an
    // unknown one, and calling that throws.
    EXPECT_NE(runGraph("[0:a]" + builders["declipWindow"](pack, 5) + "[out]").status, 0);
    pack = base;
    EXPECT_NE(runGraph("[0:a]" + builders["limiterAttackMs"](pack, 90) + "[out]").status, 0);
    pack = base;
    EXPECT_NE(runGraph("[0:a]" + builders["midCompRatio"](pack, 25) + "[out]").status, 0);
    // What a tame share above 1 would make of the exciter amount, and a negative mix boost of the mix.
    pack = base;
    EXPECT_NE(runGraph("[0:a]" + builders["highExciterAmount"](pack, -0.2) + "[out]").status, 0);
    // The reset matters for a check that expects failure: the ratio of 25 tried earlier goes
    // through this same compressor and, if left in place, would cause the refusal by itself.
    pack = base;
    EXPECT_NE(runGraph("[0:a]" + builders["midCompMix"](pack, -0.1) + "[out]").status, 0);
}

}  // namespace
}  // namespace zantoro
