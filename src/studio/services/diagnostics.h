#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// Where the studio's diagnostic lines go ("Zantoro persistence failed: …", "Zantoro background master
// started: …"): one line each, never shown to the user. Safe from any thread.
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void line(std::string_view text) = 0;
    // For code that takes a plain callback (the player's diagnostics); the sink must outlive it.
    std::function<void(std::string_view)> callback() {
        return [this](std::string_view text) { line(text); };
    }
};

// The application's sink: standard output, one flushed line per call.
class StandardOutputDiagnostics final : public DiagnosticSink {
public:
    void line(std::string_view text) override;
    static StandardOutputDiagnostics& shared();

private:
    std::mutex mutex_;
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
