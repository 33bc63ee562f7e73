#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include "audio/ffmpeg_runner.h"
#include "engine/analysis/tonal_balance.h"
#include "engine/render_driver.h"
#include "engine/support/engine_fixtures.h"
#include "model/dynamics_style.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// The mid spectrum of a buffer as the analysis reads it (resampled to 24 kHz by soxr).
SourceAnalysis spectrumOf(const PcmBuffer& buffer, const std::filesystem::path& folder) {
    const auto raw = folder / "in.f32", pcm24 = folder / "out24.f32";
    {
        std::vector<float> interleaved;
        interleaved.reserve(2 * buffer.frameLength());
        for (uint32_t f = 0; f < buffer.frameLength(); ++f)
            for (uint32_t c = 0; c < 2; ++c) interleaved.push_back(buffer.sample(c, f));
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(interleaved.data()),
                  static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    }
    runFFmpeg(testing::systemFFmpeg(),
              {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "f32le", "-ar",
               std::to_string(static_cast<int>(buffer.sampleRate())), "-ac", "2", "-i", raw.string(), "-af",
               "aresample=osr=24000:resampler=soxr", "-f", "f32le", pcm24.string()});
    const std::string bytes = testing::readBytes(pcm24);
    return analyzeSpectrum(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "master");
}

// The generated mix through a steep high-pass at 90 Hz (four RBJ biquads, 48 dB per octave): a source
// without sub-bass (its kick's fundamental gone too, which would otherwise leak into the lowest octave).
PcmBuffer withoutSubBass(PcmBuffer buffer) {
    const double rate = buffer.sampleRate(), w = 2 * std::numbers::pi * 90 / rate;
    const double alpha = std::sin(w) / (2 * std::sqrt(0.5)), c = std::cos(w), a0 = 1 + alpha;
    const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
    for (uint32_t ch = 0; ch < buffer.channelCount(); ++ch)
        for (int stage = 0; stage < 4; ++stage) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (uint32_t f = 0; f < buffer.frameLength(); ++f) {
                const double x = buffer.sample(ch, f);
                const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = x, y2 = y1, y1 = y;
                buffer.setSample(ch, f, static_cast<float>(y));
            }
        }
    return buffer;
}

// A master of `source` in `version` at `loudness`, with its diagnostics and every octave band's change
// against the source (both against their 1 kHz band).
struct TonalRender {
    RenderDiagnostics diagnostics;
    std::vector<double> changeDb;
};

TonalRender renderAndCompare(const Float32AudioClipPtr& source, DynamicsStyle version, double loudness) {
    testing::ScopedTemporaryFolder folder;
    MasteringOptions options;
    options.dynamics = version;
    options.loudness = loudness;
    TonalRender render;
    RenderHooks hooks;
    hooks.diagnostics = &render.diagnostics;
    const Float32AudioClipPtr master =
        renderMaster(source, options, testing::shippedPack(version), nullptr, hooks);
    const std::vector<double> before = octaveBandLevelsDb(spectrumOf(source->pcmBuffer(), folder.path()));
    const std::vector<double> after = octaveBandLevelsDb(spectrumOf(master->pcmBuffer(), folder.path()));
    if (before.size() != kOctaveBandCentresHz.size() || after.size() != before.size()) return render;
    for (size_t b = 0; b < before.size(); ++b) render.changeDb.push_back(after[b] - before[b]);
    return render;
}

struct TonalCase {
    DynamicsStyle version;
    double loudness;
};

void PrintTo(const TonalCase& c, std::ostream* os) {
    *os << storedName(c.version) << " at " << c.loudness << " LUFS";
}

std::string caseName(const ::testing::TestParamInfo<TonalCase>& info) {
    return std::string(storedName(info.param.version)) + "At" +
           std::to_string(static_cast<int>(std::lround(-info.param.loudness * 10))) + "Tenths";
}

class TonalBalance : public ::testing::TestWithParam<TonalCase> {};

