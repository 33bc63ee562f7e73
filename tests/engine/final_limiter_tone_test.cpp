#include "engine/final_limiter_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/fft.h"

namespace zantoro {
namespace {

constexpr double kRate = 48000;

// Four seconds of a stereo mix: a steady 1 kHz chord and noise bed, and a low end that is either a kick
// (a 55 Hz burst every half second, far louder than the rest: the mix's peaks) or a steady bass line of
// the same mean power.
PcmBuffer mix(bool kickDriven) {
    const size_t frames = static_cast<size_t>(4 * kRate);
    std::vector<float> left(frames), right(frames);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / kRate, beat = std::fmod(t, 0.5);
        const double low = kickDriven
                               ? 0.85 * std::exp(-9 * beat) * std::sin(2 * std::numbers::pi * 55 * beat)
                               : 0.21 * std::sin(2 * std::numbers::pi * 55 * t);
        const double chord =
            0.06 * (std::sin(2 * std::numbers::pi * 1000 * t) + std::sin(2 * std::numbers::pi * 1250 * t) +
                    std::sin(2 * std::numbers::pi * 2500 * t));
        left[i] = static_cast<float>(low + chord + 0.02 * noise(random));
        right[i] = static_cast<float>(low + chord + 0.02 * noise(random));
    }
    return *PcmBuffer::fromChannels(kRate, {left, right});
}

bool unchanged(const LimiterToneChange& change) {
    return change.lowDb == 0 && change.highDb == 0;
}

// Eight seconds: loud, dark tutti (200 and 400 Hz) in the first half of every two seconds, a quieter
// passage with a bright line (1 and 4 kHz) in the second.
PcmBuffer dynamicPassage() {
    const size_t frames = static_cast<size_t>(8 * kRate);
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / kRate;
        const bool tutti = std::fmod(t, 2.0) < 1.0;
        const double x = tutti ? 0.45 * std::sin(2 * std::numbers::pi * 200 * t) +
                                     0.3 * std::sin(2 * std::numbers::pi * 400 * t) +
                                     0.05 * std::sin(2 * std::numbers::pi * 1000 * t)
                               : 0.03 * std::sin(2 * std::numbers::pi * 1000 * t) +
                                     0.02 * std::sin(2 * std::numbers::pi * 4000 * t);
        left[i] = right[i] = static_cast<float>(x);
    }
    return *PcmBuffer::fromChannels(kRate, {left, right});
}

FinalLimiterDrive drive(double gainDb) {
    return FinalLimiterDrive{gainDb, -1.0, 3.0, 110.0};
}

// Driven 8 dB into the limiter, a kick-driven mix loses its low end against 1 kHz, as the limiter ducks
// at every kick; a mix whose low end is steady loses little; a limiter that never acts takes nothing.
TEST(FinalLimiterTone, KickDrivenMixLosesItsLowEndToAHardDrivenLimiter) {
    const PcmBuffer kick = mix(true), steady = mix(false);
    const int64_t frames = kick.frameLength();
    const double kickLoss = predictedLimiterToneChange(kick, 0, frames, drive(8)).lowDb;
    EXPECT_LT(kickLoss, -2.5);
    EXPECT_GT(kickLoss, -10.0);
    EXPECT_GT(lowEndShelfDb(kickLoss), 1.5);
    const double steadyChange = predictedLimiterToneChange(steady, 0, frames, drive(8)).lowDb;
    EXPECT_NEAR(steadyChange, 0.0, 1.0);
    EXPECT_EQ(lowEndShelfDb(steadyChange), 0.0);
    // Harder drive, larger loss.
    EXPECT_LT(predictedLimiterToneChange(kick, 0, frames, drive(12)).lowDb, kickLoss);
    // Below the limit throughout.
    EXPECT_EQ(predictedLimiterToneChange(kick, 0, frames, drive(-6)).lowDb, 0.0);
    EXPECT_EQ(predictedLimiterToneChange(kick, 0, frames, drive(-6)).highDb, 0.0);
}

// Ducking the loud, dark tutti and leaving the quiet passage, the limiter brings the highs up against
// 1 kHz; the highs' cut takes back what it is predicted to add beyond a decibel.
TEST(FinalLimiterTone, DuckedTuttiBringsTheHighsUp) {
    const PcmBuffer passage = dynamicPassage();
    const LimiterToneChange change = predictedLimiterToneChange(passage, 0, passage.frameLength(), drive(10));
    EXPECT_GT(change.highDb, 2.0);
    EXPECT_GE(change.highCentreHz, 4000);
    EXPECT_LT(highEndCutDb(change.highDb), -1.0);
    EXPECT_GE(highEndCutDb(change.highDb), -kMaximumToneShelfDb);
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(passage, 0, passage.frameLength(), drive(-3))));
}

TEST(FinalLimiterTone, DegenerateInputPredictsNothing) {
    const PcmBuffer kick = mix(true);
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(PcmBuffer{}, 0, 1000, drive(8))));
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(kick, 0, 0, drive(8))));
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(kick, kick.frameLength(), 48000, drive(8))));
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(kick, -5, -5, drive(8))));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(kick, 0, kick.frameLength(), drive(nan))));
    EXPECT_TRUE(unchanged(
        predictedLimiterToneChange(kick, 0, kick.frameLength(), FinalLimiterDrive{8, nan, 3, 110})));
    // A silent body.
    const PcmBuffer silent =
        *PcmBuffer::fromChannels(kRate, {std::vector<float>(48000), std::vector<float>(48000)});
    EXPECT_TRUE(unchanged(predictedLimiterToneChange(silent, 0, 48000, drive(8))));
    // A range past the end is cut to the body.
    EXPECT_EQ(predictedLimiterToneChange(kick, 0, 100 * kick.frameLength(), drive(8)).lowDb,
              predictedLimiterToneChange(kick, 0, kick.frameLength(), drive(8)).lowDb);
}

