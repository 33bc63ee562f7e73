#include "model/stored_overview_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "model/persisted_track.h"

namespace zantoro {

namespace {

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The text std::to_chars gives for the shortest form of the decimal digits × 10^exponent (`digits`
// without trailing zeros, the first one not zero; `exponent` that of the first digit): fixed or
// scientific notation, whichever is shorter, fixed on a tie.
void appendShortest(std::string& out, const char* digits, int count, int exponent, bool negative) {
    if (negative) out += '-';
    const int exponentDigits = std::abs(exponent) >= 100 ? 3 : 2;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + exponentDigits;
    const int fixedLength =
        exponent >= 0 ? (count <= exponent + 1 ? exponent + 1 : count + 1) : 1 - exponent + count;
    if (fixedLength <= scientificLength) {
        if (exponent >= 0) {
            if (count <= exponent + 1) {
                out.append(digits, static_cast<size_t>(count));
                out.append(static_cast<size_t>(exponent + 1 - count), '0');
                out += ".0";  // keeps a float a float when read again
            } else {
                out.append(digits, static_cast<size_t>(exponent + 1));
                out += '.';
                out.append(digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
            }
        } else {
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out.append(digits, static_cast<size_t>(count));
        }
        return;
    }
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(count - 1));
    }
    out += exponent < 0 ? "e-" : "e+";
    char buffer[8];
    const int magnitude = std::abs(exponent);
    auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    if (magnitude < 10) out += '0';
    out.append(buffer, written.ptr);
}

// The shortest text of a stored level, always with a decimal point or exponent.
void appendShortest(std::string& out, double stored) {
    char buffer[40];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, stored);
    const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The general path: the rounding itself, then the shortest text of its result.
void appendGeneral(std::string& out, double value) { appendShortest(out, storedOverviewLevel(value)); }

// The general path of a float level.
void appendGeneralFloat(std::string& out, float value) {
    appendShortest(out, storedFloatOverviewLevel(value));
}

// The shared fast path: `isBelow(rounded)` tells whether the nearest four-digit decimal's double falls
// below the level (then the next one up is written); `general` writes the levels the fast path cannot.
template <class Level, class IsBelow, class General>
void appendLevel(std::string& out, Level value, IsBelow isBelow, General general) {
    if (!std::isfinite(value) || value == 0) {
        out += "0.0";
        return;
    }
    const double magnitude = std::fabs(static_cast<double>(value));
    // The nearest four-digit decimal "d.ddde±xx", as storedOverviewLevel() finds it.
    char buffer[40];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 3);
    if (written.ec != std::errc() || written.ptr - buffer < 9 || buffer[1] != '.') return general(out, value);
    int mantissa =
        (buffer[0] - '0') * 1000 + (buffer[2] - '0') * 100 + (buffer[3] - '0') * 10 + (buffer[4] - '0');
    int exponent = 0;
    const char* e = buffer + 5;
    if (*e != 'e') return general(out, value);
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), written.ptr, exponent);
    // Its double, exactly as a correct reader gets it (one correctly rounded operation on exact values),
    // where powers of ten are exact; elsewhere the general path.
    const int power = exponent - 3;
    if (power < -22 || power > 22) return general(out, value);
    const double rounded =
        power < 0 ? mantissa / kExactPowersOfTen[-power] : mantissa * kExactPowersOfTen[power];
    if (isBelow(rounded, magnitude)) {
        ++mantissa;  // away from zero
        if (mantissa == 10000) {
            mantissa = 1000;
            ++exponent;
        }
    }
    char digits[4] = {static_cast<char>('0' + mantissa / 1000), static_cast<char>('0' + mantissa / 100 % 10),
                      static_cast<char>('0' + mantissa / 10 % 10), static_cast<char>('0' + mantissa % 10)};
    int count = 4;
    while (count > 1 && digits[count - 1] == '0') --count;
    appendShortest(out, digits, count, exponent, value < 0);
}

}  // namespace

void appendStoredOverviewLevel(std::string& out, double value) {
    appendLevel(
        out, value, [](double rounded, double magnitude) { return rounded < magnitude; },
        [](std::string& text, double level) { appendGeneral(text, level); });
}

void appendStoredFloatOverviewLevel(std::string& out, float value) {
    appendLevel(
        out, value,
        [](double rounded, double magnitude) {
            return static_cast<float>(rounded) < static_cast<float>(magnitude);
        },
        [](std::string& text, float level) { appendGeneralFloat(text, level); });
}

}  // namespace zantoro
