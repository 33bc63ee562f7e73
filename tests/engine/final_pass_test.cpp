#include "engine/final_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace zantoro {
namespace {

FinalPassLayout layout48() {
    FinalPassLayout layout;
    layout.renderRate = 48000;
    layout.outputRate = 48000;
    layout.trimStartFrames = 1024;
    layout.renderFrames = 96000;
    layout.outputFrames = 96000;
    layout.attackMs = 2.5;
    layout.releaseMs = 80;
    return layout;
}

TEST(FinalPass, GraphWithoutLimiterTrimsTheFirDelay) {
    const FinalPassSettings settings{1.25, false, -1.06};
    EXPECT_EQ(finalPassGraph(layout48(), settings),
              "[0:a]atrim=start_sample=1024:end_sample=97024,asetpts=PTS-STARTPTS,volume=1.2500dB[finalize];"
              "[finalize]aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
              "aformat=sample_fmts=flt:channel_layouts=stereo,apad=whole_len=96000,atrim=end_sample=96000["
              "delivery]");
    // At 44.1 kHz FFmpeg's true-peak meter reads the master too, as a second opinion.
    FinalPassLayout layout44 = layout48();
    layout44.renderRate = layout44.outputRate = 44100;
    const std::string graph44 = finalPassGraph(layout44, settings);
    EXPECT_NE(
        graph44.find("atrim=end_sample=96000[delivered];[delivered]asplit=2[delivery][verify_in];"
                     "[verify_in]ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:key="
                     "lavfi.r128.true_peak[verify]"),
        std::string::npos);
    EXPECT_TRUE(needsSecondTruePeakOpinion(44100));
    EXPECT_TRUE(needsSecondTruePeakOpinion(88200));
    EXPECT_FALSE(needsSecondTruePeakOpinion(48000));
    EXPECT_FALSE(needsSecondTruePeakOpinion(96000));
    EXPECT_FALSE(needsSecondTruePeakOpinion(192000));
}

TEST(FinalPass, OversampledLimiterPerRateFamily) {
    FinalPassLayout layout = layout48();
    const FinalPassSettings settings{-2.0, true, -2.06};
    auto filters = finalFilters(layout, settings);
    ASSERT_EQ(filters.size(), 6u);
    EXPECT_EQ(filters[3], "aresample=osr=192000:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20");
    EXPECT_EQ(filters[4], "alimiter=limit=0.788860:attack=2.5:release=80.0:level=disabled:latency=1");
    EXPECT_EQ(filters[5], "aresample=osr=48000:ochl=stereo:osf=flt:isf=fltp:resampler=soxr:precision=20");

    layout.renderRate = 44100;
    layout.truePeakDetection = true;
    filters = finalFilters(layout, settings);
    EXPECT_EQ(filters[3], "aresample=osr=176400:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20");
    EXPECT_EQ(filters[4],
              "alimiter=limit=0.788860:attack=2.5:release=80.0:level=disabled:latency=1:truepeak=1");
    layout.renderRate = 88200;
    EXPECT_EQ(finalFilters(layout, settings)[3],
              "aresample=osr=176400:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20");
    layout.renderRate = 96000;
    EXPECT_EQ(finalFilters(layout, settings)[3],
              "aresample=osr=192000:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20");
}

// The offset a limiter leaves is taken off each channel of the master as a constant: every sample moves by
// its channel's mean and no more, the largest offset is reported, and a true peak read before is raised by
// it.
TEST(FinalPass, MasterOffsetTakenOffEachChannel) {
    const double rate = 48000;
    std::vector<std::vector<float>> data(2, std::vector<float>(48000));
    for (size_t i = 0; i < data[0].size(); ++i) {
        const double wave = 0.8 * std::sin(2 * M_PI * 50 * static_cast<double>(i) / rate);
        data[0][i] = static_cast<float>(wave + 0.003);
        data[1][i] = static_cast<float>(wave - 0.001);
    }
    PcmBuffer master = *PcmBuffer::fromChannels(rate, data);
    // The same master held frame after frame loses the same offsets, to the bit.
    std::vector<float> frames;
    for (size_t i = 0; i < data[0].size(); ++i) frames.insert(frames.end(), {data[0][i], data[1][i]});
    PcmBuffer interleaved = *PcmBuffer::fromInterleaved(rate, 2, frames);
    EXPECT_NEAR(removeMasterOffset(master), 0.003, 1e-6);
    PcmBuffer planar = *PcmBuffer::fromChannels(rate, data);
    EXPECT_EQ(removeMasterOffset(interleaved), removeMasterOffset(planar));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < master.frameLength(); ++i)
            ASSERT_EQ(interleaved.sample(c, i), master.sample(c, i)) << c << " " << i;
    for (uint32_t c = 0; c < 2; ++c) {
        double sum = 0;
        for (uint32_t i = 0; i < master.frameLength(); ++i) {
            sum += master.sample(c, i);
            EXPECT_NEAR(master.sample(c, i), data[c][i] - (c == 0 ? 0.003 : -0.001), 1e-6);
        }
        EXPECT_LT(std::abs(sum / master.frameLength()), 1e-7);
    }
    // Nothing left to take: the master stays as it is.
    const PcmBuffer again = master;
    EXPECT_LT(removeMasterOffset(master), 1e-7);
    EXPECT_NEAR(master.sample(0, 123), again.sample(0, 123), 1e-7);