// A mastering engineer moves a band by a dB or two, not by six: on a full-range, pink-ish mix every
// version keeps every octave band within 3 dB of the source's balance (both against their 1 kHz band) at
// the default loudness. The clippers once lost 5-6 dB of the body in FFmpeg's own oversampling, so that the
// lows that bypass them came out that much louder.
TEST_P(TonalBalance, EveryOctaveBandStaysWithinThreeDecibels) {
    testing::ScopedAppSupportRoot support;
    const TonalRender render = renderAndCompare(testing::clipOf(TestSignal::music, 44100, 6.0),
                                                GetParam().version, GetParam().loudness);
    EXPECT_TRUE(render.diagnostics.deficientBands.empty()) << "the generated mix is full-range";
    ASSERT_EQ(render.changeDb.size(), kOctaveBandCentresHz.size());
    for (size_t b = 0; b < render.changeDb.size(); ++b)
        EXPECT_NEAR(render.changeDb[b], 0.0, 3.0) << kOctaveBandCentresHz[b] << " Hz octave";
}

INSTANTIATE_TEST_SUITE_P(Versions, TonalBalance,
                         ::testing::Values(TonalCase{DynamicsStyle::moreDynamic, -11.2},
                                           TonalCase{DynamicsStyle::neutral, -11.2},
                                           TonalCase{DynamicsStyle::punchier, -11.2},
                                           TonalCase{DynamicsStyle::denser, -11.2}),
                         caseName);

// Six seconds of a kick-driven mix at 44.1 kHz: a kick (a sweep from 90 to 50 Hz) every half second
// carries the mix's peaks over a steady chord and a pink noise bed.
PcmBuffer kickDrivenMix() {
    const double rate = 44100;
    const size_t frames = static_cast<size_t>(6 * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> white(-1, 1);
    testing::PinkFilter pink[2];
    double phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / rate, beat = std::fmod(t, 0.5);
        if (beat < 1 / rate) phase = 0;
        phase += 2 * std::numbers::pi * (50 + 40 * std::exp(-30 * beat)) / rate;
        const double kick = 0.5 * std::exp(-8 * beat) * std::sin(phase);
        const double chord =
            0.08 * (std::sin(2 * std::numbers::pi * 1000 * t) + std::sin(2 * std::numbers::pi * 1500 * t) +
                    std::sin(2 * std::numbers::pi * 500 * t));
        for (uint32_t c = 0; c < 2; ++c)
            channels[c][i] = static_cast<float>(kick + chord + 0.02 * pink[c](white(random)));
    }
    return *PcmBuffer::fromChannels(rate, channels);
}

// Pushed to -9 LUFS, the final limiter ducks at every kick and would take over 3 dB of the kick's attack
// octave (125 Hz) against the chord; the shelf ahead of it gives most of that back.
TEST(TonalBalanceAtAHotTarget, KickDrivenMixKeepsItsLowEnd) {
    testing::ScopedAppSupportRoot support;
    const TonalRender render = renderAndCompare(Float32AudioClip::fromBuffer(kickDrivenMix(), "wav"),
                                                DynamicsStyle::moreDynamic, -9);
    EXPECT_LT(render.diagnostics.limiterLowEndChangeDb, -2.0);
    EXPECT_GT(render.diagnostics.lowEndShelfDb, 1.0);
    ASSERT_EQ(render.changeDb.size(), kOctaveBandCentresHz.size());
    for (size_t b = 0; b < render.changeDb.size(); ++b)
        EXPECT_NEAR(render.changeDb[b], 0.0, 3.0) << kOctaveBandCentresHz[b] << " Hz octave";
}

