#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/graph/engine_tables.h"
#include "platform/fft.h"

namespace zantoro {

// Scratch space of one analysis or inspection call: a 4096-point FFT of (windowed block, zeros) and the
// power of bins 0...2048. Never shared between threads.
class AnalysisFftWorkspace {
public:
    static constexpr int fftSize = kAnalysisFftSize;
    static constexpr int binCount = fftSize / 2 + 1;

    // Nothing when the FFT cannot be set up.
    static std::unique_ptr<AnalysisFftWorkspace> create();

    const std::array<float, fftSize>& window() const { return analysisHannWindow(); }
    std::span<float> real() { return real_; }
    std::span<float> side() { return side_; }
    std::span<const float> power() const { return power_; }

    // FFT of real() with a zero imaginary part; adds power[k] to accumulator[k] for the bins both have.
    void accumulatePowerSpectrum(std::vector<double>& accumulator);
    // FFT of the given 4096 values (real() or side()) with a zero imaginary part; the summed power of the
    // listed bins (indices above 2048 are skipped).
    double powerSum(std::span<const float> input, std::span<const int> bins);

private:
    AnalysisFftWorkspace() = default;
    void transform(std::span<const float> input);

    std::unique_ptr<SplitComplexFft> fft_;
    std::vector<float> real_ = std::vector<float>(fftSize, 0.0f);
    std::vector<float> side_ = std::vector<float>(fftSize, 0.0f);
    std::vector<float> power_ = std::vector<float>(binCount, 0.0f);
};

}  // namespace zantoro