    EXPECT_NEAR(truePeakAfterOffset(-1.0, 0.003), 20 * std::log10(std::pow(10.0, -0.05) + 0.003), 1e-12);
    EXPECT_EQ(truePeakAfterOffset(-1.0, 0.0), -1.0);
}

// The shelves sit ahead of the limiter (it would lift the peaks past the ceiling after it), only
// where the limiter runs, and never beyond its largest lift.
TEST(FinalPass, ToneShelvesAheadOfTheLimiter) {
    FinalPassLayout layout = layout48();
    layout.lowEndShelfDb = 1.75;
    auto filters = finalFilters(layout, FinalPassSettings{3.0, true, -1.06});
    ASSERT_EQ(filters.size(), 7u);
    EXPECT_EQ(filters[2], "volume=3.0000dB");
    EXPECT_EQ(filters[3], "lowshelf=f=180.0:t=q:w=0.7:g=1.75");
    EXPECT_EQ(filters[5].rfind("alimiter=", 0), 0u);
    layout.highEndCutDb = -1.25;
    layout.highEndCutHz = 4000;
    filters = finalFilters(layout, FinalPassSettings{3.0, true, -1.06});
    ASSERT_EQ(filters.size(), 8u);
    EXPECT_EQ(filters[4], "equalizer=f=4000.0:t=o:w=1:g=-1.25");
    EXPECT_EQ(filters[6].rfind("alimiter=", 0), 0u);
    layout.highEndCutDb = 0;
    layout.lowEndShelfDb = 9;
    EXPECT_EQ(finalFilters(layout, FinalPassSettings{3.0, true, -1.06})[3],
              "lowshelf=f=180.0:t=q:w=0.7:g=3.00");
    // Without the limiter nothing takes the low end, so nothing gives it back.
    filters = finalFilters(layout, FinalPassSettings{1.0, false, -1.06});
    for (const auto& filter : filters) EXPECT_EQ(filter.find("lowshelf"), std::string::npos) << filter;
    layout.lowEndShelfDb = 0.01;
    filters = finalFilters(layout, FinalPassSettings{3.0, true, -1.06});
    EXPECT_EQ(filters.size(), 6u);
}

// The balance bells follow the limiter's own shelves, ahead of the limiter, each within the largest move;
// without the limiter the pass carries none.
TEST(FinalPass, BalanceBellsAheadOfTheLimiter) {
    FinalPassLayout layout = layout48();
    layout.highEndCutDb = -0.5;
    layout.balanceBells = {{4000, -2.28}, {500, 4.5}, {62.5, 0.02}};
    auto filters = finalFilters(layout, FinalPassSettings{3.0, true, -1.06});
    ASSERT_EQ(filters.size(), 9u);
    EXPECT_EQ(filters[3], "equalizer=f=4000.0:t=o:w=1:g=-0.50");
    EXPECT_EQ(filters[4], "equalizer=f=4000.0:t=o:w=1:g=-2.28");
    EXPECT_EQ(filters[5], "equalizer=f=500.0:t=o:w=1:g=3.00");
    EXPECT_EQ(filters[7].rfind("alimiter=", 0), 0u);
    filters = finalFilters(layout, FinalPassSettings{1.0, false, -1.06});
    for (const auto& filter : filters) EXPECT_EQ(filter.find("equalizer"), std::string::npos) << filter;
    // The 16 kHz octave's cut is a high shelf; its lift a half-octave bell under 20 kHz. No bell lifts
    // further than the others.
    layout.balanceBells = {{8000, 7.5}, {kTopOctaveHz, -1.5}, {kTopOctaveHz, 9.5}};
    filters = finalFilters(layout, FinalPassSettings{3.0, true, -1.06});
    ASSERT_EQ(filters.size(), 10u);
    EXPECT_EQ(filters[4], "equalizer=f=8000.0:t=o:w=1:g=3.00");
    EXPECT_EQ(filters[5], "highshelf=f=11300.0:t=q:w=0.7:g=-1.50");
    EXPECT_EQ(filters[6], "equalizer=f=13000.0:t=o:w=0.50:g=3.00");
}

