// One song through the real window to three files: dropped, mastered, a delivery preset chosen with a
// click and a control dragged with the mouse, then exported as WAV, MP3 and M4A through the export overlay
// and the real save dialog.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "e2e/support/e2e_support.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/support/temporary_folder.h"
#include "studio/core/mastering_studio_view_model.h"
#include "views/sidebar/library_sidebar.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

QFileDialog* visibleFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// A visible, enabled button of that name anywhere in the window.
QAbstractButton* button(QWidget& window, const QString& name) {
    for (auto* each : window.findChildren<QAbstractButton*>(name))
        if (each->isVisible() && each->isEnabled()) return each;
    return nullptr;
}

void click(QAbstractButton* target) {
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
}

std::string head(const fs::path& file, size_t count) {
    std::string bytes(count, '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::string describe(MasteringStudioViewModel& vm) {
    std::string text = std::to_string(vm.library.get().size()) + " tracks:";
    for (const MasterTrack& track : vm.library.get())
        text += " [" + track.name + " stage " + std::to_string(int(track.stage)) + "]";
    if (vm.banner.get()) text += ", banner " + vm.banner.get()->text;
    if (vm.presentedError.get()) text += ", error " + vm.presentedError.get()->message;
    return text;
}

TEST(StudioEndToEnd, PresetAndExportInThreeFormats) {
    e2e::application();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "data";
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    fs::create_directories(folder.path() / "tmp");
    setAppSupportRootForTesting(data);
    SettingsStore settings{folder.path() / "settings.json"};
    AppLocalization localization{e2e::testBundle(), settings};
    StudioApplication::Options options;
    options.localization = &localization;
    options.settings = &settings;
    options.preferredLanguages = std::vector<std::string>{"en"};
    options.audioOutput = [] { return std::make_unique<NullAudioOutputDevice>(); };
    options.folders = LibraryFolders::under(data);
    options.temporaryFolder = folder.path() / "tmp";
    const fs::path song = folder.path() / "Club Night.wav";
    e2e::writeSong(song, 3, 180);

    auto studio = std::make_unique<StudioApplication>(options);
    studio->show();
    StudioMainWindow& window = studio->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    MasteringStudioViewModel& vm = *studio->viewModel();

    auto* addButton = window.findChild<views::AddTrackDropButton*>("addTrack");
    ASSERT_NE(addButton, nullptr);
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(song.string()))});
        const QPoint centre = addButton->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(addButton, &enter);
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(addButton, &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return vm.library.get().size() == 1 && vm.library.get()[0].stage == RenderStage::ready &&
                   vm.selectedTrackID.get();
        },
        90s))
        << describe(vm);

    // The club delivery preset, clicked in the inspector, sets its loudness target.
    QAbstractButton* club = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (club = button(window, "clubDj")) != nullptr; }, 10s));
    click(club);
    EXPECT_TRUE(processEventsUntil([&] { return vm.options.get().loudness == -8.0; }, 10s))
        << "loudness " << vm.options.get().loudness;

    // The mastering strength dragged with the mouse along its track, from a fifth to four fifths.
    auto* strength = window.findChild<QWidget*>("controls.masteringStrength.title");
    ASSERT_NE(strength, nullptr);
    QWidget* track = nullptr;
    for (QWidget* child : strength->findChildren<QWidget*>())
        if (child->height() == 20 && child->minimumWidth() == 40) track = child;
    ASSERT_NE(track, nullptr);
    ASSERT_TRUE(track->isVisible());
    const double strengthBefore = vm.options.get().masteringStrength;
    const int y = track->height() / 2;
    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, QPoint(track->width() / 5, y));
    QTest::mouseMove(track, QPoint(track->width() / 2, y));
    QTest::mouseMove(track, QPoint(track->width() * 4 / 5, y));
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, QPoint(track->width() * 4 / 5, y));
    EXPECT_TRUE(processEventsUntil([&] { return vm.options.get().masteringStrength > strengthBefore; }, 10s))
        << "strength " << strengthBefore << " -> " << vm.options.get().masteringStrength;
    EXPECT_EQ(vm.options.get().loudness, -8.0) << "moving another control kept the preset's loudness";

    for (const char* format : {"wav24", "mp3-320", "m4a-256"}) {
        SCOPED_TRACE(format);
        QAbstractButton* exportButton = nullptr;
        ASSERT_TRUE(
            processEventsUntil([&] { return (exportButton = button(window, "export")) != nullptr; }, 60s))
            << describe(vm);
        click(exportButton);
        QAbstractButton* choice = nullptr;
        ASSERT_TRUE(processEventsUntil(
            [&] { return (choice = button(window, QStringLiteral("format-") + format)) != nullptr; }, 30s))
            << describe(vm);
        click(choice);

        // The real save dialog: the output folder, the suggested name kept, its save button.
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }, 30s))
            << describe(vm);
        dialog->setDirectory(QString::fromStdString(out.string()));
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QPushButton* accept = nullptr;
        for (QAbstractButton* each : buttons->buttons())
            if (buttons->buttonRole(each) == QDialogButtonBox::AcceptRole)
                accept = qobject_cast<QPushButton*>(each);
        ASSERT_NE(accept, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return accept->isEnabled(); }, 10s));
        const std::string name = dialog->findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
        click(accept);
        ASSERT_TRUE(processEventsUntil([&] { return visibleFileDialog() == nullptr; }, 10s)) << name;

        ASSERT_TRUE(processEventsUntil(
            [&] {
                return vm.presentedError.get() ||
                       (vm.exportPresentation.get() && vm.exportPresentation.get()->isComplete);
            },
            120s))
            << describe(vm);
        ASSERT_FALSE(vm.presentedError.get()) << vm.presentedError.get()->message;
        QAbstractButton* done = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (done = button(window, "done")) != nullptr; }, 10s));
        click(done);
        ASSERT_TRUE(processEventsUntil([&] { return !vm.isExportFlowActive.get(); }, 10s));

        fs::path written = out / name;
        if (!fs::exists(written))
            written.replace_extension(std::string(format).substr(0, 3) == "wav"   ? ".wav"
                                      : std::string(format).substr(0, 3) == "mp3" ? ".mp3"
                                                                                  : ".m4a");
        ASSERT_TRUE(fs::exists(written)) << written;
        const std::string bytes = head(written, 12);
        ASSERT_EQ(bytes.size(), 12u);
        if (std::string(format) == "wav24")
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        else if (std::string(format) == "mp3-320")
            EXPECT_TRUE(bytes.substr(0, 3) == "ID3" || (static_cast<unsigned char>(bytes[0]) == 0xFF))
                << "not an MP3";
        else
            EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    }

    window.close();
    ASSERT_TRUE(studio->hasShutDown());
    studio.reset();
    EXPECT_TRUE(e2e::isEmptyFolder(data / "Zantoro" / "EncodedDownloads"));
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
