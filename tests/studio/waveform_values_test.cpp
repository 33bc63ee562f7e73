#include <cmath>

#include <gtest/gtest.h>

#include "model/persisted_track.h"
#include "studio/library/waveform_display.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

std::vector<double> audibleAt(size_t count, size_t first, size_t audible, size_t last) {
    std::vector<double> values(count, 0.0);
    for (size_t i = 0; i < audible; ++i) values[first + i] = 0.5;
    values[last] = 0.5;
    return values;
}

TEST(UsableWaveform, ShareAndSpanThresholds) {
    EXPECT_TRUE(isUsableWaveform(std::vector<double>(127, 0.0)));
    EXPECT_FALSE(isUsableWaveform(std::vector<double>(128, 0.0)));
    EXPECT_FALSE(isUsableWaveform(std::vector<double>{}));
    EXPECT_FALSE(isUsableWaveform(WaveformOverview{}));
    // 16 audible points at 0...15: share 0.125 passes, span 0.125 fails.
    EXPECT_FALSE(isUsableWaveform(audibleAt(128, 0, 16, 15)));
    // 16 audible points from 0 to 31: span 32/128 = 0.25 passes.
    EXPECT_TRUE(isUsableWaveform(audibleAt(128, 0, 15, 31)));
    // 15 audible points fail whatever their span.
    EXPECT_FALSE(isUsableWaveform(audibleAt(128, 0, 14, 127)));
    // Non-finite values are never audible.
    auto values = audibleAt(128, 0, 15, 31);
    values[31] = INFINITY;
    EXPECT_FALSE(isUsableWaveform(values));
    values[31] = NAN;
    EXPECT_FALSE(isUsableWaveform(values));
}

// Overviews are stored with a few significant digits: a curve read back from the library is usable
// exactly when it was, even when its levels sit right at the audible threshold.
TEST(UsableWaveform, StoredOverviewsKeepTheirClassification) {
    std::vector<double> zero(2048, 0.0);
    struct Curve {
        double level;
        bool usable;
    };
    for (const Curve& curve :
         {Curve{std::nextafter(1e-4, 1.0), true}, Curve{1.00001e-4, true}, Curve{1e-4, false},
          Curve{std::nextafter(1e-4, 0.0), false}, Curve{1e-7, false}, Curve{1.0, true}}) {
        // Exactly 12% audible, spread over a quarter of the curve: both limits just met.
        std::vector<double> values(2048, 0.0);
        for (size_t i = 0; i < 246; ++i) values[i * 2] = curve.level;
        values[511] = curve.level;
        std::vector<double> stored;
        for (double v : values) stored.push_back(storedOverviewLevel(v));
        EXPECT_EQ(isUsableWaveform(values), curve.usable) << curve.level;
        EXPECT_EQ(isUsableWaveform(stored), curve.usable) << curve.level;
        EXPECT_NEAR(rmsLevel(stored, -12), rmsLevel(values, -12), 1.01e-3 * rmsLevel(values, -12));
        // The library's floats, saved and read back, are classified as the floats were.
        const WaveformOverview held(values);
        std::vector<double> storedFloats;
        for (float v : held) storedFloats.push_back(storedFloatOverviewLevel(v));
        EXPECT_EQ(isUsableWaveform(WaveformOverview(storedFloats)), isUsableWaveform(held)) << curve.level;
        EXPECT_NEAR(rmsLevel(WaveformOverview(storedFloats), -12), rmsLevel(values, -12),
                    1.01e-3 * rmsLevel(values, -12));
    }
    EXPECT_FALSE(isUsableWaveform(zero));
}

TEST(WaveformLevels, RmsLevelIgnoresZerosAndFallsBack) {
    EXPECT_DOUBLE_EQ(rmsLevel(std::vector<double>{}, -14), 0.1);
    EXPECT_DOUBLE_EQ(rmsLevel(std::vector<double>{}, NAN), 0.12589254117941673);
    EXPECT_DOUBLE_EQ(rmsLevel(std::vector<double>{0, 0, 0.5}, -14), 0.5);
    EXPECT_DOUBLE_EQ(rmsLevel(std::vector<double>{0, NAN, INFINITY, -1}, -14), 0.1);
}

TEST(WaveformLevels, MasteredClipLevelsPreferTheCompleteResidentMaster) {
    MasterTrack track = test::makeTrack("Song");
    track.metrics.masteredLufs = -11;
    track.metrics.truePeak = -1;
    track.masteredWaveformValues = {0.1, 0.5, 0.25};
    track.masteredRMSWaveformValues = {0.375};

    const auto stored = masteredClipLevels(track, nullptr);
    EXPECT_DOUBLE_EQ(stored.sourceIntegratedLufs, -11);
    EXPECT_NEAR(stored.sourcePeakDbFS, 20 * std::log10(0.5), 1e-12);
    EXPECT_DOUBLE_EQ(stored.sourceRMS, 0.375);

    // No usable peak: the stored true peak; nothing at all for RMS: the loudness fallback.
    track.masteredWaveformValues = {0, 0};
    track.masteredRMSWaveformValues = {};
    const auto fallback = masteredClipLevels(track, nullptr);
    EXPECT_DOUBLE_EQ(fallback.sourcePeakDbFS, -1);
    EXPECT_NEAR(fallback.sourceRMS, std::pow(10.0, -17.0 / 20.0), 1e-12);

    const auto clip = test::sineClip();
    const auto resident = masteredClipLevels(track, clip.get());
    EXPECT_DOUBLE_EQ(resident.sourcePeakDbFS, clip->samplePeakDbFS());
    EXPECT_DOUBLE_EQ(resident.sourceRMS, std::max(clip->rms(), 1e-6));
    // A window is not the whole master: the stored figures stand.
    const auto window = test::sineClip(1.0, 0.5, 1000.0, false);
    EXPECT_EQ(masteredClipLevels(track, window.get()), fallback);
}

struct GainCase {
    const char* name;
    double original;
    double master;
    bool playingMaster;
    float gain;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.name;
}

class LoudnessMatch : public ::testing::TestWithParam<GainCase> {};

TEST_P(LoudnessMatch, LouderSideIsBroughtDown) {
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ(loudnessMatchGain(c.original, c.master, c.playingMaster), c.gain);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoudnessMatch,
                         ::testing::Values(GainCase{"MasterLouder", -10, -8, true,
                                                    static_cast<float>(std::pow(10.0, -2.0 / 20))},
                                           GainCase{"QuieterOriginalPlaysAtOne", -10, -8, false, 1.0f},
                                           GainCase{"WithinTolerance", -10, -9.96, true, 1.0f},
                                           GainCase{"LimitedTo48dB", -70, -10, true,
                                                    static_cast<float>(std::pow(10.0, -48.0 / 20))},
                                           GainCase{"NotANumber", NAN, -10, true, 1.0f},
                                           GainCase{"Infinite", -INFINITY, -10, true, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoudnessMatchGain, PlayerGainIsClampedAndFinite) {
    EXPECT_FLOAT_EQ(clampedPlaybackGain(NAN), 1.0f);
    EXPECT_FLOAT_EQ(clampedPlaybackGain(INFINITY), 1.0f);
    EXPECT_FLOAT_EQ(clampedPlaybackGain(3.0f), 1.0f);
    EXPECT_FLOAT_EQ(clampedPlaybackGain(-1.0f), 0.0f);
}

}  // namespace
}  // namespace zantoro