TEST(FinalPass, HighRateSourceIsDeliveredAtItsOwnRate) {
    FinalPassLayout layout;
    layout.renderRate = 96000;
    layout.outputRate = 192000;
    layout.trimStartFrames = 2048;
    layout.renderFrames = framesAtRate(384000, 192000, 96000);
    layout.outputFrames = framesAtRate(384000, 192000, 192000);
    EXPECT_EQ(layout.renderFrames, 192000);
    EXPECT_EQ(layout.outputFrames, 384000);
    const std::string graph = finalPassGraph(layout, {0, false, -1.06});
    EXPECT_NE(graph.find("atrim=start_sample=2048:end_sample=194048"), std::string::npos);
    EXPECT_NE(
        graph.find("aresample=osr=192000:ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts="
                   "flt:channel_layouts=stereo,apad=whole_len=384000,atrim=end_sample=384000"),
        std::string::npos);
    EXPECT_EQ(framesAtRate(44101, 44100, 48000), 48001);
}

TEST(FinalPass, Arguments) {
    EXPECT_EQ(
        finalPassArguments("/w/output/.p.wav", "G", "/w/output/m.wav"),
        (std::vector<std::string>{"-hide_banner", "-nostdin", "-stats_period", "0.25", "-progress", "pipe:1",
                                  "-y", "-max_size", "65536", "-i", "/w/output/.p.wav", "-filter_complex",
                                  "G", "-map", "[delivery]", "-c:a", "pcm_f32le", "/w/output/m.wav"}));
    const auto withOpinion = finalPassArguments("/w/output/.p.wav", "G", "/w/output/m.wav", true);
    EXPECT_EQ(std::vector<std::string>(withOpinion.end() - 5, withOpinion.end()),
              (std::vector<std::string>{"-map", "[verify]", "-f", "null", "-"}));
}

TEST(Ebur128Summary, ReadsLastSummary) {
    const std::string text =
        "[Parsed_ebur128_0 @ 0x5] Summary:\n\n  Integrated loudness:\n    I:         -30.0 LUFS\n"
        "[Parsed_ebur128_1 @ 0x6] Summary:\n\n  Integrated loudness:\n    I:         -11.3 LUFS\n"
        "    Threshold: -21.5 LUFS\n\n  Loudness range:\n    LRA:         4.2 LU\n    Threshold:  -31.4 "
        "LUFS\n"
        "    LRA low:   -14.0 LUFS\n    LRA high:   -9.8 LUFS\n\n  True peak:\n    Peak:       -1.12 dBFS\n";
    const Ebur128Summary s = parseEbur128Summary(text);
    EXPECT_DOUBLE_EQ(s.integratedLufs, -11.3);
    EXPECT_DOUBLE_EQ(s.truePeakDbtp, -1.12);
    const Ebur128Summary silent =
        parseEbur128Summary("Summary:\n  I: -70.0 LUFS\n  True peak:\n    Peak: -inf dBFS\n");
    EXPECT_EQ(silent.integratedLufs, -70.0);
    EXPECT_TRUE(std::isinf(silent.truePeakDbtp));
    EXPECT_DOUBLE_EQ(s.truePeakUncertaintyDb, 0.05);
    // The running figures (three decimals) are the finer reading; the last printed one holds.
    const Ebur128Summary fine = parseEbur128Summary(
        "[Parsed_ametadata_3 @ 0x7] lavfi.r128.I=-12.000\n[Parsed_ametadata_4 @ 0x7] "
        "lavfi.r128.true_peak=0.500\n" +
        text +
        "[Parsed_ametadata_3 @ 0x7] lavfi.r128.I=-11.274\n[Parsed_ametadata_4 @ 0x8] "
        "lavfi.r128.true_peak=0.887\r\n");
    EXPECT_DOUBLE_EQ(fine.integratedLufs, -11.274);
    EXPECT_NEAR(fine.truePeakDbtp, 20 * std::log10(0.887), 1e-12);
    EXPECT_NEAR(fine.truePeakUncertaintyDb, 20 * std::log10(0.8875 / 0.887), 1e-12);
    EXPECT_LT(fine.truePeakUncertaintyDb, 0.005);
    const Ebur128Summary none = parseEbur128Summary("nothing here");
    EXPECT_TRUE(std::isnan(none.integratedLufs));
    EXPECT_TRUE(std::isnan(none.truePeakDbtp));
}

