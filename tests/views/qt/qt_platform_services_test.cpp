#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"
#include "views/look/studio_palette.h"
#include "views/qt/qt_appearance_monitor.h"
#include "views/qt/qt_clipboard.h"
#include "views/qt/qt_desktop_services.h"
#include "views/qt/qt_file_dialogs.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

bool runEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Answers {
    std::vector<std::optional<fs::path>> received;
    FileDialogs::Completion completion() {
        return [this](std::optional<fs::path> path) { received.push_back(std::move(path)); };
    }
};

TEST(QtFileDialogs, OpenDialogIsNonModalAndAnswersTheChosenFileOnce) {
    testing::TemporaryFolder folder;
    const fs::path song = folder.path() / "Song ü.wav";
    std::ofstream(song) << "RIFF";
    QWidget window;
    QtFileDialogs dialogs([&] { return &window; });
    Answers answers;
    dialogs.openFile(
        OpenFileRequest{"Add Track", "Add", {{"Audio", {"*.wav", "*.mp3"}}, {"All files", {"*"}}}},
        answers.completion());
    ASSERT_EQ(dialogs.openDialogs().size(), 1u);
    QFileDialog* dialog = dialogs.openDialogs().front();
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog->windowTitle(), "Add Track");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Add");
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"Audio (*.wav *.mp3)", "All files (*)"}));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(answers.received.empty()) << "answers later, never at once";

    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    dialog->selectFile(QString::fromStdString(song.string()));
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(runEventsUntil([&] { return dialogs.openDialogs().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.received.size(), 1u);
    ASSERT_TRUE(answers.received[0].has_value());
    EXPECT_EQ(fs::path(*answers.received[0]).filename(), song.filename());
}

TEST(QtFileDialogs, CancelAndTeardownAnswerNothingExactlyOnce) {
    Answers cancelled, abandoned;
    {
        QtFileDialogs dialogs([] { return nullptr; });
        dialogs.saveFile(SaveFileRequest{"Save Preset",
                                         "Save",
                                         "Mix-Zantoro.zantoropreset",
                                         {{"Zantoro preset", {"*.zantoropreset"}}},
                                         "zantoropreset",
                                         true},
                         cancelled.completion());
        QFileDialog* save = dialogs.openDialogs().front();
        EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(save->defaultSuffix(), "zantoropreset");
        EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));
        save->reject();
        QCoreApplication::processEvents();
        ASSERT_EQ(cancelled.received.size(), 1u);
        EXPECT_FALSE(cancelled.received[0].has_value());

        dialogs.openFile(OpenFileRequest{"Add Track", "Add", {}}, abandoned.completion());
        dialogs.raiseOpenDialogs();
        EXPECT_EQ(dialogs.openDialogs().size(), 1u);
    }
    // The dialog went with its owner unanswered: that is a cancel.
    ASSERT_EQ(abandoned.received.size(), 1u);
    EXPECT_FALSE(abandoned.received[0].has_value());
    EXPECT_EQ(cancelled.received.size(), 1u);
}

TEST(QtClipboard, CustomTypeAndPlainTextTravelTogether) {
    QtClipboard clipboard;
    clipboard.write("application/x-zantoro-mastering-settings+json", R"({"loudness":-9})",
                    "settings as text");
    EXPECT_EQ(clipboard.read("application/x-zantoro-mastering-settings+json"), R"({"loudness":-9})");
    EXPECT_EQ(clipboard.readText(), "settings as text");
    EXPECT_EQ(clipboard.read("application/x-other"), std::nullopt);

    // Text from another program: no custom type, the text is there.
    QGuiApplication::clipboard()->setText(QStringLiteral("Grüße"));
    EXPECT_EQ(clipboard.read("application/x-zantoro-mastering-settings+json"), std::nullopt);
    EXPECT_EQ(clipboard.readText(), "Grüße");

    // Oversized content is not read at all.
    clipboard.writeText(std::string(QtClipboard::kMaximumReadBytes + 1, 'x'));
    EXPECT_EQ(clipboard.readText(), std::nullopt);
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(clipboard.readText(), std::nullopt);
}

TEST(QtDesktopServices, RevealWithoutAFileManagerOpensTheFolder) {
    std::vector<QUrl> opened;
    QtDesktopServices desktop(
        [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        QDBusConnection(QStringLiteral("no-bus")));
    std::vector<bool> finished;
    QObject::connect(&desktop, &QtDesktopServices::revealFinished,
                     [&](bool shown) { finished.push_back(shown); });
    desktop.revealFile("/home/musician/Exports/My Song #1.wav");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/home/musician/Exports"));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(
        QtDesktopServices::fileUrl("/home/musician/Exports/My Song #1.wav").toString(QUrl::FullyEncoded),
        "file:///home/musician/Exports/My%20Song%20%231.wav");

    EXPECT_TRUE(desktop.openUrl("https://zantoro.app/contact"));
    EXPECT_TRUE(desktop.openUrl("mailto:support@zantoro.app?subject=Zantoro%20Linux%20Support"));
    EXPECT_FALSE(desktop.openUrl("not a url"));
    EXPECT_FALSE(desktop.openUrl(""));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].scheme(), "mailto");
}

TEST(QtAppearanceMonitor, FollowsTheApplicationPalette) {
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    Appearance appearance;
    std::vector<ColorScheme> changes;
    appearance.observe([&](ColorScheme scheme) { changes.push_back(scheme); });
    QtAppearanceMonitor monitor(appearance);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    EXPECT_EQ(appearance.systemColorScheme(), ColorScheme::dark);
    // The user's choice wins over the desktop's.
    appearance.chooseColorScheme(ColorScheme::light);
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);
    EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::dark, ColorScheme::light}));
    QApplication::setPalette(desktop);
}

}  // namespace
}  // namespace zantoro
