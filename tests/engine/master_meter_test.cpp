#include "engine/master_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zantoro {
namespace {

// libebur128's own reading of the same frames, read `1 + loops` times over.
Ebur128Summary libraryReading(const PcmBuffer& buffer, int64_t start, int64_t count, int loops) {
    const uint32_t channels = buffer.channelCount();
    ebur128_state* state = ebur128_init(channels, static_cast<unsigned long>(buffer.sampleRate()),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(static_cast<size_t>(count) * channels);
    for (int64_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            interleaved[static_cast<size_t>(i) * channels + c] =
                buffer.sample(c, static_cast<uint32_t>(start + i));
    for (int pass = 0; pass <= loops; ++pass)
        ebur128_add_frames_float(state, interleaved.data(), static_cast<size_t>(count));
    Ebur128Summary reading{0, 0, 0};
    ebur128_loudness_global(state, &reading.integratedLufs);
    double peak = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    reading.truePeakDbtp = 20 * std::log10(peak);
    ebur128_destroy(&state);
    return reading;
}

struct MeterCase {
    const char* name;
    double rate;
    uint32_t channels;
    double seconds;
    int64_t start;
    int loops;
};

void PrintTo(const MeterCase& c, std::ostream* os) {
    *os << c.name;
}

class MasterMeter : public ::testing::TestWithParam<MeterCase> {};

// The engine's true peak is the library's to the last bit, at every rate family and however the frames are
// read: the final passes and the independent meter must never disagree on the ceiling.
TEST_P(MasterMeter, ReadsWhatLibebur128Reads) {
    const MeterCase& c = GetParam();
    const size_t frames = static_cast<size_t>(c.rate * c.seconds);
    std::vector<std::vector<float>> data(c.channels, std::vector<float>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        for (size_t i = 0; i < frames; ++i) {
            // Noise, a tone near Nyquist whose peaks fall between samples, and full-scale alternating spikes.
            const double t = static_cast<double>(i) / c.rate;
            double s = noise(random) + 0.5 * std::sin(2 * M_PI * (0.45 * c.rate) * t + ch);
            if (i % 9973 == 100 + ch) s = (i / 9973) % 2 ? 0.99 : -0.99;
            data[ch][i] = static_cast<float>(s);
        }
    }
    const auto buffer = PcmBuffer::fromChannels(c.rate, data);
    const int64_t count = static_cast<int64_t>(frames) - c.start;
    const Ebur128Summary ours = measureLoudness(*buffer, c.start, count, c.loops);
    const Ebur128Summary theirs = libraryReading(*buffer, c.start, count, c.loops);
    EXPECT_EQ(ours.truePeakDbtp, theirs.truePeakDbtp);
    EXPECT_EQ(ours.integratedLufs, theirs.integratedLufs);
    EXPECT_EQ(ours.truePeakUncertaintyDb, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, MasterMeter,
                         ::testing::Values(MeterCase{"stereo44k", 44100, 2, 2.0, 0, 0},
                                           MeterCase{"stereo48kFromAnOffset", 48000, 2, 2.0, 513, 0},
                                           MeterCase{"mono48kLooped", 48000, 1, 0.3, 0, 9},
                                           MeterCase{"stereo96k", 96000, 2, 1.0, 0, 0},
                                           MeterCase{"stereo192k", 192000, 2, 1.0, 0, 0}),
                         [](const ::testing::TestParamInfo<MeterCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MasterMeterEdges, SilenceAndNothingToRead) {
    const auto silence =
        PcmBuffer::fromChannels(48000, {std::vector<float>(48000), std::vector<float>(48000)});
    const Ebur128Summary quiet = measureLoudness(*silence, 0, 48000);
    EXPECT_TRUE(std::isinf(quiet.truePeakDbtp));
    EXPECT_LT(quiet.truePeakDbtp, 0);
    const Ebur128Summary none = measureLoudness(*silence, 48000, 100);
    EXPECT_TRUE(std::isinf(none.truePeakDbtp));
}

}  // namespace
}  // namespace zantoro
