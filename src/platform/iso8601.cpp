/*
 * Converts between system clock times and fixed-width UTC text. Formatting splits a time into a
 * calendar date and a time of day, then writes zero-padded fields. Parsing runs the other way and
 * checks in stages: length, separators, digits, field ranges, calendar, and last the range of the
 * clock.
 */
#include "platform/iso8601.h"

#include <array>
#include <cstdint>

namespace zantoro {

namespace {

void appendDigits(std::string& out, int64_t value, int width) {
    std::array<char, 24> buffer{};
    bool negative = value < 0;
    // Adding one before negating keeps the most negative int64_t from overflowing.
    uint64_t magnitude = negative ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative) out.push_back('-');
    // The sign is not counted in the width: -5 at width 4 becomes -0005.
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buffer[--n]);
}

// Does not check bounds; the caller must have made sure that offset + count lies within the text.
std::optional<int> readDigits(std::string_view text, size_t offset, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[offset + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string formatIso8601(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, not truncation, matters before 1970: half a second before the epoch gives
    // 1969-12-31T23:59:59Z, and the time of day below is never negative.
    auto seconds = floor<std::chrono::seconds>(time);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day date{days};
    hh_mm_ss<std::chrono::seconds> clock{seconds - days};
    std::string out;
    out.reserve(20);
    appendDigits(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    appendDigits(out, clock.hours().count(), 2);
    out.push_back(':');
    appendDigits(out, clock.minutes().count(), 2);
    out.push_back(':');
    appendDigits(out, clock.seconds().count(), 2);
    out.push_back('Z');
    return out;
}

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
    using namespace std::chrono;
    // Every fixed index used below relies on this length.
    if (text.size() != 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':' || (text[19] != 'Z' && text[19] != 'z'))
        return std::nullopt;
    auto y = readDigits(text, 0, 4);
    auto mo = readDigits(text, 5, 2);
    auto d = readDigits(text, 8, 2);
    auto h = readDigits(text, 11, 2);
    auto mi = readDigits(text, 14, 2);
    auto s = readDigits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Rejects days the month does not have, such as 31 April or 29 February outside a leap year.
    if (!date.ok()) return std::nullopt;
    auto whole = sys_days{date} + hours{*h} + minutes{*mi} + std::chrono::seconds{*s};
    // The clock counts nanoseconds in 64 bits (about 1678 to 2262); dates beyond that do not fit.
    constexpr auto earliest =
        floor<std::chrono::seconds>(system_clock::time_point::min()) + std::chrono::seconds{1};
    constexpr auto latest = floor<std::chrono::seconds>(system_clock::time_point::max());
    // Compared in whole seconds, because converting a year such as 9999 to nanoseconds first would
    // overflow.
    if (whole < earliest || whole > latest) return std::nullopt;
    return time_point_cast<system_clock::duration>(whole);
}

}  // namespace zantoro