// Eight seconds of an orchestral-like passage at 44.1 kHz: a loud, dark tutti (a low chord over a warm
// noise bed) in the first half of every two seconds, a quiet passage with a bright line (strings around
// 1-5 kHz over a soft bed) in the second. The chain's compressors and the final limiter duck the tutti and
// leave the quiet passage, so that at a hot target the highs come up against 1 kHz beyond the limiter's
// own share.
PcmBuffer dynamicOrchestralPassage() {
    const double rate = 44100;
    const size_t frames = static_cast<size_t>(8 * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(5);
    std::uniform_real_distribution<double> white(-1, 1);
    testing::PinkFilter pink[2];
    double lowNoise[2] = {0, 0};
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / rate, phrase = std::fmod(t, 2.0);
        const bool tutti = phrase < 1.0;
        // Half-second fades between the two, so the change is a swell and not a step.
        const double swell = std::clamp(std::min(phrase, 2.0 - phrase) * 4.0, 0.0, 1.0);
        const double w = 2 * std::numbers::pi * t;
        for (uint32_t c = 0; c < 2; ++c) {
            const double bed = pink[c](white(random));
            lowNoise[c] += 0.05 * (bed - lowNoise[c]);  // a one-pole low-pass near 350 Hz
            const double dark = 0.08 * (std::sin(w * 98) + std::sin(w * 147) + 0.7 * std::sin(w * 196) +
                                        0.5 * std::sin(w * 294)) +
                                0.45 * lowNoise[c] + 0.05 * bed;
            const double bright =
                0.016 * (std::sin(w * 2640) + 0.8 * std::sin(w * 3520 + c) + 0.6 * std::sin(w * 4400));
            const double level = tutti ? 1.0 : 0.12 + 0.88 * (1 - swell);
            channels[c][i] = static_cast<float>(level * dark + (tutti ? 1 - swell : 1.0) * bright);
        }
    }
    return *PcmBuffer::fromChannels(rate, channels);
}

// Pushed to -9 LUFS, every octave stays within 3 dB of the source's balance: what the chain and its
// limiter add to the highs of a dynamic, dark passage beyond the versions' range is given back ahead of the
// limiter.
TEST(TonalBalanceAtAHotTarget, DynamicDarkPassageKeepsItsHighs) {
    testing::ScopedAppSupportRoot support;
    const TonalRender render = renderAndCompare(
        Float32AudioClip::fromBuffer(dynamicOrchestralPassage(), "wav"), DynamicsStyle::punchier, -9);
    const RenderDiagnostics& diagnostics = render.diagnostics;
    ASSERT_EQ(render.changeDb.size(), kOctaveBandCentresHz.size());
    std::string bells, changes;
    for (const OctaveBell& bell : diagnostics.balanceBells)
        bells += " " + std::to_string(bell.gainDb) + " dB at " + std::to_string(bell.centreHz) + " Hz;";
    for (double change : render.changeDb) changes += " " + std::to_string(change);
    SCOPED_TRACE("octave changes:" + changes);
    for (size_t b = 0; b < render.changeDb.size(); ++b)
        EXPECT_NEAR(render.changeDb[b], 0.0, 3.0)
            << kOctaveBandCentresHz[b] << " Hz octave (predicted " << diagnostics.predictedOctaveChangeDb[b]
            << ", bells" << bells << ")";
    // The highs were brought back by a cut.
    ASSERT_FALSE(diagnostics.balanceBells.empty());
    EXPECT_GE(diagnostics.balanceBells[0].centreHz, 2000);
    EXPECT_LT(diagnostics.balanceBells[0].gainDb, -0.5);
}

