#pragma once

#include <cstddef>
#include <memory>

namespace zantoro {

// Unnormalised forward complex FFT of a fixed size, in place on split real/imaginary buffers that the
// transform owns (FFTW single precision underneath). X[k] = sum_j x[j] exp(-2 pi i j k / n).
// One instance per thread; creating and destroying instances is safe from any thread.
class SplitComplexFft {
public:
    // Nothing when the size is not positive or the plan cannot be made.
    static std::unique_ptr<SplitComplexFft> create(size_t size);
    ~SplitComplexFft();

    SplitComplexFft(const SplitComplexFft&) = delete;
    SplitComplexFft& operator=(const SplitComplexFft&) = delete;

    size_t size() const { return size_; }
    float* real() { return real_; }
    float* imag() { return imag_; }
    const float* real() const { return real_; }
    const float* imag() const { return imag_; }

    // Transforms real()/imag() in place.
    void forward();

private:
    SplitComplexFft() = default;
    size_t size_ = 0;
    float* real_ = nullptr;
    float* imag_ = nullptr;
    void* plan_ = nullptr;
};

}  // namespace zantoro
