#pragma once

#include <cstddef>

namespace zantoro {

// Plain loops standing in for the platform's vector routines. Single precision throughout, as the
// waveform figures are defined.

// Largest absolute sample; 0 for n = 0. NaN samples are skipped.
float maxMagnitude(const float* samples, std::size_t stride, std::size_t n);
// Sum of squares in single precision (eight partial sums so that the loop vectorises).
float sumOfSquares(const float* samples, std::size_t stride, std::size_t n);

}  // namespace zantoro
