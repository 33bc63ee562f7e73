/*
 * Checks number formatting and parsing that must not depend on the process locale, and conversions
 * from double to 64-bit integers that give an empty result when the value does not fit.
 */
#include "platform/number_format.h"

#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

TEST(NumberFormat, FixedMatchesPosixPrintfRounding) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Exact ties go to the even digit, so 0.25 gives 0.2 and 2.5 gives 2. The double nearest
    // 12.345 lies slightly above it and therefore gives 12.35.
    const Case cases[] = {
        {0.5, 4, "0.5000"},   {12.345, 2, "12.35"}, {0.25, 1, "0.2"},    {-0.0001, 2, "-0.00"},
        {1000.0, 1, "1000.0"}, {-3.14159, 6, "-3.141590"}, {2.5, 0, "2"}, {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.expected) << c.value;
    EXPECT_EQ(formatFixed(std::nan(""), 2), "nan");
    EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text is copied because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so a system without the German locale runs the checks
    // with C number rules.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(formatFixed(0.5, 4), "0.5000");
    EXPECT_EQ(parseDouble("0.25"), 0.25);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberFormat, ParsesWholeTextsOnly) {
    EXPECT_EQ(parseDouble(" -1.5 "), -1.5);
    EXPECT_EQ(parseDouble("+2"), 2.0);
    EXPECT_FALSE(parseDouble("1.5x"));
    EXPECT_FALSE(parseDouble(""));
    EXPECT_EQ(parseInt64("42"), 42);
    EXPECT_FALSE(parseInt64("3.5"));
    EXPECT_FALSE(parseInt64("99999999999999999999"));
}

// toInt64 cuts the fraction off, while roundToInt64 moves halves away from zero.
TEST(NumberFormat, GuardsIntegerConversions) {
    EXPECT_FALSE(toInt64(std::nan("")));
    EXPECT_FALSE(toInt64(1e300));
    EXPECT_FALSE(roundToInt64(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(roundToInt64(2.5), 3);
    EXPECT_EQ(roundToInt64(-2.5), -3);
    EXPECT_EQ(toInt64(-7.9), -7);
}

}  // namespace
}  // namespace zantoro
