#include "engine/loudness_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/error.h"

namespace zantoro {
namespace {

constexpr const char* kReport = R"({
	"input_i" : "-23.54",
	"input_tp" : "-7.12",
	"input_lra" : "5.40",
	"input_thresh" : "-34.01",
	"output_i" : "-11.23",
	"output_tp" : "-1.00",
	"output_lra" : "4.10",
	"output_thresh" : "-21.66",
	"normalization_type" : "dynamic",
	"target_offset" : "0.23"
})";

int64_t errorCode(std::string_view text) {
    try {
        parseLoudnormJSON(text);
    } catch (const Error& e) {
        EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
        EXPECT_EQ(e.description, "Unable to parse FFmpeg JSON payload.");
        return e.code;
    }
    return 0;
}

TEST(LoudnessReport, FindsReportAmongToolOutput) {
    const std::string text =
        std::string("[Parsed_loudnorm_0 @ 0x55] \n") + kReport + "\nsize=N/A time=00:00:02\n";
    const LoudnormReport report = parseLoudnormJSON(text);
    EXPECT_DOUBLE_EQ(loudnormDouble(report, "input_i"), -23.54);
    EXPECT_DOUBLE_EQ(loudnormDouble(report, "input_tp"), -7.12);
    EXPECT_DOUBLE_EQ(loudnormDouble(report, "target_offset"), 0.23);
    const LoudnessMeasurement measured = loudnessMeasurement(report);
    EXPECT_DOUBLE_EQ(measured.integratedLufs, -23.54);
    EXPECT_DOUBLE_EQ(measured.truePeakDbtp, -7.12);
}

TEST(LoudnessReport, WalksBackPastIncompleteBlocksAndKeepsTheLastReport) {
    // An earlier block without target_offset, then a real report, then a later block that names input_i
    // but is incomplete: the reader walks back from the last quoted key.
    const std::string text = std::string(R"({"input_i":"-1","input_tp":"-2"})") + "\nnoise {braces} " +
                             R"({"input_i":"-30.5","input_lra":"1","input_tp":"-3.5","input_thresh":"-40",)" +
                             R"("target_offset":"inf","extra":{"x":"}"}})";
    const LoudnormReport report = parseLoudnormJSON(text);
    EXPECT_DOUBLE_EQ(loudnormDouble(report, "input_i"), -30.5);
    EXPECT_TRUE(std::isinf(loudnormDouble(report, "target_offset")));
}

TEST(LoudnessReport, ErrorsSeparateMissingKeyFromIncompleteReport) {
    EXPECT_EQ(errorCode("input_i : -23 without quotes {}"), 207);
    EXPECT_EQ(errorCode(""), 207);
    EXPECT_EQ(errorCode(R"({"input_i":"-23","input_tp":"-1"})"), 208);
    EXPECT_EQ(errorCode(R"(no brace "input_i" : "-23")"), 208);
    EXPECT_EQ(errorCode(R"({"input_i":"-23","input_lra":"1","input_tp":"-1","input_thresh":"-3")"), 208);
    EXPECT_EQ(errorCode(R"(["input_i","input_lra","input_tp","input_thresh","target_offset"])"), 208);
}

TEST(LoudnessReport, HostileOutputIsBoundedNeitherDeepNorQuadratic) {
    // Nested tens of thousands of levels: copying such a document recursed once per level and overflowed
    // the stack. A report nests one level; deeper candidates are not reports.
    const std::string deepValue = std::string(R"({"input_i":"-1","input_lra":"1","input_tp":"-2",)") +
                                  R"("input_thresh":"-3","target_offset":)" + std::string(60000, '[') +
                                  std::string(60000, ']') + "}";
    EXPECT_EQ(errorCode(deepValue), 208);
    const std::string deepAround = std::string(60000, '{') + R"("input_i")" + std::string(60000, '}');
    EXPECT_EQ(errorCode(deepAround), 208);
    // Many unclosed braces before the key: each used to be scanned to the end of the text.
    EXPECT_EQ(errorCode(std::string(200000, '{') + R"("input_i")"), 208);
    // Behind such noise a real report is still found.
    const LoudnormReport report = parseLoudnormJSON(std::string(200000, '{') + "\n" + kReport);
    EXPECT_DOUBLE_EQ(loudnormDouble(report, "input_i"), -23.54);
    // A report with a nested value within the bound is still a report.
    const LoudnormReport nested = parseLoudnormJSON(
        std::string(R"({"input_i":"-1","input_lra":"1","input_tp":"-2","input_thresh":"-3",)") +
        R"("target_offset":"0","extra":)" + std::string(40, '[') + std::string(40, ']') + "}");
    EXPECT_DOUBLE_EQ(loudnormDouble(nested, "input_tp"), -2);
}

TEST(LoudnessReport, ValuesReadStrictly) {
    struct Case {
        nlohmann::json value;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"-23.5", -23.5}, {"-inf", -inf}, {"inf", inf}, {" -23.5", 0}, {"-23.5 ", 0}, {"abc", 0},
        {"", 0},          {-4.25, -4.25}, {7, 7},       {true, 0},     {nullptr, 0},  {"+1.5", 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loudnormDouble(&c.value), c.expected) << c.value.dump();
    }
    EXPECT_EQ(loudnormDouble(nullptr), 0);
    const nlohmann::json nan = "nan";
    EXPECT_TRUE(std::isnan(loudnormDouble(&nan)));
    EXPECT_EQ(loudnormDouble(nlohmann::json::object(), "input_i"), 0);
}

}  // namespace
}  // namespace zantoro
