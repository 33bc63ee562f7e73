/*
 * Tests how much attenuation a chain needs to stop clipping: the search over candidates, the
 * reading of the peak from FFmpeg's log, and the graph and command that produce that log. The
 * search takes its measurement as a callable, so a simulated chain can replace audio and record
 * which candidates were tried. The measurement takes its tool runner the same way, so prepared log
 * text replaces a real process.
 */
#include "engine/headroom_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/error.h"

namespace zantoro {
namespace {

// A chain that clips until `needed` dB of attenuation; records every candidate measured.
struct Chain {
    double needed;
    std::vector<double> measured;
    // Answers as a peak in dB: -0.1 passes and 0.5 clips. With `needed` above the search's
    // maximum, such as 100, no candidate passes.
    double operator()(double h) {
        measured.push_back(h);
        return h >= needed ? -0.1 : 0.5;
    }
};

TEST(HeadroomSearch, BisectsOverWholeDecibels) {
    Chain chain{4, {}};
    // std::ref makes the calls reach this very object, so the candidates are in its own record
    // when it is read afterwards.
    EXPECT_EQ(searchHeadroom(0, 6, std::ref(chain)), 4);
    // 0 clips and 6 passes, so the answer lies between them. 3 clips, which leaves 4 to 6, and 4
    // passes right above a value known to clip, so 5 need not be measured.
    EXPECT_EQ(chain.measured, (std::vector<double>{0, 6, 3, 4}));
}

TEST(HeadroomSearch, EdgeCases) {
    {
        std::vector<double> runs;
        EXPECT_EQ(searchHeadroom(0, 6,
                                 [&](double h) {
                                     runs.push_back(h);
                                     return -0.3;
                                 }),
                  0);
        // A chain that passes without attenuation costs a single measurement; the maximum is not
        // tried.
        EXPECT_EQ(runs.size(), 1u);
    }
    {
        Chain chain{100, {}};
        EXPECT_EQ(searchHeadroom(0, 0, std::ref(chain)), 0);  // nothing allowed
        EXPECT_EQ(chain.measured.size(), 1u);
    }
    {
        Chain chain{100, {}};
        EXPECT_EQ(searchHeadroom(0, 6, std::ref(chain)), 6);  // still clips at the maximum
    }
    {
        // A not-a-number peak counts as clipping.
        EXPECT_EQ(searchHeadroom(0, 2, [](double h) { return h < 2 ? std::nan("") : -1.0; }), 2);
    }
    // Needs between whole decibels are rounded up, never down, since the lower value would still
    // clip: 3.5 gives 4.
    for (double needed = 0.5; needed <= 6; needed += 0.5) {
        Chain chain{needed, {}};
        const double result = searchHeadroom(0, 6, std::ref(chain));
        EXPECT_EQ(result, std::ceil(needed)) << needed;
    }
}

TEST(HeadroomSearch, FractionalMaximumTerminates) {
    // Here only the maximum itself passes: for 5.75, the whole value 5 still clips. The limit of 6
    // measurements shows that the search ends even when the last gap is less than a whole decibel.
    for (double max : {1.5, 2.5, 5.75}) {
        Chain chain{max, {}};
        const double result = searchHeadroom(0, max, std::ref(chain));
        EXPECT_EQ(result, max);
        EXPECT_LE(chain.measured.size(), 6u);
    }
    Chain chain{0.9, {}};
    // A need of 0.9 yields the maximum of 1.5 and not 1, so with a fractional maximum the result
    // passes but need not be the lowest whole decibel.
    EXPECT_EQ(searchHeadroom(0, 1.5, std::ref(chain)), 1.5);
}

TEST(PeakLevel, OverallSectionWins) {
    const std::string log =
        "[Parsed_astats_0 @ 0x1] Channel: 1\n[Parsed_astats_0 @ 0x1] Peak level dB: -1.000000\n"
        "[Parsed_astats_0 @ 0x1] Channel: 2\n[Parsed_astats_0 @ 0x1] Peak level dB: -2.000000\n"
        "[Parsed_astats_0 @ 0x1] Overall\n[Parsed_astats_0 @ 0x1] Peak level dB: -0.500000\n"
        "[Parsed_astats_0 @ 0x1] Peak level dB: -9.0\n";
    // The first peak line after "Overall" counts. Neither the channel peaks before it nor the -9.0
    // after it may replace it.
    EXPECT_EQ(parsePeakLevel(log), -0.5);
    // Without an overall section the last peak line is taken.
    EXPECT_EQ(parsePeakLevel("Peak level dB: -1.0\nPeak level dB: -3.0\n"), -3.0);
    // Minus infinity is the peak of digital silence, so it must be read as a value and not end in
    // the parse error.
    EXPECT_TRUE(std::isinf(parsePeakLevel("Overall\nPeak level dB: -inf\n")));
    // A value that is not a number is passed over, and tabs or spaces around a number do no harm.
    EXPECT_EQ(parsePeakLevel("Peak level dB: x\nPeak level dB: \t-4.5 \n"), -4.5);
    try {
        // An RMS line is no substitute for a peak: with no peak line at all the parser throws, so
        // the line after this call is reached only on failure.
        parsePeakLevel("Overall\nRMS level dB: -3\n");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 206);
        EXPECT_EQ(e.description, "Unable to parse peak level.");
    }
}

TEST(HeadroomGraph, CandidateChainAndMeasurementCommand) {
    HeadroomInputs in;
    in.ffmpeg = "/usr/bin/ffmpeg";
    in.source = "/w/source.float32.wav";
    in.repairGraph = "[0:a]anull[work]";
    in.firFilter = "firequalizer=gain_entry='entry(0,0)'";
    in.inputGainDb = 3.25;
    in.highpassHz = 25;
    in.highpassPasses = 2;
    // The high-pass is written once per pass, so two passes give two identical filters. A
    // candidate of 0 adds no volume filter at the end.
    EXPECT_EQ(headroomCandidateGraph(in, 0),
              "[0:a]anull[work];[work]volume=3.250000dB,highpass=f=25.0,highpass=f=25.0,"
              "firequalizer=gain_entry='entry(0,0)',asetnsamples=n=8192:p=0[base]");
    // The candidate is an attenuation, so 3 turns into a gain of -3 dB. It comes last, after the
    // filters, whose output is what has to stay below the limit.
    EXPECT_EQ(headroomCandidateGraph(in, 3),
              "[0:a]anull[work];[work]volume=3.250000dB,highpass=f=25.0,highpass=f=25.0,"
              "firequalizer=gain_entry='entry(0,0)',asetnsamples=n=8192:p=0,volume=-3.000000dB[base]");
    // Without a FIR the frames are the reader's: nothing to lengthen them for.
    in.firFilter.clear();
    EXPECT_EQ(headroomCandidateGraph(in, 0),
              "[0:a]anull[work];[work]volume=3.250000dB,highpass=f=25.0,highpass=f=25.0[base]");

    std::vector<std::string> seen;
    // Takes the place of the FFmpeg process: it keeps the arguments for the check below and
    // returns a log with a known peak.
    const ToolRunner runner = [&](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        seen = args;
        return ToolOutput{"", "Overall\nPeak level dB: -0.7\n"};
    };
    EXPECT_EQ(runPeakMeasurement(in.ffmpeg, in.source, "[0:a]anull[base]", "base", runner), -0.7);
    // The audio goes to the null output, because the result is read from the log. The measuring
    // filter is attached to the label passed in, here [base], and its own output is the one
    // mapped.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "-hide_banner", "-filter_complex_threads", "1", "-nostats", "-nostdin", "-max_size",
                        "65536", "-i", "/w/source.float32.wav", "-filter_complex",
                        "[0:a]anull[base];[base]astats=metadata=0:reset=0:measure_overall="
                        "Peak_level:measure_perchannel=none[measure]",
                        "-map", "[measure]", "-c:a", "pcm_f64le", "-f", "null", "-"}));
}

}  // namespace
}  // namespace zantoro
