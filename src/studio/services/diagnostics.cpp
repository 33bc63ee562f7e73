#include "studio/services/diagnostics.h"

#include <cstdio>

#include "platform/iso8601.h"

namespace zantoro {

namespace {

// What marks a problem. A table rather than a list of whole lines: a new failure line is told without
// being listed here.
constexpr std::string_view kProblemMarkers[] = {
    " failed: ",         // "Zantoro persistence failed: ", "Zantoro Open background master failed: "
    " failed to ",       // "Zantoro failed to persist the Open master: "
    "Zantoro restore: ", // a stored track or entry that could not be read
    "Zantoro could not ",
};

// Lines this long on a terminal are a log, not a message.
constexpr std::size_t kTerminalLineBytes = 400;

void writeLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

bool isProblemDiagnostic(std::string_view line) {
    for (std::string_view marker : kProblemMarkers)
        if (line.find(marker) != std::string_view::npos) return true;
    return false;
}

std::string terminalDiagnosticText(std::string_view line, const std::optional<std::filesystem::path>& log) {
    const std::size_t end = line.find('\n');
    std::string first(line.substr(0, end));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
    const bool cut = first.size() > kTerminalLineBytes;
    if (cut) {
        std::size_t keep = kTerminalLineBytes;
        // Never inside a character.
        while (keep > 0 && (static_cast<unsigned char>(first[keep]) & 0xC0) == 0x80) --keep;
        first.resize(keep);
        first += "…";
    }
    if (end != std::string_view::npos || cut) {
        first += log ? " (the whole text is in " + log->string() + ")" : " (…)";
    }
    return first;
}

DiagnosticsLog::DiagnosticsLog(std::FILE* terminal) : terminal_(terminal) {}

DiagnosticsLog::~DiagnosticsLog() {
    closeFile();
}

void DiagnosticsLog::closeFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void DiagnosticsLog::setFile(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(mutex_);
    closeFile();
    path_ = std::move(file);
    if (!path_) return;
    std::error_code error;
    std::filesystem::create_directories(path_->parent_path(), error);
    if (std::filesystem::file_size(*path_, error) > kMaximumBytes && !error) {
        std::filesystem::path previous = *path_;
        previous += ".previous";
        std::filesystem::rename(*path_, previous, error);
    }
    // Appended to, never truncated: the last sessions stay readable. A log that cannot be opened loses
    // only the routine lines; problems still reach the terminal.
    file_ = std::fopen(path_->c_str(), "ae");
}

std::optional<std::filesystem::path> DiagnosticsLog::file() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void DiagnosticsLog::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (file_) {
        const std::string stamped = formatIso8601(std::chrono::system_clock::now()) + " " + std::string(text);
        writeLine(file_, stamped);
    }
    if (!terminal_ || !isProblemDiagnostic(text)) return;
    std::string shown = terminalDiagnosticText(text, file_ ? path_ : std::nullopt);
    // Once: a device that fails at every press, a save that fails at every change, say so the first time.
    if (!told_.insert(shown).second) return;
    writeLine(terminal_, shown);
}

DiagnosticsLog& DiagnosticsLog::shared() {
    static DiagnosticsLog* log = new DiagnosticsLog(stdout);  // never destroyed: workers may log at exit
    return *log;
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
