/*
 * Measures the integrated loudness of a buffer by the two-gate method of ITU-R BS.1770. Each
 * sample passes a shelf and then a high-pass filter, and the weighted squares of all channels add
 * up to one energy per frame. A ring of the last block's energies keeps a running sum, from which
 * a mean is taken at every hop. The block means then pass an absolute and a relative gate, and the
 * mean of what remains becomes the result. Filter state must carry over from chunk to chunk, or
 * the chunk borders would change the figure.
 */
#include "audio/integrated_loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zantoro {
namespace {

// An energy of 1e-20 is about -200.7 on the loudness scale, far below the -120 this code reports
// at least.
constexpr double kEnergyFloor = 1e-20;

double roundHalfAway(double value) {
    return std::round(value);
}

// The energy must be above zero. 1.0 gives -0.691 and 0.01 gives -20.691.
double blockLoudness(double energy) {
    return 10.0 * std::log10(energy) - 0.691;
}

bool isMeasurable(double energy) {
    // The floor is tested first so that the logarithm never sees zero, or a tiny negative value
    // that rounding left in the running sum.
    return energy > kEnergyFloor && blockLoudness(energy) >= -120.0;
}

// Blocks are averaged as energies, not as decibels: 1.0 and 0.01 average to 0.505, about -3.66,
// whereas the mean of their two loudness values would be -10.69.
double meanEnergy(const std::vector<double>& energies) {
    if (energies.empty()) return 0.0;
    double sum = 0.0;
    for (double energy : energies) sum += energy;
    return sum / static_cast<double>(energies.size());
}

// One NaN or infinity would otherwise poison the filter state for the rest of the buffer.
double finiteOrZero(float sample) {
    return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
}

// Channel weights go by position: 1.41 for the fourth and fifth channel.
double channelWeight(uint32_t channel) {
    return (channel == 3 || channel == 4) ? 1.41 : 1.0;
}

struct BiquadState {
    double z1 = 0, z2 = 0;
    double process(const BiquadCoefficients& k, double x) {
        const double y = k.b0 * x + z1;
        // Uses the z2 of the previous sample, so it must come before z2 is replaced.
        z1 = k.b1 * x - k.a1 * y + z2;
        z2 = k.b2 * x - k.a2 * y;
        return y;
    }
};

}  // namespace

KWeightingCoefficients kWeightingCoefficients(double sampleRate) {
    const double rate = rateForDivision(sampleRate);
    KWeightingCoefficients k;
    {
        // Kept below half the sample rate, where the filter would break down. The cap matters only
        // at low rates: at 1000 Hz it gives 450, at 48000 Hz the constant stands.
        const double f0 = std::min(1681.974450955533, 0.45 * rate);
        const double w0 = 2.0 * std::numbers::pi * f0 / rate;
        const double a = 1.2589140960090346;
        const double alpha = std::sin(w0) / 1.4143504739108392;
        // Twice the square root of a, worked out beforehand: 2 * 1.12202 = 2.24404.
        const double twoSqrtA = 2.244026823377149;
        const double cosw = std::cos(w0);
        const double a0 = (a + 1) - (a - 1) * cosw + twoSqrtA * alpha;
        k.shelf.b0 = a * ((a + 1) + (a - 1) * cosw + twoSqrtA * alpha) / a0;
        k.shelf.b1 = -2 * a * ((a - 1) + (a + 1) * cosw) / a0;
        k.shelf.b2 = a * ((a + 1) + (a - 1) * cosw - twoSqrtA * alpha) / a0;
        k.shelf.a1 = 2 * ((a - 1) - (a + 1) * cosw) / a0;
        k.shelf.a2 = ((a + 1) - (a - 1) * cosw - twoSqrtA * alpha) / a0;
    }
    {
        const double f0 = std::min(38.13547087602444, 0.45 * rate);
        const double w0 = 2.0 * std::numbers::pi * f0 / rate;
        const double alpha = std::sin(w0) / 1.0006540746477546;
        const double cosw = std::cos(w0);
        const double a0 = 1 + alpha;
        // b0 + b1 + b2 is zero, so a constant offset in the samples adds nothing once the filter
        // has settled.
        k.highPass.b0 = (1 + cosw) / 2 / a0;
        k.highPass.b1 = -(1 + cosw) / a0;
        k.highPass.b2 = k.highPass.b0;
        k.highPass.a1 = -2 * cosw / a0;
        k.highPass.a2 = (1 - alpha) / a0;
    }
    return k;
}

LoudnessBlockLayout loudnessBlockLayout(double sampleRate, uint64_t frameCount) {
    const double rate = rateForDivision(sampleRate);
    // Both products are at most 0.4 * 1e300 by rateForDivision; clamp before converting.
    const double block = std::min(roundHalfAway(0.4 * rate), 9.0e18);
    const double hop = std::min(roundHalfAway(0.1 * rate), 9.0e18);
    LoudnessBlockLayout layout;
    // At 48000 Hz a block is 19200 frames and the hop 4800, so neighbours overlap by three
    // quarters. A buffer shorter than 0.4 s gets one block of its own length.
    layout.blockLength = std::min<uint64_t>(std::max<uint64_t>(static_cast<uint64_t>(block), 1), frameCount);
    // Zero frames would give a block of zero, and the caller divides by this length and subtracts
    // 1 from it.
    layout.blockLength = std::max<uint64_t>(layout.blockLength, 1);
    layout.hop = std::max<uint64_t>(static_cast<uint64_t>(hop), 1);
    return layout;
}