double rmsDb(const PcmBuffer& buffer, uint32_t channel, uint32_t from) {
    double sum = 0;
    for (uint32_t i = from; i < buffer.frameLength(); ++i)
        sum += buffer.sample(channel, i) * buffer.sample(channel, i);
    return 10 * std::log10(sum / (buffer.frameLength() - from));
}

// The copy the loudness estimate reads is the body as the final pass feeds its limiter: lows lifted by the
// shelf, highs as they were, only the frames the master keeps.
TEST(FinalLimiterTone, ShelvedCopyIsWhatTheLimiterIsFed) {
    const size_t frames = 48000;
    std::vector<float> low(frames), high(frames);
    for (size_t i = 0; i < frames; ++i) {
        low[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 40 * i / kRate));
        high[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 4000 * i / kRate));
    }
    const PcmBuffer body = *PcmBuffer::fromChannels(kRate, {low, high});
    const ShelvedBody shelved = withToneShelves(body, 1000, 40000, 3.0, -2.0, 4000);
    ASSERT_EQ(shelved.buffer.frameLength(), 40000u);
    ASSERT_EQ(shelved.buffer.channelCount(), 2u);
    // After the filters have settled: 40 Hz lifted by nearly the low shelf, 4 kHz cut by the high cut.
    EXPECT_NEAR(rmsDb(shelved.buffer, 0, 9000) - rmsDb(body, 0, 10000), 2.9, 0.15);
    EXPECT_NEAR(rmsDb(shelved.buffer, 1, 9000) - rmsDb(body, 1, 10000), -2.0, 0.1);
    EXPECT_NEAR(shelved.peakChangeDb, 2.9, 0.3);
    // A range past the end keeps what there is; an empty one gives an empty buffer.
    EXPECT_EQ(withToneShelves(body, 40000, 20000, 3.0, 0.0, 4000).buffer.frameLength(), 8000u);
    EXPECT_EQ(withToneShelves(body, 60000, 100, 3.0, 0.0, 4000).buffer.frameLength(), 0u);
    EXPECT_EQ(withToneShelves(PcmBuffer{}, 0, 100, 3.0, 0.0, 4000).buffer.frameLength(), 0u);
}

