// The engine benchmarks' generated music: pink-ish noise, a kick every half second, a hat between the
// kicks and a steady tone, each channel from its own seed.
#pragma once

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace zantoro::bench {

struct GeneratedMusicVoicing {
    unsigned seed = 11;  // channel c draws from seed + c
    double pinkGain = 0.25;
    double hatGain = 0.25;
    double toneHz = 220;
};

// Per channel, the samples at `rate`; `shape` (when given) maps each summed sample before it is stored,
// for example into a hard clip.
inline std::vector<std::vector<float>> generatedMusicChannels(
    double rate, double seconds, const GeneratedMusicVoicing& voicing = {},
    const std::function<double(double)>& shape = {}) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> data(2, std::vector<float>(frames));
    for (unsigned c = 0; c < 2; ++c) {
        std::mt19937 random(voicing.seed + c);
        std::uniform_real_distribution<double> white(-1, 1);
        double b0 = 0, b1 = 0, b2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate;
            const double w = white(random);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            const double pink = (b0 + b1 + b2 + w * 0.1848) * 0.05;
            const double beat = std::fmod(t, 0.5);
            const double kick =
                std::sin(2 * M_PI * (50 + 60 * std::exp(-beat * 30)) * beat) * std::exp(-beat * 9);
            const double hat = white(random) * std::exp(-std::fmod(t + 0.25, 0.5) * 60) * voicing.hatGain;
            const double sample =
                voicing.pinkGain * pink + 0.5 * kick + hat + 0.1 * std::sin(2 * M_PI * voicing.toneHz * t);
            data[c][i] = static_cast<float>(shape ? shape(sample) : sample);
        }
    }
    return data;
}

// The generated music made lopsided (fuller positive half-waves), with an offset of -35.5 dBFS and a 4 Hz
// swell carrying 2 % of its energy: what heavy limiting turns into an offset of the master's own.
inline std::vector<std::vector<float>> generatedMusicWithOffsetChannels(double rate, double seconds) {
    std::vector<std::vector<float>> data = generatedMusicChannels(rate, seconds);
    const double offset = std::pow(10.0, -35.5 / 20);
    for (auto& channel : data) {
        double energy = 0;
        for (float& x : channel) {
            x = static_cast<float>(x + 0.35 * x * x);
            energy += static_cast<double>(x) * x;
        }
        const double swell = std::sqrt(2 * 0.02 / 0.98 * energy / static_cast<double>(channel.size()));
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] += static_cast<float>(offset + swell * std::sin(2 * M_PI * 4 * (i / rate)));
    }
    return data;
}

}  // namespace zantoro::bench
