/*
 * Checks the text handed to FFmpeg's firequalizer: the list of gain entries and the options around
 * it. Each test takes a fresh pack from graphTestPack, changes its baseContour where needed and
 * compares the generated string. firequalizerGainEntries is tested alone for its entry rules,
 * firequalizerFilter for the complete filter with delay and options.
 */
#include "engine/graph/firequalizer_filter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

TEST(FirequalizerFilter, TheWorkedExample) {
    auto pack = test::graphTestPack();
    // The delay is the second argument over the sample rate, in seconds: 512 / 48000 = 0.01066667.
    EXPECT_EQ(firequalizerFilter(48000, 512, pack),
              "firequalizer=gain_entry='entry(0.000000,1.500000);entry(30.000000,1.500000);entry(120.000000,"
              "0.500000);entry(10000.000000,-1.000000);entry(24000.000000,0.800000)':delay=0.01066667:"
              "accuracy=5:wfunc=hann:fixed=off:zero_phase=on:scale=linlog:fft2=on");
}

TEST(FirequalizerFilter, EntriesStartAtZeroMergeDuplicatesAndCloseAtNyquist) {
    auto pack = test::graphTestPack();
    pack.baseContour.points = {{0, 2.0}, {100, 1.0}, {100, -1.0}, {16000, -0.5}};
    // The contour already starts at 0 Hz, so no start is added. The later of the two 100 Hz points
    // wins, and the last gain, -0.5, is repeated at 44100 / 2 = 22050 Hz.
    EXPECT_EQ(firequalizerGainEntries(44100, pack),
              "entry(0.000000,2.000000);entry(100.000000,-1.000000);entry(16000.000000,-0.500000);"
              "entry(22050.000000,-0.500000)");
    // Points above Nyquist collapse onto it; the last one wins.
    pack.baseContour.points = {{50, 1.0}, {30000, 0.2}, {40000, 0.4}};
    // No point lies at 0 Hz, so the first gain, 1.0, is copied there. 30000 and 40000 both become
    // 24000, which also serves as the closing entry.
    EXPECT_EQ(firequalizerGainEntries(48000, pack),
              "entry(0.000000,1.000000);entry(50.000000,1.000000);entry(24000.000000,0.400000)");
}

TEST(FirequalizerFilter, FrequenciesThatPrintAlikeAreOneEntryAndNaNBecomesZero) {
    // firequalizer reads the printed frequencies and refuses one that does not rise ("unsorted frequency").
    auto pack = test::graphTestPack();
    const double nan = std::nan("");
    // Equality is judged on six printed decimals: 1e-7 reads 0.000000 and 100.0000001 reads
    // 100.000000.
    const struct {
        const char* name;
        std::vector<PremiumEQPoint> points;
        std::string expected;
    } cases[] = {
        {"a point just above 0 Hz replaces the start",
         {{1e-7, 2.0}, {1000, 1.0}},
         "entry(0.000000,2.000000);entry(1000.000000,1.000000);entry(22050.000000,1.000000)"},
        {"two points 1e-7 Hz apart: the later wins",
         {{100, 1.0}, {100.0000001, -1.0}, {1000, 0.5}},
         "entry(0.000000,1.000000);entry(100.000000,-1.000000);entry(1000.000000,0.500000);"
         "entry(22050.000000,0.500000)"},
        {"a last point that prints as Nyquist needs no closing entry",
         {{100, 1.0}, {22049.9999999, -0.5}},
         "entry(0.000000,1.000000);entry(100.000000,1.000000);entry(22050.000000,-0.500000)"},
        {"a frequency that is not a number becomes 0 Hz",
         {{nan, 3.0}, {1000, 1.0}},
         "entry(0.000000,3.000000);entry(1000.000000,1.000000);entry(22050.000000,1.000000)"},
    };
    for (const auto& c : cases) {
        pack.baseContour.points = c.points;
        EXPECT_EQ(firequalizerGainEntries(44100, pack), c.expected) << c.name;
    }
}

TEST(FirequalizerFilter, DelayAndTheOptionsFFmpeg51Accepts) {
    auto pack = test::graphTestPack();
    pack.baseContour.points = {{100, 0}, {1000, 0}};
    // Accuracy 0 is raised to 1 and bartlett is replaced by hann. 1024 / 96000 gives the same
    // delay as 512 / 48000.
    pack.baseContour.accuracy = 0;
    pack.baseContour.windowFunction = "bartlett";
    pack.baseContour.fixed = true;
    pack.baseContour.zeroPhase = false;
    pack.baseContour.fft2 = false;
    pack.baseContour.scale = "loglog";
    std::string text = firequalizerFilter(96000, 1024, pack);
    EXPECT_NE(
        text.find(":delay=0.01066667:accuracy=1:wfunc=hann:fixed=on:zero_phase=off:scale=loglog:fft2=off"),
        std::string::npos)
        << text;
    // blackman and accuracy 10 pass through unchanged.
    pack.baseContour.windowFunction = "blackman";
    pack.baseContour.accuracy = 10;
    EXPECT_NE(firequalizerFilter(96000, 1024, pack).find("accuracy=10:wfunc=blackman"), std::string::npos);
}

}  // namespace
}  // namespace zantoro