TEST(FinalLimiterTone, ShelvesGiveBackTheChangeBeyondOneDecibelUpToTheirLimit) {
    EXPECT_EQ(lowEndShelfDb(0.5), 0.0);
    EXPECT_EQ(lowEndShelfDb(-1.0), 0.0);
    EXPECT_NEAR(lowEndShelfDb(-2.0), 1.5, 1e-12);
    EXPECT_EQ(lowEndShelfDb(-8.0), kMaximumToneShelfDb);
    EXPECT_EQ(highEndCutDb(-0.5), 0.0);
    EXPECT_EQ(highEndCutDb(1.0), 0.0);
    EXPECT_NEAR(highEndCutDb(2.0), -1.5, 1e-12);
    EXPECT_EQ(highEndCutDb(9.0), -kMaximumToneShelfDb);
    EXPECT_EQ(highEndCutDb(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(lowEndShelfDb(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(lowEndShelfDb(-std::numeric_limits<double>::infinity()), 0.0);
}

// Tones at 1 kHz, 4 kHz (20 dB under it), 14 kHz (26 dB under it) and 125 Hz (6 dB over it): each octave
// reads its own tone against the 1 kHz one, the 16 kHz octave too at either rate, an empty octave reads
// silent, and a range shorter than one FFT block reads nothing.
TEST(FinalLimiterTone, MidOctaveLevelsReadEachBandAgainstOneKilohertz) {
    for (const double rate : {kRate, 44100.0}) {
        SCOPED_TRACE(rate);
        const size_t frames = 2 * static_cast<size_t>(rate);
        std::vector<float> left(frames), right(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate;
            const double x = 0.1 * std::sin(2 * std::numbers::pi * 1000 * t) +
                             0.01 * std::sin(2 * std::numbers::pi * 4000 * t) +
                             0.005 * std::sin(2 * std::numbers::pi * 14000 * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 125 * t);
            left[i] = static_cast<float>(x);
            right[i] = left[i];
        }
        const PcmBuffer tones = *PcmBuffer::fromChannels(rate, {left, right});
        const OctaveLevels levels = midOctaveLevelsDb(tones, 0, tones.frameLength());
        EXPECT_NEAR(levels[kReferenceOctaveBand], 0.0, 1e-9);
        EXPECT_NEAR(levels[7], -20.0, 0.3);               // 4 kHz
        EXPECT_NEAR(levels[kTopOctaveBand], -26.0, 0.3);  // 14 kHz, in the 16 kHz octave
        EXPECT_NEAR(levels[2], 6.0, 0.3);                 // 125 Hz
        EXPECT_LT(levels[4], -60.0);                      // 500 Hz: only the window's leakage
        EXPECT_TRUE(std::isnan(midOctaveLevelsDb(tones, 0, 1000)[kReferenceOctaveBand]));
    }
    EXPECT_TRUE(std::isnan(midOctaveLevelsDb(PcmBuffer{}, 0, 1000)[0]));
}

// The levels as read one windowed block at a time, each through a transform of its own (the reading the
// two-blocks-to-a-transform form must give).
OctaveLevels blockByBlockLevelsDb(const PcmBuffer& buffer, int64_t start, int64_t frames) {
    const double rate = buffer.sampleRate();
    const size_t n = std::bit_ceil(static_cast<size_t>(rate / kAnalysisBinWidthHz));
    auto fft = SplitComplexFft::create(n);
    std::vector<double> spectrum(n / 2 + 1, 0.0);
    for (int64_t at = start; at + static_cast<int64_t>(n) <= start + frames; at += static_cast<int64_t>(n)) {
        for (size_t j = 0; j < n; ++j) {
            const auto frame = static_cast<uint32_t>(at + static_cast<int64_t>(j));
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / static_cast<double>(n));
            fft->real()[j] =
                static_cast<float>(0.5 * (buffer.sample(0, frame) + buffer.sample(1, frame)) * window);
            fft->imag()[j] = 0;
        }
        fft->forward();
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] += static_cast<double>(fft->real()[k]) * fft->real()[k] +
                           static_cast<double>(fft->imag()[k]) * fft->imag()[k];
    }
    OctaveLevels power{};
    for (size_t b = 0; b < kToneBandCentresHz.size(); ++b)
        for (size_t k = 1; k < spectrum.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
            if (hz >= kToneBandCentresHz[b] / std::sqrt(2.0) && hz < kToneBandCentresHz[b] * std::sqrt(2.0))
                power[b] += spectrum[k];
        }
    OctaveLevels levels;
    for (size_t b = 0; b < levels.size(); ++b)
        levels[b] = 10 * std::log10(power[b] / power[kReferenceOctaveBand]);
    return levels;
}

// Two blocks share a transform: every band, the 16 kHz octave the tone check reads from the source
// included, reads as block by block, for an even and an odd number of blocks (the last one alone), from an
// offset, in either layout.
TEST(FinalLimiterTone, MidOctaveLevelsReadTwoBlocksToATransformAsBlockByBlock) {
    for (const double rate : {kRate, 44100.0}) {
        const size_t frames = 5 * 8192 + 300;
        std::vector<float> left(frames), right(frames);
        std::mt19937 random(11);
        std::normal_distribution<double> noise(0, 0.1);
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate, hat = 0.05 * noise(random) * (std::fmod(t, 0.25) < 0.03 ? 1 : 0.2);
            left[i] = static_cast<float>(noise(random) + 0.2 * std::sin(2 * std::numbers::pi * 60 * t) + hat);
            right[i] =
                static_cast<float>(noise(random) + 0.1 * std::sin(2 * std::numbers::pi * 900 * t) + hat);
        }
        std::vector<float> interleaved;
        for (size_t i = 0; i < frames; ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
        for (const bool isInterleaved : {false, true}) {
            const PcmBuffer buffer = isInterleaved ? *PcmBuffer::fromInterleaved(rate, 2, interleaved)
                                                   : *PcmBuffer::fromChannels(rate, {left, right});
            for (const auto& [start, length] : {std::pair<int64_t, int64_t>{0, static_cast<int64_t>(frames)},
                                                {100, 4 * 8192 + 50},
                                                {7, 3 * 8192}}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, interleaved " << isInterleaved << ", from "
                                                << start << ", " << length << " frames");
                const OctaveLevels levels = midOctaveLevelsDb(buffer, start, length);
                const OctaveLevels expected = blockByBlockLevelsDb(buffer, start, length);
                for (size_t b = 0; b < levels.size(); ++b) EXPECT_NEAR(levels[b], expected[b], 1e-4) << b;
            }
        }
    }
}

// A source's reading is made once while the source lives, and again for another source.
TEST(SourceReadingCache, ReadsEachSourceOnceWhileItLives) {
    SourceReadingCache cache(2);
    int reads = 0;
    const auto reading = [&](double value) {
        return [&reads, value] {
            ++reads;
            return value;
        };
    };
    auto first = std::make_shared<const int>(1), second = std::make_shared<const int>(2);
    EXPECT_EQ(cache.valueFor(first, reading(-20)), -20);
    EXPECT_EQ(cache.valueFor(first, reading(99)), -20);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(cache.valueFor(second, reading(-25)), -25);
    EXPECT_EQ(cache.valueFor(first, reading(99)), -20);
    EXPECT_EQ(reads, 2);

    // A source that is gone leaves nothing a later one could be served.
    first.reset();
    auto third = std::make_shared<const int>(3);
    EXPECT_EQ(cache.valueFor(third, reading(-30)), -30);
    EXPECT_EQ(reads, 3);
    // Beyond its capacity the oldest goes.
    auto fourth = std::make_shared<const int>(4);
    EXPECT_EQ(cache.valueFor(fourth, reading(-40)), -40);
    EXPECT_EQ(cache.valueFor(second, reading(-26)), -26);
    EXPECT_EQ(reads, 5);

    // No source, or a read that fails, keeps nothing.
    EXPECT_EQ(cache.valueFor(nullptr, reading(-50)), -50);
    EXPECT_EQ(cache.valueFor(nullptr, reading(-51)), -51);
    auto fifth = std::make_shared<const int>(5);
    EXPECT_THROW(cache.valueFor(fifth, []() -> double { throw std::runtime_error("unreadable"); }),
                 std::runtime_error);
    EXPECT_EQ(cache.valueFor(fifth, reading(-60)), -60);
    EXPECT_EQ(reads, 8);
}

// The prediction the bells are chosen from: the source's and body's levels, a move the limiter adds.
ToneBalanceInputs balance(std::initializer_list<std::pair<size_t, double>> bodyMoves) {
    ToneBalanceInputs in;
    in.sampleRate = kRate;
    in.sourceDb = {0, 3, 4, 3, 2, 0, -2, -5, -9, -16};
    in.bodyDb = in.sourceDb;
    for (auto [band, move] : bodyMoves) in.bodyDb[band] += move;
    return in;
}

struct BalanceCase {
    const char* name;
    ToneBalanceInputs in;
    std::vector<double> bellCentresHz;  // where bells go, in order
};

// Bands within the hold get nothing; a band beyond it gets one octave-wide bell that brings it (and its
// neighbours) within the hold; a deficient band is left alone; a move beyond what a bell may give is met
// with the largest bell.
TEST(FinalLimiterTone, BalanceBellsBringEveryHeldBandWithinTheHold) {
    ToneBalanceInputs presence = balance({{6, 1.5}, {7, 2.6}});  // a body brighter at 2 and 4 kHz
    presence.limiterDb[7] = 1.1;                                 // and a limiter that adds to it
    ToneBalanceInputs dip = balance({{4, -3.2}});                // a lost 500 Hz octave
    ToneBalanceInputs deficient = balance({{4, -3.5}});
    deficient.exempt[4] = true;
    ToneBalanceInputs shelved = balance({{7, 2.0}});
    shelved.limiterDb[7] = 1.6;
    shelved.highCutDb = -0.9;  // the limiter's own cut takes part of it
    shelved.highCutHz = 4000;
    const BalanceCase cases[] = {
        {"within", balance({{1, 2.0}, {7, -2.2}}), {}},
        {"presence", presence, {4000}},
        {"dip", dip, {500}},
        {"deficient", deficient, {}},
        {"shelved", shelved, {4000}},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OctaveBell> bells = toneBalanceBells(c.in);
        ASSERT_EQ(bells.size(), c.bellCentresHz.size());
        for (size_t i = 0; i < bells.size(); ++i) {
            EXPECT_EQ(bells[i].centreHz, c.bellCentresHz[i]);
            EXPECT_GE(bells[i].gainDb, -kMaximumToneShelfDb);
            EXPECT_LE(bells[i].gainDb, maximumBalanceBellDb(bells[i].centreHz));
        }
        const OctaveLevels after = predictedMasterChangeDb(c.in, bells);
        for (size_t k = 0; k < after.size(); ++k)
            if (!c.in.exempt[k]) EXPECT_LE(std::abs(after[k]), kToneBalanceHoldDb + 1e-9) << k;
    }
    EXPECT_LT(toneBalanceBells(presence)[0].gainDb, -2.0);
    EXPECT_GT(toneBalanceBells(dip)[0].gainDb, 1.5);
    // Far beyond what a bell may give back: the largest bell, no more.
    const std::vector<OctaveBell> most = toneBalanceBells(balance({{7, 9.0}}));
    ASSERT_EQ(most.size(), 1u);
    EXPECT_EQ(most[0], (OctaveBell{4000, -kMaximumToneShelfDb}));
    // Nothing known of the source: nothing to hold.
    ToneBalanceInputs unknown = balance({{7, 9.0}});
    unknown.sourceDb = unknownOctaveLevels();
    EXPECT_TRUE(toneBalanceBells(unknown).empty());
}

// A bright song's top octaves ducked by the chain's compressors and limiter (4 kHz 3.5 dB under the source,
// the limiter taking 2 dB more) are lifted back, by no more than a cut may reach: a lift sized on the whole
// song stays whole in the quiet passages the limiter leaves alone. The lows keep the same reach.
TEST(FinalLimiterTone, BalanceBellsLiftADuckedTopOctaveNoFurtherThanTheyCut) {
    ToneBalanceInputs dulled = balance({{6, -1.2}, {7, -3.5}, {8, -3.0}});
    dulled.limiterDb[6] = -0.8;
    dulled.limiterDb[7] = -2.0;
    dulled.limiterDb[8] = -2.2;
    const std::vector<OctaveBell> bells = toneBalanceBells(dulled);
    ASSERT_FALSE(bells.empty());
    double largest = 0;
    for (const OctaveBell& bell : bells) largest = std::max(largest, bell.gainDb);
    EXPECT_GT(largest, 1.0);
    EXPECT_LE(largest, kMaximumStaticLiftDb);
    // Every ducked band comes nearer the source than it was.
    const OctaveLevels before = predictedMasterChangeDb(dulled, {});
    const OctaveLevels after = predictedMasterChangeDb(dulled, bells);
    for (size_t k : {size_t{6}, size_t{7}, size_t{8}})
        EXPECT_LT(std::abs(after[k]), std::abs(before[k])) << k;

    const std::vector<OctaveBell> low = toneBalanceBells(balance({{2, -9.0}}));
    ASSERT_EQ(low.size(), 1u);
    EXPECT_EQ(low[0], (OctaveBell{125, kMaximumToneShelfDb}));
}

// What the limiter is fed carries the bells too.
TEST(FinalLimiterTone, ShelvedCopyCarriesTheBalanceBells) {
    const size_t frames = 48000;
    std::vector<float> tone(frames);
    for (size_t i = 0; i < frames; ++i)
        tone[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 500 * i / kRate));
    const PcmBuffer body = *PcmBuffer::fromChannels(kRate, {tone, tone});
    const OctaveBell bell{500, 2.0};
    const ShelvedBody shelved = withToneShelves(body, 0, frames, 0.0, 0.0, 4000, std::span(&bell, 1));
    EXPECT_NEAR(rmsDb(shelved.buffer, 0, 10000) - rmsDb(body, 0, 10000), 2.0, 0.1);
}

