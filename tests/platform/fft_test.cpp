/*
 * Checks a split real/imaginary Fourier transform against a slow reference sum, against a cosine
 * whose spectrum is known by hand, and from four threads at once. Each check creates a transform
 * for a size, fills its real and imaginary buffers, runs it forward and reads the result from the
 * same buffers. Input has to be written before every forward call, because the call overwrites it.
 */
#include "platform/fft.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// Evaluates the DFT sum directly, in double precision, so its own rounding stays far below the
// single-precision error being measured. The cost is n * n terms, about 16.8 million for n = 4096.
// The imaginary input must be at least as long as the real one.
std::vector<std::complex<double>> naiveDft(const std::vector<float>& re, const std::vector<float>& im) {
    size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n drops whole turns, which keeps the angle within one turn and
            // cos and sin accurate. For n = 8, j = 3, k = 5 the product 15 becomes 7.
            double angle =
                -2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            sum +=
                std::complex<double>(re[j], im[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

TEST(SplitComplexFft, MatchesANaiveForwardDftUnnormalised) {
    for (size_t n : {size_t{8}, size_t{64}, size_t{4096}}) {
        auto fft = SplitComplexFft::create(n);
        ASSERT_TRUE(fft) << n;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> re(n), im(n);
        for (size_t j = 0; j < n; ++j) {
            re[j] = dist(rng);
            im[j] = (n == 4096) ? 0.0f : dist(rng);  // the analysis always transforms a real block
        }
        std::copy(re.begin(), re.end(), fft->real());
        std::copy(im.begin(), im.end(), fft->imag());
        fft->forward();
        auto expected = naiveDft(re, im);
        double worst = 0;
        for (size_t k = 0; k < n; ++k) {
            worst =
                std::max(worst, std::abs(std::complex<double>(fft->real()[k], fft->imag()[k]) - expected[k]));
        }
        // Single precision over sqrt(n)-sized sums of unit values.
        EXPECT_LT(worst, 1e-3 * std::sqrt(static_cast<double>(n))) << n;
    }
}

TEST(SplitComplexFft, ASineAtABinPutsAllPowerIntoThatBinAndItsMirror) {
    const size_t n = 4096;
    auto fft = SplitComplexFft::create(n);
    ASSERT_TRUE(fft);
    for (size_t j = 0; j < n; ++j) {
        // The product is already a double when it is divided by n, so no integer division takes
        // place.
        fft->real()[j] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 100.0 * j / n));
        fft->imag()[j] = 0.0f;
    }
    fft->forward();
    // Unnormalised: a unit cosine gives n/2 at bins 100 and n-100.
    EXPECT_NEAR(fft->real()[100], n / 2.0, 0.05);
    EXPECT_NEAR(fft->real()[n - 100], n / 2.0, 0.05);
    // The block holds exactly 100 whole periods, so nothing leaks into the neighbouring bin.
    EXPECT_NEAR(fft->real()[101], 0.0, 0.05);
    EXPECT_NEAR(fft->imag()[100], 0.0, 0.05);
}

TEST(SplitComplexFft, RefusesAnEmptySizeAndWorksOnSeveralThreads) {
    EXPECT_EQ(SplitComplexFft::create(0), nullptr);
    std::vector<std::thread> threads;
    std::vector<float> results(4, 0.0f);
    for (int t = 0; t < 4; ++t) {
        // Each thread owns its transform and writes only its own slot, so the results need no lock
        // and are read after the joins.
        threads.emplace_back([t, &results] {
            for (int round = 0; round < 20; ++round) {
                auto fft = SplitComplexFft::create(4096);
                if (!fft) return;
                std::fill(fft->real(), fft->real() + 4096, 1.0f);
                std::fill(fft->imag(), fft->imag() + 4096, 0.0f);
                fft->forward();
                results[t] = fft->real()[0];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (float r : results) EXPECT_FLOAT_EQ(r, 4096.0f);
}

}  // namespace
}  // namespace zantoro
