#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// Where the studio's diagnostic lines go ("Zantoro persistence failed: …", "Zantoro background master
// started: …"): one line each, never shown in the window. Safe from any thread.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void line(std::string_view text) = 0;
    // For code that takes a plain callback (the player's diagnostics); the sink must outlive it.
    std::function<void(std::string_view)> callback() {
        return [this](std::string_view text) { line(text); };
    }
};

// Whether a diagnostic line reports a problem a user or packager needs to see: something failed, or the
// stored library could not be read whole. The rest (a render started or finished, a refused empty save,
// a cached file set aside) is routine.
bool isProblemDiagnostic(std::string_view line);

// A problem's line as the terminal shows it: its first line only, with where the rest is kept when the
// text goes on (a tool's whole output follows a failed command).
std::string terminalDiagnosticText(std::string_view line, const std::optional<std::filesystem::path>& log);

// The application's sink. Every line goes whole into the diagnostics log file (once one is set), stamped
// with the time; a problem also goes to the terminal, on one line and once per process. Without a file,
// routine lines are dropped. Safe from any thread.
class DiagnosticsLog final : public DiagnosticSink {
public:
    // A log that grew beyond this is moved aside (".previous") when the next studio starts writing it.
    static constexpr std::uintmax_t kMaximumBytes = 1024 * 1024;

    explicit DiagnosticsLog(std::FILE* terminal = stdout);
    ~DiagnosticsLog() override;
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    void line(std::string_view text) override;
    // Where the lines are kept from now on (its folder is made); none: nowhere.
    void setFile(std::optional<std::filesystem::path> file);
    std::optional<std::filesystem::path> file() const;

    // The studio's: the terminal is the standard output.
    static DiagnosticsLog& shared();

private:
    void closeFile();

    mutable std::mutex mutex_;
    std::FILE* terminal_;
    std::optional<std::filesystem::path> path_;
    std::FILE* file_ = nullptr;
    std::set<std::string> told_;  // what the terminal was told already
};

// Keeps every line, for tests.
class RecordingDiagnostics final : public DiagnosticSink {
public:
    void line(std::string_view text) override;
    std::vector<std::string> lines() const;
    // Lines that begin with `prefix`.
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace zantoro