// Four seconds of a bright mix whose peaks are its hats: a steady 1 kHz tone and, every quarter second, a
// short, loud burst of 14 kHz (the 16 kHz octave).
PcmBuffer hatsDriven(double rate) {
    const size_t frames = static_cast<size_t>(4 * rate);
    std::vector<float> mid(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / rate, beat = std::fmod(t, 0.25);
        mid[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 1000 * t) +
                                    0.8 * std::exp(-150 * beat) * std::sin(2 * std::numbers::pi * 14000 * t));
    }
    return *PcmBuffer::fromChannels(rate, {mid, mid});
}

// The limiter ducks at every hat, so that the 16 kHz octave loses against 1 kHz; that loss is the top
// octave's own (no cut is sized from it).
TEST(FinalLimiterTone, HatsDrivenMixLosesItsTopOctaveToAHardDrivenLimiter) {
    for (const double rate : {kRate, 44100.0}) {
        SCOPED_TRACE(rate);
        const PcmBuffer hats = hatsDriven(rate);
        const LimiterToneChange change = predictedLimiterToneChange(hats, 0, hats.frameLength(), drive(8));
        EXPECT_LT(change.bandDb[kTopOctaveBand], -2.0);
        EXPECT_LT(change.highCentreHz, kTopOctaveHz);
        EXPECT_EQ(predictedLimiterToneChange(hats, 0, hats.frameLength(), drive(-6)).bandDb[kTopOctaveBand],
                  0.0);
    }
}

