/*
 * Computes power spectra by copying a block into the FFT's own arrays, transforming in place and
 * storing the squared magnitudes. Each transform overwrites the stored power, so it reflects the
 * last call; the input block is left unchanged.
 */
#include "engine/analysis/analysis_fft_workspace.h"

#include <algorithm>

namespace zantoro {

std::unique_ptr<AnalysisFftWorkspace> AnalysisFftWorkspace::create() {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<AnalysisFftWorkspace> workspace(new AnalysisFftWorkspace());
    workspace->fft_ = SplitComplexFft::create(fftSize);
    if (!workspace->fft_) return nullptr;
    return workspace;
}

void AnalysisFftWorkspace::transform(std::span<const float> input) {
    float* re = fft_->real();
    float* im = fft_->imag();
    size_t n = std::min<size_t>(input.size(), fftSize);
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n), re);
    std::fill(re + n, re + fftSize, 0.0f);
    // The previous forward pass left its result here, so it must be cleared each time.
    std::fill(im, im + fftSize, 0.0f);
    fft_->forward();
    for (int k = 0; k < binCount; ++k) power_[k] = re[k] * re[k] + im[k] * im[k];
}

void AnalysisFftWorkspace::accumulatePowerSpectrum(std::vector<double>& accumulator) {
    transform(real_);
    size_t count = std::min<size_t>(accumulator.size(), binCount);
    for (size_t k = 0; k < count; ++k) accumulator[k] += power_[k];
}

double AnalysisFftWorkspace::powerSum(std::span<const float> input, std::span<const int> bins) {
    transform(input);
    double sum = 0;
    // A bin listed twice is added twice.
    for (int bin : bins)
        if (bin >= 0 && bin < binCount) sum += power_[bin];
    return sum;
}

}  // namespace zantoro
