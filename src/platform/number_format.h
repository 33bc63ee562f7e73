#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// Locale-free number text. Filter graphs, stored files and JSON never go through printf or iostreams,
// which follow the process locale ("0,5000" under a German locale).

// Like "%.<decimals>f" in the POSIX locale: rounds the exact binary value; non-finite values give
// "nan", "inf" or "-inf".
std::string formatFixed(double value, int decimals);

// Shortest text that reads back to the same double ("0.1", "1e+300").
std::string formatShortest(double value);

std::string formatInteger(int64_t value);

// Whole text must be a number; leading '+' and surrounding ASCII blanks are accepted.
std::optional<double> parseDouble(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

// Guarded double -> integer conversions: no value for NaN, infinities and values out of range.
std::optional<int64_t> toInt64(double value);
// Rounded half away from zero, then guarded.
std::optional<int64_t> roundToInt64(double value);

}  // namespace zantoro