// The 16 kHz octave is held like the others: cut by a high shelf (an octave-wide bell there is squeezed
// against the Nyquist frequency), lifted by a half-octave bell under 20 kHz, by no more than the other
// octaves, and at high rates only as far as that bell leaves 20 kHz and up unlifted; a source that plainly
// lacks the octave, or whose octave is not known, leaves it alone.
TEST(FinalLimiterTone, BalanceBellHoldsTheTopOctave) {
    struct TopCase {
        const char* name;
        double bodyMoveDb, limiterMoveDb;
        double sourceTopDb;
        double sampleRate;
        double lowestGainDb, highestGainDb;  // of the bell at 16 kHz; 0, 0: none
        bool withinHold;                     // the octave brought back within the hold
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TopCase cases[] = {
        {"within", -1.0, -1.0, -16, 48000, 0, 0, true},
        {"ducked", -1.8, -1.0, -16, 48000, 1.0, kMaximumTopOctaveLiftDb, true},
        {"duckedAt44k", -1.8, -1.0, -16, 44100, 1.0, kMaximumTopOctaveLiftDb, true},
        {"duckedHard", -3.5, -3.5, -16, 48000, 2.0, kMaximumTopOctaveLiftDb, false},
        {"duckedHardAt96k", -3.5, -3.5, -16, 96000, 0.3, 1.5, false},
        {"brighter", 3.0, 1.0, -16, 48000, -kMaximumToneShelfDb, -1.0, true},
        {"deficient", -6.0, -3.0, -40, 48000, 0, 0, true},
        {"unknown", -6.0, -3.0, nan, 48000, 0, 0, true},
    };
    for (const TopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToneBalanceInputs in = balance({{kTopOctaveBand, c.bodyMoveDb}});
        in.sampleRate = c.sampleRate;
        in.sourceDb[kTopOctaveBand] = c.sourceTopDb;
        in.bodyDb[kTopOctaveBand] = c.sourceTopDb + c.bodyMoveDb;
        in.limiterDb[kTopOctaveBand] = c.limiterMoveDb;
        in.exempt[kTopOctaveBand] = topOctaveDeficient(c.sourceTopDb);
        const std::vector<OctaveBell> bells = toneBalanceBells(in);
        const auto top = std::find_if(bells.begin(), bells.end(), isTopOctaveShelf);
        if (c.highestGainDb == 0) {
            EXPECT_TRUE(bells.empty());
            continue;
        }
        ASSERT_NE(top, bells.end());
        SCOPED_TRACE(top->gainDb);
        EXPECT_GE(top->gainDb, c.lowestGainDb);
        EXPECT_LE(top->gainDb, c.highestGainDb);
        const OctaveLevels after = predictedMasterChangeDb(in, bells);
        if (c.withinHold) {
            for (size_t k = 0; k < after.size(); ++k)
                EXPECT_LE(std::abs(after[k]), kToneBalanceHoldDb + 1e-9) << k;
        } else {
            EXPECT_LT(std::abs(after[kTopOctaveBand]),
                      std::abs(predictedMasterChangeDb(in, {})[kTopOctaveBand]) - 0.1);
        }
    }
}

// No filter of the tone check, nor all of them together, lifts any frequency by more than 3 dB, and none
// lifts 20 kHz and up (a twentieth of a dB at most, the skirt of a bell below): read from sines through the
// filters the final pass is fed, across the rates a master is rendered at, on balances that ask for more
// (the low shelf already at its largest under a ducked low octave; the top octaves ducked far; every band
// dulled against a 1 kHz octave the chain raised, where the 1 kHz bell joins in).
TEST(FinalLimiterTone, NoStaticLiftBeyondThreeDecibelsNorAnyFrom20kHz) {
    const auto ducked = [](std::initializer_list<std::pair<size_t, double>> moves, double limiterTopDb,
                           double lowShelfDb) {
        ToneBalanceInputs in = balance(moves);
        in.limiterDb[kTopOctaveBand] = limiterTopDb;
        in.lowShelfDb = lowShelfDb;
        return in;
    };
    const struct {
        const char* name;
        ToneBalanceInputs in;
    } balances[] = {
        {"duckedLowUnderItsShelf", ducked({{0, -6.0}, {1, -6.0}}, 0.0, kMaximumToneShelfDb)},
        {"duckedTop", ducked({{7, -4.0}, {8, -6.0}, {kTopOctaveBand, -10.0}}, -4.0, 0.0)},
        {"dulledAgainstTheReference", ducked({{1, -1.5},
                                              {2, -1.5},
                                              {3, -1.5},
                                              {4, -1.5},
                                              {6, -1.5},
                                              {7, -4.0},
                                              {8, -6.0},
                                              {kTopOctaveBand, -9.0}},
                                             -3.0, 1.0)},
        {"brightened",
         ducked({{1, 1.2}, {2, 1.5}, {3, 1.6}, {4, 1.0}, {6, 1.2}, {7, 1.5}, {8, 1.6}, {kTopOctaveBand, 4.5}},
                0.5, 0.0)},
    };
    for (const double rate : {44100.0, 96000.0, 192000.0}) {
        for (const auto& b : balances) {
            SCOPED_TRACE(std::string(b.name) + " at " + std::to_string(static_cast<int>(rate)));
            ToneBalanceInputs in = b.in;
            in.sampleRate = rate;
            const std::vector<OctaveBell> bells = toneBalanceBells(in);
            std::string written;
            for (const OctaveBell& bell : bells)
                written +=
                    " " + std::to_string(bell.gainDb) + " dB at " + std::to_string(bell.centreHz) + " Hz;";
            SCOPED_TRACE("bells:" + written);
            bool lifts = in.lowShelfDb > 0;
            for (const OctaveBell& bell : bells) lifts = lifts || bell.gainDb > 0;
            EXPECT_TRUE(lifts) << "a case that asks for no lift shows nothing";
            // Sines from 30 Hz to the Nyquist frequency, a quarter of an octave apart (on 10 Hz steps, so
            // that each fills the 0.1 s it is read over with whole periods), and 20 kHz itself; each read
            // after 0.1 s of the filters settling.
            std::vector<double> tones = {20000};
            for (double hz = 25; hz < 0.48 * rate; hz *= std::pow(2.0, 1.0 / 4))
                tones.push_back(10 * std::round(hz / 10));
            const size_t window = static_cast<size_t>(rate / 10), frames = 2 * window;
            for (const double hz : tones) {
                std::vector<float> sine(frames);
                for (size_t i = 0; i < frames; ++i)
                    sine[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * i / rate));
                const PcmBuffer body = *PcmBuffer::fromChannels(rate, {sine});
                const ShelvedBody shelved = withToneShelves(body, 0, static_cast<int64_t>(frames),
                                                            in.lowShelfDb, in.highCutDb, in.highCutHz, bells);
                const double gainDb = rmsDb(shelved.buffer, 0, static_cast<uint32_t>(window)) -
                                      rmsDb(body, 0, static_cast<uint32_t>(window));
                if (hz >= kNoLiftFromHz) {
                    EXPECT_LE(gainDb, kMostLiftBeyondDb + 0.01) << hz << " Hz";
                } else {
                    EXPECT_LE(gainDb, kMaximumStaticLiftDb + 0.01)
                        << hz << " Hz (designed " << toneFiltersGainDb(in, bells, hz) << ")";
                }
            }
        }
    }
}

