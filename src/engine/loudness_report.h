#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace zantoro {

// The summary loudnorm prints with print_format=json. Only a block holding all five keys counts.
using LoudnormReport = nlohmann::json;

// Finds the last complete five-key report in a run's combined output (error output, line feed, standard
// output): the nearest of the 64 brace blocks opening before the last quoted "input_i" that parses as an
// object with all five keys and nests at most 64 levels. Throws engine error 207 when the text never names
// "input_i" in quotes, 208 when no such block is a complete report.
LoudnormReport parseLoudnormJSON(std::string_view text);

// A report value as a number: JSON numbers as they are, texts holding a whole decimal or special number
// ("-inf", "inf", "nan") as that number; anything else, and a missing value, as 0.
double loudnormDouble(const nlohmann::json* value);
// The value of `key` in the report (0 when missing).
double loudnormDouble(const LoudnormReport& report, std::string_view key);

// The two figures the engine acts on, read from a report.
struct LoudnessMeasurement {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};
LoudnessMeasurement loudnessMeasurement(const LoudnormReport& report);

}  // namespace zantoro
