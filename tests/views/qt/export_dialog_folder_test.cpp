#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/export/export_flow.h"
#include "studio/services/dialog_folders.h"
#include "studio/support/english_texts.h"
#include "studio/support/export_flow_fakes.h"
#include "views/qt/qt_file_dialogs.h"
#include "views/support/run_events.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

fs::path shownFolder(QFileDialog* dialog) {
    return fs::path(dialog->directory().absolutePath().toStdString()).lexically_normal();
}

// Masters at once.
class InstantMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        std::promise<MasterRenderResult> promise;
        promise.set_value(MasterRenderResult{testing::exportTestClip(true, 0.9),
                                             MasterMetrics{-14, -1, -1, 8, 50, 70}, "4.2 MB",
                                             "Local Mastering Engine"});
        return promise.get_future();
    }
};

// The export as the studio runs it, with the shell's dialogs and the folders they keep in the settings
// file: the flow on the runtime's doubles, the real save dialog (offscreen), the real destination check;
// only the master pass and the file's encoding are stood in for.
class ExportDialogFolderTest : public ::testing::Test {
protected:
    ExportDialogFolderTest() : host(harness.runtime(), service, texts.localization()) {
        fs::create_directories(music());
        fs::create_directories(masters());
        launch();
        flow = std::make_unique<ExportFlow>(host.dependencies(texts.localization()), host.events());
        flow->setServices(dialogs,
                          [this](const Float32AudioClipPtr&, ExportFormat, const fs::path& destination,
                                 const MasteringOptions&, const PremiumFinishingPack&) {
                              // Never a file outside the test's folder, whatever a dialog answered.
                              if (destination.parent_path().string().rfind(folder.path().string(), 0) != 0)
                                  throw Error("Zantoro.Export", 1, "Not written outside the test's folder.");
                              std::ofstream(destination) << "ID3";
                              written.push_back(destination);
                              return ExportReport{};
                          });
    }
    ~ExportDialogFolderTest() override {
        flow.reset();
        harness.discardAll();
    }

    fs::path home() const { return folder.path() / "home"; }
    fs::path music() const { return home() / "Music"; }
    fs::path masters() const { return folder.path() / "Masters"; }
    fs::path settingsFile() const { return folder.path() / "settings.json"; }

    // The studio starts: settings read from the file, the folders the dialogs keep read from them.
    void launch() {
        dialogs.setFolders(nullptr);
        folders.reset();
        settings = std::make_unique<SettingsStore>(settingsFile());
        folders = std::make_unique<DialogFolders>(*settings, [home = home()](std::string_view name) {
            return name == "HOME" ? std::optional<std::string>(home.string()) : std::nullopt;
        });
        dialogs.setFolders(folders.get());
    }

    // Export through the overlay's format step to the save dialog, which is returned.
    QFileDialog* exportToTheSaveDialog() {
        flow->exportSelectedTrack();
        harness.runAllWork();
        flow->resolveExportFormatSelection(ExportFormat::mp3_320);
        harness.runAllWork();
        return dialogs.openDialogs().size() == 1 ? dialogs.openDialogs().front() : nullptr;
    }
    // The user types a full path over the suggested name and presses Save.
    void typeAndSave(QFileDialog* dialog, const fs::path& file) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(file.string()));
        ASSERT_EQ(dialog->selectedFiles(), QStringList{QString::fromStdString(file.string())});
        static_cast<QDialog*>(dialog)->accept();
        ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
    }
    fs::path exportFolder() const {
        return folders->startFolder(FileDialogPurpose::exportAudio, DialogFolders::Kind::save);
    }
    std::optional<std::string> keptInTheFile() const {
        return SettingsStore(settingsFile())
            .string(DialogFolders::settingsKey(FileDialogPurpose::exportAudio));
    }

    testing::TemporaryFolder folder;
    testing::EnglishTexts texts;
    RuntimeHarness harness;
    InstantMasteringService service;
    testing::ExportWorld host;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<DialogFolders> folders;
    QtFileDialogs dialogs{[] { return nullptr; }};
    std::unique_ptr<ExportFlow> flow;
    std::vector<fs::path> written;
};

// A folder becomes where the next export opens once the file is written there. A system folder typed into
// the dialog is refused at once, and leaves where the next export opens as it was, in memory and in the
// settings file, across a relaunch: the next export never opens in /proc.
TEST_F(ExportDialogFolderTest, OnlyAFolderThatTookTheFileIsWhereTheNextExportOpens) {
    QFileDialog* dialog = exportToTheSaveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Export Master as MP3 320 kbps");
    EXPECT_EQ(shownFolder(dialog), music());
    // Not the suggested name: a file of that name in the folder would be what the next dialog selects.
    const fs::path first = masters() / "Night Drive.mp3";
    typeAndSave(dialog, first);
    harness.runUntilIdle();  // the check passed, the pass has started, nothing is written yet
    ASSERT_TRUE(host.errors.empty()) << host.errors.front().message;
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(exportFolder(), music());
    EXPECT_EQ(keptInTheFile(), std::nullopt);
    harness.runAllWork();
    ASSERT_EQ(written, std::vector<fs::path>{first});
    EXPECT_EQ(exportFolder(), masters());
    EXPECT_EQ(keptInTheFile(), masters().string());

    for (const fs::path refused : {"/proc/Night_Drive.mp3", "/sys/Night_Drive.mp3", "/dev/Night_Drive.mp3"}) {
        SCOPED_TRACE(refused.string());
        host.errors.clear();
        dialog = exportToTheSaveDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(shownFolder(dialog), masters());
        typeAndSave(dialog, refused);
        harness.runAllWork();
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_NE(host.errors[0].message.find(refused.parent_path().string()), std::string::npos)
            << host.errors[0].message;
        EXPECT_EQ(written.size(), 1u);
        EXPECT_FALSE(flow->isExportFlowActive().get());
        EXPECT_EQ(exportFolder(), masters());
        EXPECT_EQ(keptInTheFile(), masters().string());
    }

    launch();
    EXPECT_EQ(exportFolder(), masters());
    // The title in the interface's language.
    texts.useLanguage("de");
    dialog = exportToTheSaveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(shownFolder(dialog), masters());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Master als MP3 320 kbps exportieren");
    dialog->reject();
    ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
    harness.runAllWork();
}

// What an older studio kept (it remembered a folder as the dialog answered) or a hand-edited settings file
// names is checked as a dialog opens: no dialog opens in a system folder, or in one that went away.
TEST_F(ExportDialogFolderTest, AKeptSystemFolderIsNotWhereADialogOpens) {
    for (const std::string kept : {"/proc", "/proc/self", "/sys", "/dev", "/nowhere/at/all"}) {
        SCOPED_TRACE(kept);
        for (auto purpose : {FileDialogPurpose::exportAudio, FileDialogPurpose::importAudio})
            settings->setString(DialogFolders::settingsKey(purpose), kept);
        launch();
        QFileDialog* dialog = exportToTheSaveDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(shownFolder(dialog), music());
        dialog->reject();
        dialogs.openFile(OpenFileRequest{"Add Song", "Add Song", {}, FileDialogPurpose::importAudio},
                         [](std::optional<fs::path>) {});
        ASSERT_EQ(dialogs.openDialogs().size(), 1u);
        EXPECT_EQ(shownFolder(dialogs.openDialogs().front()), music());
        dialogs.openDialogs().front()->reject();
        ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
        harness.runAllWork();
    }
}

}  // namespace
}  // namespace zantoro
