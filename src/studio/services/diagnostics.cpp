#include "studio/services/diagnostics.h"

#include <cstdio>

namespace zantoro {

void StandardOutputDiagnostics::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

StandardOutputDiagnostics& StandardOutputDiagnostics::shared() {
    static StandardOutputDiagnostics sink;
    return sink;
}

void RecordingDiagnostics::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> RecordingDiagnostics::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> RecordingDiagnostics::linesStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> matching;
    for (const auto& line : lines_)
        if (std::string_view(line).substr(0, prefix.size()) == prefix) matching.push_back(line);
    return matching;
}

void RecordingDiagnostics::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace zantoro
