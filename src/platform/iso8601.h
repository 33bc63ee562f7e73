#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// "yyyy-MM-ddTHH:mm:ssZ" in UTC, whole seconds (fractions are dropped toward the earlier second).
std::string formatIso8601(std::chrono::system_clock::time_point time);

// Reads exactly "yyyy-MM-ddTHH:mm:ssZ" (also a lower-case 't'/'z'); fields are range-checked, no offsets,
// no fractions. Anything else, and dates the system clock cannot hold, gives no value.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

}  // namespace zantoro
