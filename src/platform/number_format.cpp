/*
 * Turns numbers into text through std::to_chars on a stack buffer, and text into numbers through
 * std::from_chars, so failure shows up as an error code rather than an exception. The parsers trim
 * blanks first and succeed only if the conversion consumes what is left. Rounding to an integer
 * goes through the same range check as plain conversion.
 */
#include "platform/number_format.h"

#include <array>
#include <charconv>
#include <cmath>

namespace zantoro {

namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string formatFixed(double value, int decimals) {
    // Handled before to_chars so that the spelling is fixed here and a NaN's sign is never shown.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (decimals < 0) decimals = 0;
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 201 decimals.
    std::array<char, 512> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                decimals);
    if (result.ec != std::errc()) return "nan";
    return std::string(buffer.data(), result.ptr);
}

std::string formatShortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The longest shortest form has 24 characters, as in "-2.2250738585072014e-308", so the error
    // code needs no check.
    std::array<char, 64> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string formatInteger(int64_t value) {
    std::array<char, 32> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    text = trimBlanks(text);
    // from_chars does not accept a leading plus itself.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12px" stops at the 'p' and "1e999" is out of range; both give no value. "inf" and "nan" do
    // parse, so the result may be non-finite.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> parseInt64(std::string_view text) {
    text = trimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> toInt64(double value) {
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return std::nullopt;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(value);
}

std::optional<int64_t> roundToInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return toInt64(std::round(value));
}

}  // namespace zantoro