// Six seconds of a mix with nothing in its 1 kHz octave (710-1410 Hz): kick, bass and a 300 Hz pad
// under 2.8 and 4.5 kHz leads and hats (noise through a steep high-pass at 7 kHz, every quarter second), at
// 44.1 kHz.
PcmBuffer withoutReferenceOctave() {
    const double rate = 44100;
    const size_t frames = static_cast<size_t>(6 * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> white(-1, 1);
    const double w = 2 * std::numbers::pi * 7000 / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
    const double c = std::cos(w), a0 = 1 + alpha;
    const double b0 = (1 + c) / 2 / a0, b1 = -(1 + c) / a0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
    for (uint32_t ch = 0; ch < 2; ++ch) {
        double state[4][4] = {};
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate, beat = std::fmod(t, 0.5), tick = std::fmod(t, 0.25);
            double hat = white(random);
            for (auto& s : state) {
                const double y = b0 * hat + b1 * s[0] + b0 * s[1] - a1 * s[2] - a2 * s[3];
                s[1] = s[0], s[0] = hat, s[3] = s[2], s[2] = y;
                hat = y;
            }
            const double x = 0.5 * std::exp(-8 * beat) * std::sin(2 * std::numbers::pi * 55 * beat) +
                             0.12 * std::sin(2 * std::numbers::pi * 110 * t) +
                             0.06 * std::sin(2 * std::numbers::pi * 300 * t + ch) +
                             0.04 * std::sin(2 * std::numbers::pi * 2800 * t) +
                             0.03 * std::sin(2 * std::numbers::pi * 4500 * t + ch) +
                             0.25 * std::exp(-60 * tick) * hat;
            channels[ch][i] = static_cast<float>(x);
        }
    }
    return *PcmBuffer::fromChannels(rate, channels);
}

// Such a source is named deficient at 1 kHz, and every band is read against that octave: pushed to -9
// LUFS, what the chain's harmonics put there makes every band of the master look ducked far. The tone
// check leaves them all as they are, the 16 kHz octave too: no shelf lifting the air by 11 dB, no bell
// at 1 kHz, for a balance the render's own note says is not held.
TEST(DeficientBandDiagnostics, ASourceWithoutItsReferenceOctaveIsLeftAsItIs) {
    testing::ScopedAppSupportRoot support;
    RenderDiagnostics diagnostics;
    RenderHooks hooks;
    hooks.diagnostics = &diagnostics;
    MasteringOptions options;
    options.dynamics = DynamicsStyle::denser;
    options.loudness = -9;
    renderMaster(Float32AudioClip::fromBuffer(withoutReferenceOctave(), "wav"), options,
                 testing::shippedPack(options.dynamics), nullptr, hooks);
    ASSERT_EQ(diagnostics.deficientBands.size(), 1u);
    EXPECT_EQ(diagnostics.deficientBands[0].centreHz, 1000);
    std::string bells;
    for (const OctaveBell& bell : diagnostics.balanceBells)
        bells += " " + std::to_string(bell.gainDb) + " dB at " + std::to_string(bell.centreHz) + " Hz;";
    EXPECT_TRUE(diagnostics.balanceBells.empty()) << bells;
}

// A source without sub-bass is named as such in the render's diagnostics, with one note per band.
TEST(DeficientBandDiagnostics, ASourceWithoutSubBassIsNamed) {
    testing::ScopedAppSupportRoot support;
    const PcmBuffer thin = withoutSubBass(testing::generateSignal(TestSignal::music, 44100, 4.0));
    RenderDiagnostics diagnostics;
    RenderHooks hooks;
    hooks.diagnostics = &diagnostics;
    renderMaster(Float32AudioClip::fromBuffer(thin, "wav"), MasteringOptions{},
                 testing::shippedPack(DynamicsStyle::moreDynamic), nullptr, hooks);
    ASSERT_FALSE(diagnostics.deficientBands.empty());
    EXPECT_EQ(diagnostics.deficientBands[0].centreHz, 31.25);
    EXPECT_LT(diagnostics.deficientBands[0].levelDb, -15.0);
    for (const DeficientBand& band : diagnostics.deficientBands) EXPECT_LT(band.centreHz, 100.0);
    ASSERT_EQ(diagnostics.notes.size(), diagnostics.deficientBands.size());
    EXPECT_NE(diagnostics.notes[0].find("little energy in the 31 Hz octave"), std::string::npos);
}

}  // namespace
}  // namespace zantoro
