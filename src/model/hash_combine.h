#pragma once

#include <cstddef>
#include <functional>

namespace zantoro {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

// 0 and -0 hash alike, as they compare equal.
inline void hashCombineDouble(std::size_t& seed, double value) {
    hashCombine(seed, std::hash<double>{}(value == 0 ? 0.0 : value));
}

}  // namespace zantoro
