// The inspector's settings buttons with real clicks: copy, change, paste back; save a preset file through
// the real save dialog, change, open it again through the real open dialog.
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

QPushButton* acceptButton(QFileDialog* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (!buttons) return nullptr;
    for (QAbstractButton* each : buttons->buttons())
        if (buttons->buttonRole(each) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(each);
    return nullptr;
}

// Answers the dialog on screen with `name` in `folder`, typed into its name field.
::testing::AssertionResult answerDialog(const fs::path& folder, const QString& name) {
    QFileDialog* dialog = nullptr;
    if (!processEventsUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }, 30s))
        return ::testing::AssertionFailure() << "no file dialog";
    dialog->setDirectory(QString::fromStdString(folder.string()));
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!field) return ::testing::AssertionFailure() << "no name field";
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, name);
    QPushButton* accept = acceptButton(dialog);
    if (!accept || !processEventsUntil([&] { return accept->isEnabled(); }, 10s))
        return ::testing::AssertionFailure() << "the dialog cannot be accepted";
    click(accept);
    if (!processEventsUntil([&] { return visibleFileDialog() == nullptr; }, 10s))
        return ::testing::AssertionFailure() << "the dialog stayed open";
    return ::testing::AssertionSuccess();
}

TEST(StudioEndToEnd, SettingsCopyPasteAndPresetFile) {
    e2e::application();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "data";
    const fs::path presets = folder.path() / "presets";
    fs::create_directories(presets);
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
    const fs::path song = folder.path() / "Settings Song.wav";
    e2e::writeSong(song, 2, 260);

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

    auto pressed = [&](const char* name) -> ::testing::AssertionResult {
        QAbstractButton* target = nullptr;
        if (!processEventsUntil([&] { return (target = button(window, name)) != nullptr; }, 30s))
            return ::testing::AssertionFailure() << "no enabled button " << name << ": " << describe(vm);
        click(target);
        return ::testing::AssertionSuccess();
    };
    auto loudnessBecomes = [&](double value) {
        return processEventsUntil([&] { return vm.options.get().loudness == value; }, 10s);
    };

    ASSERT_TRUE(pressed("clubDj"));
    ASSERT_TRUE(loudnessBecomes(-8.0));
    ASSERT_TRUE(pressed("settings.copy"));
    ASSERT_TRUE(pressed("streamingSafe"));
    ASSERT_TRUE(loudnessBecomes(-14.0));
    ASSERT_TRUE(pressed("settings.paste"));
    EXPECT_TRUE(loudnessBecomes(-8.0))
        << "paste left loudness at " << vm.options.get().loudness << ": " << describe(vm);

    ASSERT_TRUE(pressed("settings.save"));
    ASSERT_TRUE(answerDialog(presets, "Club.zantoropreset"));
    const fs::path file = presets / "Club.zantoropreset";
    ASSERT_TRUE(processEventsUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 10s))
        << describe(vm);

    ASSERT_TRUE(pressed("streamingLoud"));
    ASSERT_TRUE(loudnessBecomes(-11.0));
    ASSERT_TRUE(pressed("settings.open"));
    ASSERT_TRUE(answerDialog(presets, "Club.zantoropreset"));
    EXPECT_TRUE(loudnessBecomes(-8.0))
        << "the opened preset left loudness at " << vm.options.get().loudness << ": " << describe(vm);

    window.close();
    ASSERT_TRUE(studio->hasShutDown());
    studio.reset();
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