// A source whose 1 kHz octave is deficient has every band read against an octave it barely fills: every
// band is left as it is, the 16 kHz octave too, whatever the chain makes of them. Another deficient band
// leaves only itself; the 16 kHz octave is left where the source plainly lacks it.
TEST(FinalLimiterTone, AMissingReferenceOctaveLeavesEveryBandTheTopOctaveToo) {
    const DeficientBand subBass{31.25, -30, -15}, reference{1000, 0, 0};
    const struct {
        const char* name;
        std::vector<DeficientBand> deficient;
        double sourceTopDb;
        std::vector<size_t> exempt;
    } cases[] = {
        {"fullRange", {}, -16, {}},
        {"withoutSubBass", {subBass}, -16, {0}},
        {"withoutAir", {}, -40, {kTopOctaveBand}},
        {"withoutReference", {reference}, +12, {0, 1, 2, 3, 4, 5, 6, 7, 8, kTopOctaveBand}},
        {"withoutReferenceNorSubBass",
         {subBass, reference},
         +12,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, kTopOctaveBand}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exempt = toneBandsExempt(c.deficient, c.sourceTopDb);
        for (size_t k = 0; k < exempt.size(); ++k)
            EXPECT_EQ(exempt[k], std::find(c.exempt.begin(), c.exempt.end(), k) != c.exempt.end()) << k;
    }
    // Read against a 1 kHz octave the chain's harmonics filled, every band of such a master looks ducked
    // far, the top octave furthest: the check leaves them all, and its 1 kHz octave.
    ToneBalanceInputs in = balance(
        {{0, -6}, {1, -6}, {2, -6}, {3, -6}, {4, -6}, {6, -6}, {7, -6}, {8, -8}, {kTopOctaveBand, -12}});
    in.limiterDb[kTopOctaveBand] = -4;
    in.exempt = toneBandsExempt(std::vector<DeficientBand>{reference}, in.sourceDb[kTopOctaveBand]);
    EXPECT_TRUE(toneBalanceBells(in).empty());
}

