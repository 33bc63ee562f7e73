#include "engine/analysis/tonal_balance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "engine/analysis/pcm_fixtures.h"
#include "engine/support/engine_fixtures.h"

namespace zantoro {
namespace {

// An analysis whose mid spectrum follows `density` (mean square per Hz at a frequency).
SourceAnalysis analysisWithSpectrum(const std::function<double(double)>& density) {
    SourceAnalysis a;
    a.midMeanSquareSpectrum.resize(2049);
    for (size_t k = 1; k < a.midMeanSquareSpectrum.size(); ++k)
        a.midMeanSquareSpectrum[k] = density(k * kAnalysisBinWidthHz) * kAnalysisBinWidthHz;
    return a;
}

double pink(double hz) {
    return 1e-3 / hz;
}

// A steep (8th-order Butterworth-like) band edge in power: 1 inside, falling outside.
double highpassed(double hz, double corner) {
    return 1 / (1 + std::pow(corner / hz, 16));
}
double lowpassed(double hz, double corner) {
    return 1 / (1 + std::pow(hz / corner, 16));
}

std::vector<double> centresOf(const std::vector<DeficientBand>& bands) {
    std::vector<double> centres;
    for (const auto& b : bands) centres.push_back(b.centreHz);
    return centres;
}

struct SpectrumCase {
    const char* name;
    std::function<double(double)> density;
    std::vector<double> deficient;
};

void PrintTo(const SpectrumCase& c, std::ostream* os) {
    *os << c.name;
}

class DeficientBands : public ::testing::TestWithParam<SpectrumCase> {};

// Only a source that plainly lacks a band is called deficient: full-range mixes, dark ones and bright
// ones are not; a mix without sub-bass, a telephone band and a lo-fi top are (the telephone band's upper
// edge at 3.4 kHz still fills a fifth of the 4 kHz octave, which is not called deficient).
TEST_P(DeficientBands, FollowTheFullRangeFloor) {
    const SourceAnalysis a = analysisWithSpectrum(GetParam().density);
    EXPECT_EQ(centresOf(deficientOctaveBands(a)), GetParam().deficient);
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, DeficientBands,
    ::testing::Values(
        SpectrumCase{"pink", pink, {}}, SpectrumCase{"white", [](double) { return 1e-6; }, {}},
        // Dark: 6 dB per octave less above 1 kHz, bass raised.
        SpectrumCase{"dark", [](double hz) { return pink(hz) * std::min(1.0, std::pow(1000 / hz, 2)); }, {}},
        SpectrumCase{"orchestralSubBass", [](double hz) { return pink(hz) * (hz < 45 ? 0.05 : 1); }, {}},
        SpectrumCase{"noSubBass", [](double hz) { return pink(hz) * highpassed(hz, 55); }, {31.25}},
        SpectrumCase{"telephone",
                     [](double hz) { return pink(hz) * highpassed(hz, 300) * lowpassed(hz, 3400); },
                     {31.25, 62.5, 125, 8000}},
        SpectrumCase{"loFiTop", [](double hz) { return pink(hz) * lowpassed(hz, 4000); }, {8000}},
        // A bass line and a hi-hat with a hole in the middle: every band is read against an empty 1 kHz
        // octave, so that octave is the one named.
        SpectrumCase{"holeAtOneKilohertz",
                     [](double hz) { return pink(hz) * (hz > 500 && hz < 2000 ? 1e-3 : 1); },
                     {1000}}),
    [](const ::testing::TestParamInfo<SpectrumCase>& info) { return std::string(info.param.name); });

TEST(OctaveBandLevels, PinkNoiseFromTheAnalysisIsFlatAgainstOneKilohertz) {
    // Pink noise, 8 s at the analysis rate, through the real analysis.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    testing::PinkFilter pink;
    auto pcm = test::stereoPcm(8 * kAnalysisSampleRate, [&](size_t) {
        const float x = static_cast<float>(pink(white(random)) * 0.05);
        return std::pair{x, x};
    });
    const SourceAnalysis a = analyzeSpectrum(pcm, "pink");
    const std::vector<double> levels = octaveBandLevelsDb(a);
    ASSERT_EQ(levels.size(), kOctaveBandCentresHz.size());
    for (size_t b = 0; b < levels.size(); ++b) EXPECT_NEAR(levels[b], 0.0, 2.0) << kOctaveBandCentresHz[b];
    EXPECT_TRUE(deficientOctaveBands(a).empty());
}

TEST(OctaveBandLevels, NothingToReadWithoutASpectrumOrWithASilentReferenceBand) {
    EXPECT_TRUE(octaveBandLevelsDb(SourceAnalysis{}).empty());
    EXPECT_TRUE(deficientOctaveBands(SourceAnalysis{}).empty());
    const SourceAnalysis bassOnly = analysisWithSpectrum([](double hz) { return hz < 200 ? 1e-3 : 0.0; });
    EXPECT_TRUE(octaveBandLevelsDb(bassOnly).empty());
    EXPECT_TRUE(deficientOctaveBands(bassOnly).empty());
}

TEST(DeficientBandNote, NamesTheBandItsLevelAndTheFloor) {
    EXPECT_EQ(
        deficientBandNote({31.25, -27.44, -15}),
        "The source carries little energy in the 31 Hz octave (-27.4 dB against 1 kHz; a full-range mix "
        "has at least -15.0 dB): the master's balance there is not held to the versions' +-3 dB.");
    EXPECT_NE(deficientBandNote({8000, -30, -24}).find("in the 8 kHz octave"), std::string::npos);
    EXPECT_NE(
        deficientBandNote({1000, -27, -15}).find("1 kHz octave (-27.0 dB against the rest of its spectrum"),
        std::string::npos);
}

}  // namespace
}  // namespace zantoro
