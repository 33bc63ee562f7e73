/*
 * Pins down the UTC text form with whole seconds and a closing Z, in both directions. Formatting
 * drops fractions of a second, and parsing returns an empty result for text outside that one form.
 */
#include "platform/iso8601.h"

#include <gtest/gtest.h>

namespace zantoro {
namespace {

using namespace std::chrono;

TEST(Iso8601, FormatsUtcWholeSeconds) {
    struct Case {
        system_clock::time_point time;
        const char* expected;
    };
    // Fractions round down, not towards zero: half a second before the epoch prints as 23:59:59 of
    // the previous day, where truncation would give 00:00:00 of 1970-01-01.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
        {sys_days{2025y / December / 31} + 12h + 5min + 9s + 999ms, "2025-12-31T12:05:09Z"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
        {sys_days{2200y / January / 1}, "2200-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatIso8601(c.time), c.expected);
}

// The parser also takes a lower-case t and z, which the formatter does not write.
TEST(Iso8601, ParsesWhatItWrites) {
    auto time = sys_days{2026y / March / 7} + 8h + 30min + 1s;
    EXPECT_EQ(parseIso8601(formatIso8601(time)), time);
    EXPECT_EQ(parseIso8601("2026-03-07t08:30:01z"), time);
    EXPECT_EQ(parseIso8601("1970-01-01T00:00:00Z"), system_clock::time_point{});
}

// The last two dates are well formed but do not fit a clock that counts 64-bit nanoseconds from
// 1970, which spans roughly the years 1677 to 2262.
TEST(Iso8601, RejectsOtherForms) {
    const char* cases[] = {
        "",
        "2026-03-07T08:30:01",        // no zone
        "2026-03-07T08:30:01+00:00",  // offset
        "2026-03-07T08:30:01.5Z",     // fraction
        "2026-02-30T08:30:01Z",       // no such day
        "2025-02-29T00:00:00Z",       // not a leap year
        "2026-13-01T00:00:00Z",       // month
        "2026-00-01T00:00:00Z",
        "2026-03-07T24:00:00Z",  // hour
        "2026-03-07T08:60:00Z",
        "2026-03-07T08:30:60Z",
        "2026-03-07 08:30:01Z",
        "+026-03-07T08:30:01Z",
        "2026-3-07T08:30:01Z",
        "9999-01-01T00:00:00Z",  // beyond the clock's range
        "1000-01-01T00:00:00Z",
    };
    for (const char* text : cases) EXPECT_FALSE(parseIso8601(text)) << text;
}

}  // namespace
}  // namespace zantoro
