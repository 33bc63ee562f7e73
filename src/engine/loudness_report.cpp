#include "engine/loudness_report.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "engine/graph/engine_errors.h"
#include "engine/strict_number.h"

namespace zantoro {
namespace {

constexpr std::array<std::string_view, 5> kReportKeys = {"input_i", "input_lra", "input_tp", "input_thresh",
                                                         "target_offset"};

// How far the reader looks: the braces nearest before the key, and the nesting of a candidate block.
// loudnorm prints a flat object right before its first key; these bounds keep the work linear in the
// text's length and the parsed document shallow, whatever a tool prints.
constexpr int kCandidateBraces = 64;
constexpr int kMaxNesting = 64;

// The end (one past the closing brace) of the brace block starting at `start`, if it closes within the
// nesting bound.
std::optional<size_t> blockEnd(std::string_view text, size_t start) {
    int depth = 0;
    int nesting = 0;  // braces and brackets
    bool inString = false;
    bool escaped = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++nesting > kMaxNesting) return std::nullopt;
            if (c == '{') ++depth;
        } else if (c == '}' || c == ']') {
            --nesting;
            if (c == '}' && --depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

std::optional<LoudnormReport> acceptedReport(std::string_view candidate) {
    nlohmann::json parsed = nlohmann::json::parse(candidate, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    for (std::string_view key : kReportKeys) {
        if (!parsed.contains(key)) return std::nullopt;
    }
    return parsed;
}

}  // namespace

LoudnormReport parseLoudnormJSON(std::string_view text) {
    constexpr std::string_view quotedKey = "\"input_i\"";
    const size_t keyAt = text.rfind(quotedKey);
    if (keyAt == std::string_view::npos) {
        throw masteringEngineError("Unable to parse FFmpeg JSON payload.", 207);
    }
    const size_t keyEnd = keyAt + quotedKey.size();
    size_t searchFrom = keyEnd;  // a candidate "{" lies strictly before this position
    for (int tried = 0; tried < kCandidateBraces && searchFrom > 0; ++tried) {
        const size_t open = text.rfind('{', searchFrom - 1);
        if (open == std::string_view::npos) break;
        if (const auto end = blockEnd(text, open)) {
            if (auto report = acceptedReport(text.substr(open, *end - open))) return std::move(*report);
        }
        searchFrom = open;
    }
    throw masteringEngineError("Unable to parse FFmpeg JSON payload.", 208);
}

double loudnormDouble(const nlohmann::json* value) {
    if (value == nullptr) return 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        if (const auto number = strictDouble(value->get_ref<const std::string&>())) return *number;
    }
    return 0;
}

double loudnormDouble(const LoudnormReport& report, std::string_view key) {
    if (!report.is_object()) return 0;
    const auto it = report.find(key);
    return it == report.end() ? 0 : loudnormDouble(&*it);
}

LoudnessMeasurement loudnessMeasurement(const LoudnormReport& report) {
    return {loudnormDouble(report, "input_i"), loudnormDouble(report, "input_tp")};
}

}  // namespace zantoro