// A very bright song whose top octaves every detector of the chain ducks further than their bells may give
// back, its mids left: the master's 1 kHz octave, the one every band is read against, stands out of the
// balance, and a cut there brings the rest back within the hold. Where the bands beyond it lie on both
// sides, a bell at 1 kHz would only trade one for the other; where one band alone is far out, or the bells
// bring every band back within their reach, the 1 kHz octave is not at fault: none.
TEST(FinalLimiterTone, ReferenceBellMovesEveryBandWhenTheirBellsAreAtTheirLimits) {
    // Every band a little under the source against 1 kHz, the top octave far under it.
    const auto leaning = [](double sign, double topDb, double topLimiterDb) {
        ToneBalanceInputs in = balance({{1, sign * 1.2},
                                        {2, sign * 1.5},
                                        {3, sign * 1.6},
                                        {4, sign * 1.0},
                                        {6, sign * 1.2},
                                        {7, sign * 1.5},
                                        {8, sign * 1.6},
                                        {kTopOctaveBand, topDb}});
        in.limiterDb[kTopOctaveBand] = topLimiterDb;
        return in;
    };
    ToneBalanceInputs twoSided = balance({{0, 9.0}, {kTopOctaveBand, -9.0}});
    twoSided.limiterDb[kTopOctaveBand] = -4.0;
    const struct {
        const char* name;
        ToneBalanceInputs in;
        double lowestReferenceDb, highestReferenceDb;  // of the bell at 1 kHz; 0, 0: none
    } cases[] = {
        {"dulled", leaning(-1, -5.0, -4.0), -kMaximumReferenceBellDb, -0.5},
        // The top octave's shelf at its limit leaves the octave within the hold but beyond the aim: the
        // limiter takes more of so large a lift than it is taken to.
        {"shelfAtItsLimit", leaning(-1, -4.9, -3.0), -kMaximumReferenceBellDb, -0.5},
        {"brightened", leaning(1, 4.5, 0.5), 0.5, kMaximumReferenceBellDb},
        {"twoSided", twoSided, 0, 0},
        {"oneBandFarOut", balance({{7, 9.0}}), 0, 0},
        {"withinTheirReach", leaning(-1, -2.5, 0.0), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OctaveBell> bells = toneBalanceBells(c.in);
        const auto reference = std::find_if(bells.begin(), bells.end(), [](const OctaveBell& b) {
            return b.centreHz == kToneBandCentresHz[kReferenceOctaveBand];
        });
        if (c.highestReferenceDb == 0) {
            EXPECT_EQ(reference, bells.end());
            continue;
        }
        ASSERT_NE(reference, bells.end());
        EXPECT_GE(reference->gainDb, c.lowestReferenceDb);
        EXPECT_LE(reference->gainDb, c.highestReferenceDb);
        std::vector<OctaveBell> without = bells;
        std::erase(without, *reference);
        const OctaveLevels before = predictedMasterChangeDb(c.in, without);
        const OctaveLevels after = predictedMasterChangeDb(c.in, bells);
        double worstBefore = 0, worstAfter = 0;
        for (size_t k = 0; k < after.size(); ++k) {
            if (k == kReferenceOctaveBand) continue;
            worstBefore = std::max(worstBefore, std::abs(before[k]));
            worstAfter = std::max(worstAfter, std::abs(after[k]));
        }
        EXPECT_GT(worstBefore, kToneBalanceAimDb);
        // Within the hold where the other bells' lifts reach; where they are held to the static lift, as
        // near as the bell reaches.
        EXPECT_LE(worstAfter, worstBefore - 0.2);
        if (c.highestReferenceDb > 0) EXPECT_LE(worstAfter, kToneBalanceHoldDb + 1e-9);
    }
}

// How hard the limiter is driven, read as what it takes of the 1 kHz octave: nothing when it never acts,
// more the harder it is driven.
TEST(FinalLimiterTone, ReductionGrowsWithTheDrive) {
    const PcmBuffer kick = mix(true);
    const int64_t frames = kick.frameLength();
    EXPECT_EQ(predictedLimiterToneChange(kick, 0, frames, drive(-6)).reductionDb, 0.0);
    const double at8 = predictedLimiterToneChange(kick, 0, frames, drive(8)).reductionDb;
    EXPECT_GT(at8, 1.0);
    EXPECT_GT(predictedLimiterToneChange(kick, 0, frames, drive(12)).reductionDb, at8 + 0.5);
    EXPECT_LT(predictedLimiterToneChange(kick, 0, frames, drive(4)).reductionDb, at8 - 0.3);
}

// The 31 Hz octave's change with a 2 dB low shelf ahead of the limiter, and without it, at a drive.
struct LowLift {
    double keptDb, withoutDb;
};
LowLift lowShelfLift(double reductionDb) {
    ToneBalanceInputs in = balance({});
    in.limiterReductionDb = reductionDb;
    const double without = predictedMasterChangeDb(in, {})[0];
    in.lowShelfDb = 2.0;
    return {predictedMasterChangeDb(in, {})[0] - without, without};
}

// On a song whose kicks and bass make the peaks, a low lift lifts what the limiter keys on: lightly driven
// it keeps two thirds of it, driven hard none. Driven hard it also takes more of the low octaves than its
// gain alone does.
TEST(FinalLimiterTone, LowLiftsAreKeptLessTheHarderTheLimiterIsDriven) {
    const LowLift light = lowShelfLift(0), hard = lowShelfLift(kLowLiftSpentAtDb);
    EXPECT_GT(light.keptDb, 1.1);
    EXPECT_EQ(light.withoutDb, 0.0);
    EXPECT_NEAR(hard.keptDb, 0.0, 1e-9);
    EXPECT_LT(hard.withoutDb, -0.5);
    double kept = light.keptDb, without = light.withoutDb;
    for (const double reduction : {0.5, 1.0, 2.0, 3.5, 5.0, 6.0, 9.0}) {
        SCOPED_TRACE(reduction);
        const LowLift lift = lowShelfLift(reduction);
        EXPECT_LE(lift.keptDb, kept + 1e-9);
        EXPECT_LE(lift.withoutDb, without + 1e-9);
        kept = lift.keptDb, without = lift.withoutDb;
    }
    EXPECT_NEAR(lowShelfLift(kLowLiftKeptUpToDb).keptDb, light.keptDb, 1e-9);
    // A cut, and the lift of an octave above the lows, come through as before.
    ToneBalanceInputs cut = balance({});
    cut.limiterReductionDb = 9;
    const OctaveLevels base = predictedMasterChangeDb(cut, {});
    const OctaveBell lowCut{62.5, -2.0}, presence{4000, 2.0};
    ToneBalanceInputs light4k = balance({});
    EXPECT_NEAR(predictedMasterChangeDb(cut, std::span(&lowCut, 1))[1] - base[1],
                predictedMasterChangeDb(balance({}), std::span(&lowCut, 1))[1], 1e-9);
    EXPECT_NEAR(predictedMasterChangeDb(cut, std::span(&presence, 1))[7] - base[7],
                predictedMasterChangeDb(light4k, std::span(&presence, 1))[7], 1e-9);
}

// A 31 Hz octave ducked under the hold: lightly driven, a bell there brings it back; driven so hard that
// the limiter would take the lift back, no bell feeds it more bass; the 1 kHz octave, every band a little
// under it, is cut instead.
TEST(FinalLimiterTone, HardDrivenLimiterLowEndIsBroughtBackAgainstTheReferenceOctave) {
    const auto ducked = [](double reductionDb) {
        ToneBalanceInputs in =
            balance({{0, -3.2}, {1, -1.0}, {2, -1.0}, {3, -0.8}, {4, -0.5}, {6, -0.5}, {7, -0.6}, {8, -0.6}});
        in.limiterReductionDb = reductionDb;
        return in;
    };
    const auto at = [](const std::vector<OctaveBell>& bells, double hz) {
        return std::find_if(bells.begin(), bells.end(),
                            [&](const OctaveBell& b) { return b.centreHz == hz; });
    };
    const std::vector<OctaveBell> light = toneBalanceBells(ducked(0));
    ASSERT_NE(at(light, 31.25), light.end());
    EXPECT_GT(at(light, 31.25)->gainDb, 1.0);
    EXPECT_EQ(at(light, 1000), light.end());

    const ToneBalanceInputs hardIn = ducked(8);
    const std::vector<OctaveBell> hard = toneBalanceBells(hardIn);
    for (const OctaveBell& bell : hard)
        if (bell.centreHz < kLowLiftBelowHz) EXPECT_LE(bell.gainDb, 0.0) << bell.centreHz;
    ASSERT_NE(at(hard, 1000), hard.end());
    EXPECT_LT(at(hard, 1000)->gainDb, -1.0);
    const OctaveLevels after = predictedMasterChangeDb(hardIn, hard);
    for (size_t k = 0; k < after.size(); ++k) EXPECT_LE(std::abs(after[k]), kToneBalanceHoldDb + 1e-9) << k;
}

// A bright song's top octave ducked beyond what its shelf may give back, the other bands leaning a little
// under 1 kHz: the 1 kHz bell moves every band by what the top octave lacks, beyond the median band's lean,
// as long as no band on the other side goes beyond the hold.
TEST(FinalLimiterTone, ReferenceBellReachesWhatACappedBandLacks) {
    ToneBalanceInputs in = balance({{0, 0.9},
                                    {1, 0.2},
                                    {2, -0.4},
                                    {3, -0.7},
                                    {4, -0.3},
                                    {6, -0.3},
                                    {7, -0.4},
                                    {8, -0.5},
                                    {kTopOctaveBand, -3.0}});
    in.limiterDb[kTopOctaveBand] = -6.0;
    const std::vector<OctaveBell> bells = toneBalanceBells(in);
    const auto reference = std::find_if(bells.begin(), bells.end(), [](const OctaveBell& b) {
        return b.centreHz == kToneBandCentresHz[kReferenceOctaveBand];
    });
    ASSERT_NE(reference, bells.end());
    EXPECT_LT(reference->gainDb, -0.5);
    EXPECT_GE(reference->gainDb, -kMaximumReferenceBellDb);
    // The top octave comes nearer by most of the cut; every other band stays within the hold.
    std::vector<OctaveBell> without = bells;
    std::erase(without, *reference);
    const OctaveLevels before = predictedMasterChangeDb(in, without);
    const OctaveLevels after = predictedMasterChangeDb(in, bells);
    EXPECT_LT(std::abs(after[kTopOctaveBand]), std::abs(before[kTopOctaveBand]) + 0.5 * reference->gainDb);
    for (size_t k = 0; k < kTopOctaveBand; ++k) EXPECT_LE(std::abs(after[k]), kToneBalanceHoldDb + 1e-9) << k;
}

// Whether a source carries its 16 kHz octave at all, read against its 1 kHz octave.
TEST(FinalLimiterTone, TopOctaveDeficientOnlyWhenPlainlyMissing) {
    const struct {
        double levelDb;
        bool deficient;
    } cases[] = {{12.8, false}, {-12.9, false}, {-30.9, false},
                 {-31.1, true}, {-60, true},    {std::numeric_limits<double>::quiet_NaN(), true}};
    for (const auto& c : cases) EXPECT_EQ(topOctaveDeficient(c.levelDb), c.deficient) << c.levelDb;
}

// What the limiter is fed carries the top octave's lift and cut: a 13 kHz tone lifted by the bell's whole
// gain, a 14 kHz tone cut by most of the shelf's (halfway at 11.3 kHz), a 1 kHz tone left as it is.
TEST(FinalLimiterTone, ShelvedCopyCarriesTheTopOctaveLiftAndCut) {
    const size_t frames = 48000;
    const struct { double gainDb, toneHz, changeDb; } cases[] = {{3.0, 13000, 3.0}, {-3.0, 14000, -2.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gainDb);
        std::vector<float> top(frames), mid(frames);
        for (size_t i = 0; i < frames; ++i) {
            top[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * c.toneHz * i / kRate));
            mid[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 1000 * i / kRate));
        }
        const PcmBuffer body = *PcmBuffer::fromChannels(kRate, {top, mid});
        const OctaveBell bell{kTopOctaveHz, c.gainDb};
        const ShelvedBody shelved = withToneShelves(body, 0, frames, 0.0, 0.0, 4000, std::span(&bell, 1));
        EXPECT_NEAR(rmsDb(shelved.buffer, 0, 10000) - rmsDb(body, 0, 10000), c.changeDb, 0.1);
        EXPECT_NEAR(rmsDb(shelved.buffer, 1, 10000) - rmsDb(body, 1, 10000), 0.0, 0.1);
    }
}

}  // namespace
}  // namespace zantoro