TEST(VerifyLoop, Corrections) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    const FinalPassSettings start{3.0, true, -1.06};

    // Within both: nothing to do.
    EXPECT_FALSE(correctedFinalPass(start, {-9.15, -1.1}, targets));
    // A printed -1.0 may hide -0.95: not yet within a -1.0 ceiling.
    EXPECT_TRUE(correctedFinalPass(start, {-9.15, -1.0}, targets));
    // A finer reading just under the ceiling is surely within.
    EXPECT_FALSE(correctedFinalPass(start, {-9.15, -1.01, 0.0}, targets));
    // Without the body's figures: the loudness difference, and the limit re-aimed so that the true peak
    // lands just under the ceiling once the extra drive (a twentieth per dB) is counted.
    auto next = correctedFinalPass(start, {-9.64, -1.1, 0.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->gainDb, 3.64, 1e-9);
    EXPECT_NEAR(next->limitDb, -1.05 - (-1.1 + 1.06) - 0.05 * 0.64, 1e-9);
    // True peak over: the limit comes down by the overshoot (and a little), the gain stays.
    next = correctedFinalPass(start, {-9.1, -0.9, 0.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 3.0);
    EXPECT_NEAR(next->limitDb, -1.05 - (-0.9 + 1.06), 1e-9);
    // A working limiter far under the ceiling gives the headroom back, even with the loudness on target...
    next = correctedFinalPass({3.0, true, -1.7}, {-9.1, -1.6, 0.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 3.0);
    EXPECT_NEAR(next->limitDb, -1.15, 1e-9);
    // ...but the limit never goes above the ceiling itself.
    next = correctedFinalPass({3.0, true, -1.02}, {-9.1, -1.6, 0.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->limitDb, -1.0);
    // A raise that would push an unlimited master over the limit switches the limiter on.
    next = correctedFinalPass({3.0, false, -1.06}, {-9.5, -1.3}, targets);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->limiterOn);
    next = correctedFinalPass({3.0, false, -1.06}, {-8.5, -2.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->limiterOn);
    EXPECT_NEAR(next->gainDb, 2.5, 1e-9);
    // The gain never leaves its window; nothing to measure means nothing to correct.
    next = correctedFinalPass({39.0, true, -1.06}, {-40, -30}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 40);
    EXPECT_FALSE(correctedFinalPass(start, {std::nan(""), -1.0}, targets));
}

TEST(VerifyLoop, SecantGainStepWithoutTheBodysFigures) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    const FinalPassSettings first{3.0, true, -1.06};
    const FinalPassSettings second{4.7, true, -1.06};
    // 1.7 dB more gain bought 0.85 LU: slope 0.5, so the remaining 1.0 LU needs 2 dB.
    const Ebur128Summary firstMeasured{-10.85, -1.1, 0.0};
    const auto secant = correctedFinalPass(second, {-10.0, -1.1, 0.0}, targets, &first, &firstMeasured);
    ASSERT_TRUE(secant);
    EXPECT_NEAR(secant->gainDb, 6.7, 1e-9);
    // The slope never drops below 0.15.
    const Ebur128Summary flat{-10.0, -1.1, 0.0};
    EXPECT_NEAR(correctedFinalPass(second, {-10.0, -1.1, 0.0}, targets, &first, &flat)->gainDb,
                4.7 + 1 / 0.15, 1e-9);
}

// A limiter whose loss grows as the square of its excess: loss = 0.05 x excess^2.
Ebur128Summary limitedReading(double bodyLufs, double bodyPeak, const FinalPassSettings& s,
                              double over = 0.04) {
    const double excess = bodyPeak + s.gainDb - s.limitDb;
    return {bodyLufs + s.gainDb - 0.05 * excess * excess, s.limitDb + over, 0.0};
}

TEST(VerifyLoop, LimiterLossModelLandsOnTarget) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    targets.bodyLufs = -15.0;
    targets.bodyTruePeakDbtp = -4.0;
    // 6 dB of gain drives the peaks 3.1 dB over a -1.1 dB limit: the limiter takes 0.48 LU.
    const FinalPassSettings a{6.0, true, -1.1};
    const Ebur128Summary readA = limitedReading(-15, -4, a);
    EXPECT_NEAR(readA.integratedLufs, -9.0 - 0.4805, 1e-9);
    // From one attempt, with the loss taken as growing as the square: on target.
    auto next = correctedFinalPass(a, readA, targets);
    ASSERT_TRUE(next);
    EXPECT_NEAR(limitedReading(-15, -4, *next).integratedLufs, -9.0, 0.02);
    // Peaks land just under the ceiling (the twentieth per dB of extra drive counted).
    EXPECT_NEAR(next->limitDb, -1.05 - 0.04 - 0.05 * (next->gainDb - 6.0), 1e-9);

    // A limiter whose loss grows faster (as the cube): two attempts read the exponent and land.
    const auto cube = [](const FinalPassSettings& s) {
        const double excess = -4 + s.gainDb - s.limitDb;
        return Ebur128Summary{-15 + s.gainDb - 0.01 * excess * excess * excess, s.limitDb + 0.04, 0.0};
    };
    const FinalPassSettings b{7.0, true, -1.1};
    next = correctedFinalPass(b, cube(b), targets, &a, std::make_unique<Ebur128Summary>(cube(a)).get());
    ASSERT_TRUE(next);
    EXPECT_NEAR(cube(*next).integratedLufs, -9.0, 0.05);
    // A target beyond what the model's limiter gives more than 0.15 LU per dB for: a bounded step, never a
    // runaway gain.
    targets.targetLufs = -5.0;
    next = correctedFinalPass(a, readA, targets);
    ASSERT_TRUE(next);
    EXPECT_GT(next->gainDb, 12.0);
    EXPECT_LT(next->gainDb, 40.0);
}

// A limiter measured on music: the peak-to-loudness ratio (true peak - integrated, dB) and the true peak over
// the limit (dB) at drives (dB of the body's true peak over the limit) of 0 to 20 dB, read from FFmpeg's
// oversampled limiter (1 ms attack, 42 ms release) on two bodies: a dense master's tamed body, and a song
// as it came.
struct DrivePoint {
    double drive, ratio, over;
};
const std::vector<DrivePoint> kTamedBody = {
    {0, 13.92, 0},    {1, 12.92, 0},    {2, 11.94, 0},    {4, 10.14, 0.01}, {6, 8.74, 0.01},
    {8, 7.75, 0.02},  {9, 7.36, 0.02},  {10, 7.03, 0.03}, {11, 6.74, 0.03}, {12, 6.49, 0.03},
    {14, 6.04, 0.03}, {16, 5.67, 0.04}, {18, 5.34, 0.04}, {20, 5.06, 0.05}};
const std::vector<DrivePoint> kSong = {{0, 12.66, 0},    {1, 11.76, 0},   {2, 11.06, 0},    {4, 9.81, 0.01},
                                       {6, 8.80, 0.01},  {8, 7.99, 0.01}, {10, 7.32, 0.01}, {12, 6.78, 0.01},
                                       {14, 6.35, 0.02}, {16, 5.98, 0.02}};

// The limiter scales with its input: a master's figures are the limit plus functions of the drive. Between
// the measured drives linear, past the last in ln(drive).
struct MeasuredLimiter {
    const std::vector<DrivePoint>& curve;
    double bodyPeak = -8.97;
    double bodyLufs() const { return bodyPeak - curve.front().ratio; }
    Ebur128Summary read(const FinalPassSettings& s) const {
        const double drive = bodyPeak + s.gainDb - s.limitDb;
        if (!s.limiterOn || drive <= 0) return {bodyLufs() + s.gainDb, bodyPeak + s.gainDb, 0.0};
        DrivePoint at = curve.back();
        if (drive > curve.back().drive) {
            const DrivePoint& a = curve[curve.size() - 2];
            const DrivePoint& b = curve.back();
            const double t = std::log(drive / a.drive) / std::log(b.drive / a.drive);
            at = {drive, a.ratio + t * (b.ratio - a.ratio), a.over + t * (b.over - a.over)};
        } else {
            for (size_t i = 1; i < curve.size(); ++i) {
                if (drive <= curve[i].drive) {
                    const DrivePoint& a = curve[i - 1];
                    const DrivePoint& b = curve[i];
                    const double t = (drive - a.drive) / (b.drive - a.drive);
                    at = {drive, a.ratio + t * (b.ratio - a.ratio), a.over + t * (b.over - a.over)};
                    break;
                }
            }
        }
        const double peak = s.limitDb + at.over;
        return {peak - at.ratio, peak, 0.0};
    }
    // What the verify loop aims at for this body, with the tests' tolerance and guard.
    VerifyTargets targets(double targetLufs, double ceilingDbtp) const {
        VerifyTargets t;
        t.targetLufs = targetLufs;
        t.ceilingDbtp = ceilingDbtp;
        t.loudnessToleranceLu = 0.18;
        t.truePeakGuardDb = 0.02;
        t.minimumGainDb = -40;
        t.maximumGainDb = 40;
        t.bodyLufs = bodyLufs();
        t.bodyTruePeakDbtp = bodyPeak;
        return t;
    }
};

struct ConvergenceCase {
    const char* name;
    const std::vector<DrivePoint>* curve;
    double target;
    double ceiling;
    bool reachable;
};

void PrintTo(const ConvergenceCase& c, std::ostream* os) {
    *os << c.name;
}

class DriveConvergence : public ::testing::TestWithParam<ConvergenceCase> {};

// The final passes as the render runs them: a first attempt at the body's gain, a probe beside it when the
// limiter works, then corrections up to three attempts in all.
TEST_P(DriveConvergence, LandsOnTargetWithinThreeAttemptsOrSaysSo) {
    const ConvergenceCase& c = GetParam();
    const MeasuredLimiter limiter{*c.curve};
    VerifyTargets targets = limiter.targets(c.target, c.ceiling);
    const double renderTP = c.ceiling - 0.06;
    FinalPassSettings first;
    first.gainDb = c.target - targets.bodyLufs;
    const double projected = limiter.bodyPeak + first.gainDb;
    first.limiterOn = projected > renderTP;
    first.limitDb = first.limiterOn ? renderTP - std::min(0.3, 0.03 * (projected - renderTP)) : renderTP;

    std::vector<FinalPassSettings> settings = {compensatedFirstAttempt(first, projected - renderTP, 40)};
    if (first.limiterOn) settings.push_back(louderProbe(first, projected - renderTP, 40));
    std::vector<Ebur128Summary> readings;
    for (const FinalPassSettings& s : settings) readings.push_back(limiter.read(s));
    for (auto next = nextFinalPass(settings, readings, targets); next && settings.size() < 3;
         next = nextFinalPass(settings, readings, targets)) {
        EXPECT_LE(limiter.bodyPeak + next->gainDb - next->limitDb, 24.0 + 1e-9) << "drive beyond 24 dB";
        settings.push_back(*next);
        readings.push_back(limiter.read(*next));
    }
    const size_t kept = bestFinalAttempt(readings, targets);
    const Ebur128Summary& result = readings[kept];
    EXPECT_LE(result.truePeakDbtp, c.ceiling);
    if (settings[kept].limiterOn) EXPECT_GT(result.truePeakDbtp, c.ceiling - 0.5);
    EXPECT_EQ(targetOutOfReach(settings[kept], result, targets), !c.reachable);
    if (c.reachable) EXPECT_NEAR(result.integratedLufs, c.target, 0.2);
    std::printf("[figures] %s: %zu attempts, kept I %.2f TP %.2f\n", c.name, settings.size(),
                result.integratedLufs, result.truePeakDbtp);
}

INSTANTIATE_TEST_SUITE_P(
    MeasuredCurves, DriveConvergence,
    ::testing::Values(ConvergenceCase{"tamedHot", &kTamedBody, -7.0, -1.5, true},
                      ConvergenceCase{"tamedHotFullCeiling", &kTamedBody, -7.0, -1.0, true},
                      ConvergenceCase{"tamedLoud", &kTamedBody, -9.0, -1.0, true},
                      ConvergenceCase{"tamedModerate", &kTamedBody, -11.2, -1.0, true},
                      ConvergenceCase{"tamedQuiet", &kTamedBody, -14.0, -1.0, true},
                      ConvergenceCase{"songHot", &kSong, -7.0, -1.0, true},
                      ConvergenceCase{"songLoud", &kSong, -9.0, -1.0, true},
                      ConvergenceCase{"songModerate", &kSong, -11.2, -2.0, true},
                      // Past what 24 dB of limiting gives: as loud as it gets, within the ceiling, flagged.
                      ConvergenceCase{"songBeyondReach", &kSong, -5.0, -1.0, false}),
    [](const ::testing::TestParamInfo<ConvergenceCase>& info) { return std::string(info.param.name); });

// The final passes with the limiter's loss estimated before the first attempt: the estimate is the measured
// curve's loss, off by a factor or by a shift in drive (as an estimate from the body may be), and the
// limiter may bring its peaks back further over its limit than the first attempt allows for (bright
// material through the oversampled limiter).
struct EstimatedCase {
    const char* name;
    const std::vector<DrivePoint>* curve;
    double target;
    double ceiling;
    double lossFactor;    // the estimate's loss over the limiter's
    double driveShiftDb;  // the estimate reads the drive this much higher
    double extraOverDb;   // peaks come back this much further over the limit at 10 dB of drive
    size_t maximumAttempts;
    bool reachable = true;
    double steadyOverDb = 0;  // and this much further at any drive (bright material deep into limiting)
};

void PrintTo(const EstimatedCase& c, std::ostream* os) {
    *os << c.name;
}

class EstimatedDriveConvergence : public ::testing::TestWithParam<EstimatedCase> {};

TEST_P(EstimatedDriveConvergence, LandsOnTargetInFewAttempts) {
    const EstimatedCase& c = GetParam();
    const MeasuredLimiter limiter{*c.curve};
    const auto read = [&](const FinalPassSettings& s) {
        Ebur128Summary r = limiter.read(s);
        const double drive = limiter.bodyPeak + s.gainDb - s.limitDb;
        if (s.limiterOn && drive > 0)
            r.truePeakDbtp +=
                c.extraOverDb * std::min(drive, 20.0) / 10 + c.steadyOverDb * std::min(drive, 1.0);
        return r;
    };
    // The limiter's true loss at a drive, read off the measured curve.
    const auto trueLoss = [&](double drive) {
        const FinalPassSettings s{drive - limiter.bodyPeak - 1.0, true, -1.0};
        return limiter.bodyLufs() + s.gainDb - limiter.read(s).integratedLufs;
    };
    VerifyTargets targets = limiter.targets(c.target, c.ceiling);
    targets.limiterLoss = [&](double drive) {
        return drive > 0 ? c.lossFactor * trueLoss(std::max(0.0, drive + c.driveShiftDb)) : 0.0;
    };
    const double renderTP = c.ceiling - 0.06;
    FinalPassSettings planned;
    planned.gainDb = c.target - targets.bodyLufs;
    planned.limiterOn = true;
    planned.limitDb = firstAttemptLimit(renderTP, limiter.bodyPeak + planned.gainDb);
    const std::optional<FinalPassSettings> first = estimatedFirstAttempt(planned, renderTP, targets);
    ASSERT_TRUE(first);

    std::vector<FinalPassSettings> settings = {*first};
    std::vector<Ebur128Summary> readings = {read(*first)};
    for (auto next = nextFinalPass(settings, readings, targets); next && settings.size() < 3;
         next = nextFinalPass(settings, readings, targets)) {
        EXPECT_LE(limiter.bodyPeak + next->gainDb - next->limitDb, 24.0 + 1e-9) << "drive beyond 24 dB";
        settings.push_back(*next);
        readings.push_back(read(*next));
    }
    const size_t kept = bestFinalAttempt(readings, targets);
    const Ebur128Summary& result = readings[kept];
    EXPECT_LE(result.truePeakDbtp, c.ceiling);
    EXPECT_GT(result.truePeakDbtp, c.ceiling - 0.5);
    if (c.reachable) EXPECT_NEAR(result.integratedLufs, c.target, 0.2);
    EXPECT_EQ(targetOutOfReach(settings[kept], result, targets), !c.reachable);
    EXPECT_LE(settings.size(), c.maximumAttempts);
    for (size_t i = 0; i < settings.size(); ++i)
        std::printf("[figures]   gain %.3f limit %.3f: I %.3f TP %.3f\n", settings[i].gainDb,
                    settings[i].limitDb, readings[i].integratedLufs, readings[i].truePeakDbtp);
    std::printf("[figures] %s: %zu attempts, first I %.2f TP %.2f, kept I %.2f TP %.2f\n", c.name,
                settings.size(), readings[0].integratedLufs, readings[0].truePeakDbtp, result.integratedLufs,
                result.truePeakDbtp);
}

INSTANTIATE_TEST_SUITE_P(
    MeasuredCurves, EstimatedDriveConvergence,
    ::testing::Values(
        // An exact estimate lands with the first attempt.
        EstimatedCase{"songLoudExact", &kSong, -9.0, -1.0, 1.0, 0.0, 0.0, 1},
        EstimatedCase{"tamedHotExact", &kTamedBody, -7.0, -1.0, 1.0, 0.0, 0.0, 1},
        EstimatedCase{"tamedQuietExact", &kTamedBody, -14.0, -1.0, 1.0, 0.0, 0.0, 1},
        // An estimate off by a tenth, or reading the drive half a dB off: the second attempt corrects it.
        EstimatedCase{"songLoudExpectsLess", &kSong, -9.0, -1.0, 0.9, 0.0, 0.0, 2},
        EstimatedCase{"songHotExpectsMore", &kSong, -7.0, -1.0, 1.1, 0.0, 0.0, 2},
        EstimatedCase{"tamedHotExpectsLess", &kTamedBody, -7.0, -1.5, 0.9, 0.0, 0.0, 2},
        EstimatedCase{"tamedModerateDriveHigh", &kTamedBody, -11.2, -1.0, 1.0, 0.5, 0.0, 2},
        EstimatedCase{"songModerateDriveLow", &kSong, -11.2, -2.0, 1.0, -0.5, 0.0, 2},
        // Peaks come back 0.4 dB over the limit: the first attempt breaks the ceiling, the second not.
        EstimatedCase{"songLoudBrightPeaks", &kSong, -9.0, -1.0, 1.0, 0.0, 0.4, 2},
        EstimatedCase{"tamedHotBrightPeaksExpectsMore", &kTamedBody, -7.0, -1.0, 1.08, 0.0, 0.4, 2},
        // Peaks that come back much further as the drive grows: a third attempt may be needed.
        EstimatedCase{"songModerateSteepPeaks", &kSong, -11.2, -1.0, 1.0, 0.0, 2.0, 3},
        // Peaks that come back half a dB over at any drive past the first: lowering the limit costs loudness
        // the second attempt gives back.
        EstimatedCase{"tamedHotBrightSteadyPeaks", &kTamedBody, -7.0, -1.0, 1.0, 0.0, 0.0, 2, true, 0.5},
        EstimatedCase{"songLoudBrightSteadyPeaks", &kSong, -9.0, -1.0, 1.02, 0.0, 0.0, 2, true, 0.5},
        // Beyond what 24 dB of limiting gives: the most drive, the limit raised to use the ceiling, and no
        // third attempt at nearly the same settings.
        EstimatedCase{"songBeyondReach", &kSong, -5.0, -1.0, 1.0, 0.0, 0.0, 2, false},
        EstimatedCase{"tamedBeyondReachExpectsLess", &kTamedBody, -4.0, -1.0, 0.95, 0.0, 0.0, 2, false},
        // Beyond reach with peaks coming back over the limit: the most drive breaks the ceiling, and the
        // correction at nearly the same gain brings the limit down instead of keeping that attempt.
        EstimatedCase{"songBeyondReachBrightPeaks", &kSong, -5.0, -1.0, 1.0, 0.0, 0.18, 3, false}),
    [](const ::testing::TestParamInfo<EstimatedCase>& info) { return std::string(info.param.name); });

// Tone bells ahead of the limiter that lift a bright song's top octaves raise its peaks (its hats'): the
// most drive the loop allows grows by as much, so that the target is not given up as out of reach at
// 24 dB of a drive the bells inflated.
TEST(VerifyLoop, PeaksTheToneBellsAddDoNotCountAgainstTheMostDrive) {
    const struct {
        const char* name;
        double shelvedPeakDb;
        bool reached;
    } cases[] = {{"noBells", 0.0, false}, {"liftedTopOctave", 6.3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyTargets targets;
        targets.targetLufs = -9.0;
        targets.ceilingDbtp = -1.0;
        targets.bodyLufs = -18.0;
        targets.bodyTruePeakDbtp = 5.3;  // with the bells' peaks
        targets.shelvedPeakDb = c.shelvedPeakDb;
        targets.limiterLoss = [](double drive) { return drive > 0 ? 0.45 * drive : 0.0; };
        FinalPassSettings planned{targets.targetLufs - targets.bodyLufs, true, -1.06};
        planned.limitDb = firstAttemptLimit(-1.06, targets.bodyTruePeakDbtp + planned.gainDb);
        const std::optional<FinalPassSettings> first = estimatedFirstAttempt(planned, -1.06, targets);
        ASSERT_TRUE(first);
        const double drive = targets.bodyTruePeakDbtp + first->gainDb - first->limitDb;
        const double lufs = targets.bodyLufs + first->gainDb - targets.limiterLoss(drive);
        EXPECT_LE(drive, 24.0 + c.shelvedPeakDb + 1e-6);
        if (c.reached) {
            EXPECT_NEAR(lufs, targets.targetLufs, 0.01);
        } else {
            EXPECT_LT(lufs, targets.targetLufs - 1.0);
        }
    }
}

// The first attempt's limit: the drive's share (0.03 dB per dB over the render limit, at most 0.3 dB) or the
// margin the output rate asks for, whichever is larger; the estimated first attempt takes the same margin.
TEST(VerifyLoop, FirstAttemptLimitKeepsTheOutputRatesMargin) {
    const struct {
        double projected, margin, limit;
    } cases[] = {
        {-1.06 + 2.0, 0.0, -1.12}, {-1.06 + 2.0, 0.3, -1.36}, {-1.06 + 20, 0.0, -1.36},
        {-1.06 + 20, 0.3, -1.36},  {-1.06 + 20, 0.4, -1.46},  {-3.0, 0.3, -1.36},
    };
    for (const auto& c : cases) EXPECT_NEAR(firstAttemptLimit(-1.06, c.projected, c.margin), c.limit, 1e-12);
    EXPECT_EQ(firstAttemptLimitMarginDb(44100), 0.3);
    EXPECT_EQ(firstAttemptLimitMarginDb(88200), 0.3);
    EXPECT_EQ(firstAttemptLimitMarginDb(48000), 0.0);
    EXPECT_EQ(firstAttemptLimitMarginDb(96000), 0.0);

    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.bodyLufs = -18.0;
    targets.bodyTruePeakDbtp = -6.0;
    targets.limiterLoss = [](double drive) { return drive > 0 ? 0.1 * drive : 0.0; };
    const FinalPassSettings planned{9.0, true, firstAttemptLimit(-1.06, 3.0)};
    targets.firstLimitMarginDb = 0.3;
    const std::optional<FinalPassSettings> first = estimatedFirstAttempt(planned, -1.06, targets);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->limitDb, -1.36, 1e-9);
    const double drive = targets.bodyTruePeakDbtp + first->gainDb - first->limitDb;
    EXPECT_NEAR(targets.bodyLufs + first->gainDb - targets.limiterLoss(drive), targets.targetLufs, 0.01);
}

TEST(VerifyLoop, BestAttempt) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.1, -1.1}, {-9.02, -1.0}}, targets), 1u);
    EXPECT_EQ(bestFinalAttempt({{-9.0, -0.5}, {-9.8, -0.7}, {-9.0, -0.6}}, targets), 1u);
    EXPECT_EQ(bestFinalAttempt({{-9.0, -1.5}}, targets), 0u);
    // None surely within: the ones within as printed, closest loudness first.
    EXPECT_EQ(bestFinalAttempt({{-10.7, -1.0}, {-9.9, -0.9}, {-9.5, -1.0}}, targets), 2u);
    // Surely within the ceiling beats within it only as printed, even off target.
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.0, -1.0}}, targets), 0u);
    EXPECT_EQ(bestFinalAttempt({{-9.05, -1.0}, {-9.15, -1.1}}, targets), 1u);
    // A finer reading of -1.01 is surely within: on target wins.
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.0, -1.01, 0.005}}, targets), 1u);
    // Not a number never wins.
    EXPECT_EQ(bestFinalAttempt({{std::nan(""), std::nan("")}, {-12, -0.5}}, targets), 1u);
    EXPECT_TRUE(meetsTargets({-9.2, -1.1}, targets));
    EXPECT_FALSE(meetsTargets({-9.21, -1.1}, targets));
    EXPECT_FALSE(meetsTargets({-9.0, -1.0}, targets));
}

}  // namespace
}  // namespace zantoro
