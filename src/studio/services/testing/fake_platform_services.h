#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "studio/services/platform_services.h"

namespace zantoro {

// Dialogs that wait for the test to answer. Answers are delivered at once, on the test's thread (which
// plays the main thread), oldest dialog first.
class FakeFileDialogs final : public FileDialogs {
public:
    void openFile(OpenFileRequest request, Completion done) override;
    void saveFile(SaveFileRequest request, Completion done) override;
    void raiseOpenDialogs() override { ++raiseCount; }
    void savedFileWritten(FileDialogPurpose purpose, const std::filesystem::path& file) override {
        writtenFiles.emplace_back(purpose, file);
    }

    bool hasOpenDialog() const { return !openDialogs_.empty(); }
    bool hasSaveDialog() const { return !saveDialogs_.empty(); }
    // The oldest dialog still waiting; throws std::logic_error when there is none.
    const OpenFileRequest& openRequest() const;
    const SaveFileRequest& saveRequest() const;
    // Answers the oldest waiting dialog (nothing = the user cancelled).
    void answerOpen(std::optional<std::filesystem::path> file);
    void answerSave(std::optional<std::filesystem::path> file);

    std::vector<OpenFileRequest> openRequests;  // every request made, answered or not
    std::vector<SaveFileRequest> saveRequests;
    int raiseCount = 0;
    // What the studio said it wrote where a save dialog chose, in order.
    std::vector<std::pair<FileDialogPurpose, std::filesystem::path>> writtenFiles;

private:
    std::deque<std::pair<OpenFileRequest, Completion>> openDialogs_;
    std::deque<std::pair<SaveFileRequest, Completion>> saveDialogs_;
};

class FakeClipboard final : public Clipboard {
public:
    void write(std::string_view customType, std::string data, std::string plainText) override;
    void writeText(std::string plainText) override;
    std::optional<std::string> read(std::string_view customType) const override;
    std::optional<std::string> readText() const override;

    // What another program would have put there.
    std::map<std::string, std::string, std::less<>> content;
    int writeCount = 0;
};

class FakeDesktopServices final : public DesktopServices {
public:
    bool openUrl(const std::string& url) override {
        openedUrls.push_back(url);
        return opensUrls;
    }
    void revealFile(const std::filesystem::path& file) override { revealedFiles.push_back(file); }

    bool opensUrls = true;
    std::vector<std::string> openedUrls;
    std::vector<std::filesystem::path> revealedFiles;
};

class FakeUpdateService final : public UpdateService {
public:
    void startAutomaticChecks() override { ++automaticCheckStarts; }
    void checkForUpdates() override { ++checks; }

    int automaticCheckStarts = 0;
    int checks = 0;
};

// Every platform seam as a fake, with the bundle the view model takes.
class FakePlatformServices {
public:
    FakePlatformServices()
        : services_{fileDialogs, clipboard,  desktop,     updates,
                    application, appearance, diagnostics, quitHooks} {}
    FakePlatformServices(const FakePlatformServices&) = delete;
    FakePlatformServices& operator=(const FakePlatformServices&) = delete;

    PlatformServices& services() { return services_; }

    FakeFileDialogs fileDialogs;
    FakeClipboard clipboard;
    FakeDesktopServices desktop;
    FakeUpdateService updates;
    ApplicationInfo application;
    Appearance appearance;
    RecordingDiagnostics diagnostics;
    QuitHooks quitHooks;

private:
    PlatformServices services_;
};

}  // namespace zantoro