double integratedLoudness(const PcmBuffer& buffer) {
    const uint32_t channels = buffer.channelCount();
    const uint64_t frames = buffer.frameLength();
    if (!buffer.hasFloatChannelData() || frames == 0 || channels == 0) return -120.0;

    const LoudnessBlockLayout layout = loudnessBlockLayout(buffer.sampleRate(), frames);
    const uint64_t n = layout.blockLength;
    const uint64_t h = layout.hop;
    const KWeightingCoefficients k = kWeightingCoefficients(buffer.sampleRate());

    std::vector<const float*> channelPointers(channels);
    for (uint32_t c = 0; c < channels; ++c) channelPointers[c] = buffer.channelData(c);
    const std::size_t stride = buffer.stride();

    std::vector<double> ring(static_cast<std::size_t>(n), 0.0);
    std::vector<double> blocks;
    // One second at 48000 Hz gives (48000 - 19200) / 4800 + 1 = 7 blocks.
    blocks.reserve(static_cast<std::size_t>(frames >= n ? (frames - n) / h + 1 : 1));
    double runningSum = 0.0;
    std::size_t ringIndex = 0;
    uint64_t nextBlockEnd = n - 1;  // blocks end at frames N - 1 + k * H

    // Frame energies are computed a chunk at a time, channel after channel, with each channel's filter
    // state held in locals; the per-frame sum still adds the channels in order, so the result is the same
    // as a frame-by-frame loop.
    constexpr std::size_t kChunk = 4096;
    std::vector<double> energies(kChunk);
    std::vector<BiquadState> shelfStates(channels), highPassStates(channels);
    for (uint64_t chunkStart = 0; chunkStart < frames; chunkStart += kChunk) {
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(kChunk, frames - chunkStart));
        // The vector is reused, and the channels add to it, so the last chunk's energies must go
        // first.
        std::fill(energies.begin(), energies.begin() + static_cast<std::ptrdiff_t>(count), 0.0);
        uint32_t c = 0;
        // Two channels at a time: their two filter chains are independent, so the processor overlaps them.
        for (; c + 1 < channels; c += 2) {
            const float* left = channelPointers[c] + static_cast<std::size_t>(chunkStart) * stride;
            const float* right = channelPointers[c + 1] + static_cast<std::size_t>(chunkStart) * stride;
            const double leftWeight = channelWeight(c);
            const double rightWeight = channelWeight(c + 1);
            BiquadState leftShelf = shelfStates[c], leftHighPass = highPassStates[c];
            BiquadState rightShelf = shelfStates[c + 1], rightHighPass = highPassStates[c + 1];
            for (std::size_t i = 0; i < count; ++i) {
                const double yl = leftHighPass.process(
                    k.highPass, leftShelf.process(k.shelf, finiteOrZero(left[i * stride])));
                const double yr = rightHighPass.process(
                    k.highPass, rightShelf.process(k.shelf, finiteOrZero(right[i * stride])));
                energies[i] = (energies[i] + leftWeight * yl * yl) + rightWeight * yr * yr;
            }
            // Without this write-back the next chunk would start from old filter state.
            shelfStates[c] = leftShelf;
            highPassStates[c] = leftHighPass;
            shelfStates[c + 1] = rightShelf;
            highPassStates[c + 1] = rightHighPass;
        }
        // Takes the channel left over from the pairs: the only one of a mono buffer, or the fifth
        // of five.
        for (; c < channels; ++c) {
            const float* samples = channelPointers[c] + static_cast<std::size_t>(chunkStart) * stride;
            const double weight = channelWeight(c);
            BiquadState shelf = shelfStates[c];
            BiquadState highPass = highPassStates[c];
            for (std::size_t i = 0; i < count; ++i) {
                const double y =
                    highPass.process(k.highPass, shelf.process(k.shelf, finiteOrZero(samples[i * stride])));
                energies[i] += weight * y * y;
            }
            shelfStates[c] = shelf;
            highPassStates[c] = highPass;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double energy = energies[i];
            const uint64_t frame = chunkStart + i;
            // The slot still holds the energy from n frames ago, or zero during the first block,
            // so the sum covers exactly the last n frames.
            runningSum = runningSum + energy - ring[ringIndex];
            ring[ringIndex] = energy;
            ringIndex = ringIndex + 1 == n ? 0 : ringIndex + 1;
            // Frames after the last full block count in none: with 50000 frames at 48000 Hz the
            // last block ends at frame 47999, and the final 2000 are left out.
            if (frame == nextBlockEnd) {
                blocks.push_back(runningSum / static_cast<double>(n));
                nextBlockEnd += h;
            }
        }
    }

    std::vector<double> absoluteGated;
    for (double energy : blocks) {
        if (isMeasurable(energy) && blockLoudness(energy) > -70.0) absoluteGated.push_back(energy);
    }
    // If every block is at or below -70, all are kept, so a very quiet recording still gets a
    // figure.
    if (absoluteGated.empty()) absoluteGated = blocks;

    const double mean = meanEnergy(absoluteGated);
    double threshold = -70.0;
    // The second gate lies 10 below the mean but never under -70: a mean of -20 gives -30, a mean
    // of -65 gives -70.
    if (isMeasurable(mean)) threshold = std::max(blockLoudness(mean) - 10.0, -70.0);

    std::vector<double> relativeGated;
    for (double energy : absoluteGated) {
        if (isMeasurable(energy) && blockLoudness(energy) > threshold) relativeGated.push_back(energy);
    }
    // This is where the very quiet recording ends up: its threshold is -70, no block passes, and
    // the whole set is averaged.
    if (relativeGated.empty()) relativeGated = std::move(absoluteGated);

    const double finalMean = meanEnergy(relativeGated);
    // Digital silence fails this test and gets the same -120 as an empty buffer.
    if (finalMean > kEnergyFloor) return std::max(blockLoudness(finalMean), -120.0);
    return -120.0;
}

}  // namespace zantoro
