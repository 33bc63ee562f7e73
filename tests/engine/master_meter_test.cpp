#include "engine/master_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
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

// A pass's output is measured as it arrives, in pieces of any size: the reading is the whole buffer's to the
// last bit (a single frame, less and more than the meter's chunks and the interpolator's blocks).
TEST_P(MasterMeter, ReadsTheSameOfABufferAsItFills) {
    const MeterCase& c = GetParam();
    if (c.loops > 0) GTEST_SKIP() << "a looped reading is made of the whole buffer";
    const uint32_t frames = static_cast<uint32_t>(c.rate * c.seconds);
    std::vector<std::vector<float>> data(c.channels, std::vector<float>(frames));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& channel : data)
        for (uint32_t i = 0; i < frames; ++i)
            channel[i] = noise(random) * static_cast<float>(1 + std::sin(static_cast<double>(i) / 3000));
    const auto whole = PcmBuffer::fromChannels(c.rate, data);
    const int64_t count = static_cast<int64_t>(frames) - c.start - 100;  // the stream runs on past it

    std::optional<PcmBuffer> filling = PcmBuffer::allocate(c.rate, c.channels, frames);
    ASSERT_TRUE(filling);
    StreamingLoudnessMeter meter(c.rate, c.channels, c.start, count);
    const uint32_t pieces[] = {1, 777, 4095, 1024, 5000, 3, 4096, 12345};
    uint32_t filled = 0;
    for (size_t k = 0; filled < frames; ++k) {
        const uint32_t n = std::min(pieces[k % std::size(pieces)], frames - filled);
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            std::copy(data[ch].begin() + filled, data[ch].begin() + filled + n,
                      filling->channelData(ch) + filled);
        filled += n;
        filling->setFrameLength(filled);
        meter.add(*filling, filled);
    }
    const Ebur128Summary streamed = meter.finish(*filling);
    const Ebur128Summary read = measureLoudness(*whole, c.start, count);
    EXPECT_EQ(streamed.truePeakDbtp, read.truePeakDbtp);
    EXPECT_EQ(streamed.integratedLufs, read.integratedLufs);
    EXPECT_EQ(streamed.truePeakDbtp, libraryReading(*whole, c.start, count, 0).truePeakDbtp);

    // A stream shorter than the stretch asked for is read to its end, as a buffer that short would be.
    StreamingLoudnessMeter early(c.rate, c.channels, c.start, count + 10000);
    early.add(*filling, frames / 2);
    const Ebur128Summary shorter = early.finish(*filling);
    const Ebur128Summary clamped = measureLoudness(*whole, c.start, count + 10000);
    EXPECT_EQ(shorter.truePeakDbtp, clamped.truePeakDbtp);
    EXPECT_EQ(shorter.integratedLufs, clamped.integratedLufs);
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
