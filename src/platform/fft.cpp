#include "platform/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace zantoro {

namespace {
// FFTW's planner is not thread safe; executing a finished plan is.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

std::unique_ptr<SplitComplexFft> SplitComplexFft::create(size_t size) {
    if (size == 0 || size > static_cast<size_t>(INT_MAX)) return nullptr;
    std::unique_ptr<SplitComplexFft> fft(new SplitComplexFft());
    fft->size_ = size;
    fft->real_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    fft->imag_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    if (!fft->real_ || !fft->imag_) return nullptr;
    std::fill(fft->real_, fft->real_ + size, 0.0f);
    std::fill(fft->imag_, fft->imag_ + size, 0.0f);

    fftwf_iodim dim;
    dim.n = static_cast<int>(size);
    dim.is = 1;
    dim.os = 1;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        // FFTW_ESTIMATE: no measuring, so the plan (and the result bits) do not depend on timing.
        // Split arrays: a forward transform is the guru split DFT with (re, im) as given.
        fft->plan_ = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, fft->real_, fft->imag_, fft->real_,
                                               fft->imag_, FFTW_ESTIMATE);
    }
    if (!fft->plan_) return nullptr;
    return fft;
}

SplitComplexFft::~SplitComplexFft() {
    if (plan_) {
        std::lock_guard<std::mutex> lock(plannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    if (real_) fftwf_free(real_);
    if (imag_) fftwf_free(imag_);
}

void SplitComplexFft::forward() {
    fftwf_execute_split_dft(static_cast<fftwf_plan>(plan_), real_, imag_, real_, imag_);
}

}  // namespace zantoro
