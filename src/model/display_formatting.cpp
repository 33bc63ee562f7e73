/*
 * Turns durations, timestamps and decimal values into text. The time functions turn away unusable
 * input first, cap the rest, then split a whole count of seconds or milliseconds by integer
 * division. The number functions leave rounding to formatFixed and only edit its text.
 */
#include "model/display_formatting.h"

#include <cmath>

#include "platform/number_format.h"

namespace zantoro {

namespace {
// Huge durations still give a text (what it shows is not meaningful, but nothing overflows).
constexpr double kLongestSeconds = 1e12;

std::string twoDigits(int64_t value) {
    return (value < 10 ? "0" : "") + formatInteger(value);
}

std::string threeDigits(int64_t value) {
    return (value < 100 ? (value < 10 ? "00" : "0") : "") + formatInteger(value);
}
}  // namespace

std::string formatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
    // The cap has to come before the cast, because converting a double beyond the int64_t range is
    // undefined.
    const int64_t s = static_cast<int64_t>(std::floor(std::min(seconds, kLongestSeconds)));
    return formatInteger(s / 60) + ":" + twoDigits(s % 60);
}

std::string formatTimestamp(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return "0:00.000";
    // Rounding comes before the split so that a carry reaches the minutes: 59.9996 becomes 60000
    // ms and shows "1:00.000".
    const int64_t ms = roundToInt64(std::min(seconds, kLongestSeconds) * 1000).value_or(0);
    const int64_t secondsPart = ms / 1000 - 60 * (ms / 60000);
    if (ms < 3600000)
        return formatInteger(ms / 60000) + ":" + twoDigits(secondsPart) + "." + threeDigits(ms % 1000);
    return formatInteger(ms / 3600000) + ":" + twoDigits((ms / 60000) % 60) + ":" + twoDigits(secondsPart) +
           "." + threeDigits(ms % 1000);
}

std::string formatSignedNumber(double value, int decimals) {
    std::string text = formatFixed(value, decimals);
    // Remove the leftmost match of "\.?0+$": the trailing run of zeros, with a point directly before it.
    size_t runStart = text.size();
    while (runStart > 0 && text[runStart - 1] == '0') --runStart;
    if (runStart < text.size()) {
        // The point goes only when the zeros reach back to it: "1.50" becomes "1.5", "2.00"
        // becomes "2".
        if (runStart > 0 && text[runStart - 1] == '.') --runStart;
        text.erase(runStart);
    }
    // With two decimals -0.004 is formatted as "-0.00" and arrives here as "-0".
    if (text == "-0") text = "0";
    if (value > 0) text.insert(0, "+");
    return text;
}

std::string formatNumber(double value, int decimals) {
    return formatFixed(value, decimals);
}

}  // namespace zantoro
