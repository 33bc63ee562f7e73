#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace zantoro {

// The whole text as a C-locale floating-point number: an optional sign, then digits, a decimal or
// special number ("inf", "nan"). No blanks anywhere: tools' texts are read exactly as written.
inline std::optional<double> strictDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zantoro
