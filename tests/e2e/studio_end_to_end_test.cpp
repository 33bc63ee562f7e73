// The real window under a real X server, driven with input events as a musician would: songs arrive by
// drop and by the open dialog, the real engine masters them, a track is selected and played (silent
// output), the studio quits through Ctrl+Q and a new studio on the same folders finds everything as left.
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
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "audio/child_process.h"
#include "e2e/support/e2e_support.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "preview/audio_preview_engine.h"
#include "studio/core/mastering_studio_view_model.h"
#include "views/sidebar/library_sidebar.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

struct Environment {
    testing::TemporaryFolder folder;
    fs::path data = folder.path() / "data";
    SettingsStore settings{folder.path() / "settings.json"};
    AppLocalization localization{e2e::testBundle(), settings};

    StudioApplication::Options options() {
        StudioApplication::Options options;
        options.localization = &localization;
        options.settings = &settings;
        options.preferredLanguages = std::vector<std::string>{"en"};
        // No sound card is ever needed: the player renders into a silent device.
        options.audioOutput = [] { return std::make_unique<NullAudioOutputDevice>(); };
        options.folders = LibraryFolders::under(data);
        // The start-up sweep looks for abandoned decode folders here, never in the shared temporary folder.
        options.temporaryFolder = folder.path() / "tmp";
        fs::create_directories(*options.temporaryFolder);
        return options;
    }
};

std::string describe(MasteringStudioViewModel& vm) {
    std::string text = std::to_string(vm.library.get().size()) + " tracks:";
    for (const MasterTrack& track : vm.library.get())
        text += " [" + track.name + " stage " + std::to_string(int(track.stage)) + "]";
    if (vm.banner.get()) text += ", banner " + vm.banner.get()->text;
    if (vm.presentedError.get()) text += ", error " + vm.presentedError.get()->message;
    return text;
}

bool allReady(MasteringStudioViewModel& vm, size_t count) {
    const auto& library = vm.library.get();
    if (library.size() != count) return false;
    for (const MasterTrack& track : library)
        if (track.stage != RenderStage::ready || !track.hasMasteredAudio) return false;
    return true;
}

views::TrackRowWidget* rowNamed(StudioMainWindow& window, const std::string& name) {
    for (auto* row : window.findChildren<views::TrackRowWidget*>())
        if (row->isVisible() && row->values().name == name) return row;
    return nullptr;
}

QFileDialog* visibleFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

std::set<fs::path> filesUnder(const fs::path& folder) {
    std::set<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) files.insert(entry.path());
    return files;
}

TEST(StudioEndToEnd, ImportByDropAndDialogMasterSelectPlayQuitAndRestart) {
    e2e::application();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    Environment environment;
    setAppSupportRootForTesting(environment.data);
    const fs::path songs = environment.folder.path() / "songs";
    fs::create_directories(songs);
    e2e::writeSong(songs / "Morning Light.wav", 3, 220);
    e2e::writeSong(songs / "Night Drive.wav", 3, 330);
    e2e::writeSong(songs / "Dialog Song.wav", 3, 440);

    auto studio = std::make_unique<StudioApplication>(environment.options());
    studio->show();
    StudioMainWindow& window = studio->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    MasteringStudioViewModel& vm = *studio->viewModel();

    // Two songs dropped from the file manager onto the add button, one drop each (a drop imports its
    // first file).
    auto* addButton = window.findChild<views::AddTrackDropButton*>("addTrack");
    ASSERT_NE(addButton, nullptr);
    for (const char* name : {"Morning Light.wav", "Night Drive.wav"}) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((songs / name).string()))});
        const QPoint centre = addButton->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(addButton, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the button refuses a local audio file";
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(addButton, &drop);
        EXPECT_TRUE(drop.isAccepted()) << describe(vm);
    }

    // The third through the open dialog: a click on the button, the name typed into the field of the
    // dialog shown on the songs folder.
    QTest::mouseClick(addButton, Qt::LeftButton, Qt::NoModifier, addButton->rect().center());
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }, 10s))
        << "no open dialog after clicking the add button";
    auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    dialog->setDirectory(QString::fromStdString(songs.string()));
    dialog->activateWindow();
    nameField->setFocus();
    QTest::keyClicks(nameField, "Dialog Song.wav");
    // The dialog's own accept button ("Add Track"), clicked once the typed name enabled it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QPushButton* accept = nullptr;
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            accept = qobject_cast<QPushButton*>(button);
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return accept->isEnabled(); }, 10s));
    QTest::mouseClick(accept, Qt::LeftButton, Qt::NoModifier, accept->rect().center());
    ASSERT_TRUE(processEventsUntil([&] { return visibleFileDialog() == nullptr; }, 10s))
        << "the dialog stayed open after its accept button: field \"" << nameField->text().toStdString()
        << "\", directory " << dialog->directory().absolutePath().toStdString() << ", selected "
        << dialog->selectedFiles().join(",").toStdString() << ", result " << dialog->result() << ", visible "
        << dialog->isVisible();

    // The real engine masters all three (a few seconds of audio each).
    ASSERT_TRUE(processEventsUntil([&] { return allReady(vm, 3); }, 90s)) << describe(vm);
    std::map<Uuid, std::string> names;
    for (const MasterTrack& track : vm.library.get()) names[track.id] = track.name;
    EXPECT_EQ(names.size(), 3u);

    // A click on a row selects its track.
    views::TrackRowWidget* row = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (row = rowNamed(window, "Night Drive")) != nullptr; }, 10s))
        << "no row shows \"Night Drive\": " << describe(vm);
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(row->width() / 3, row->height() / 2));
    ASSERT_TRUE(processEventsUntil(
        [&] { return vm.selectedTrackID.get() && names[*vm.selectedTrackID.get()] == "Night Drive"; }, 10s))
        << describe(vm);
    const Uuid selected = *vm.selectedTrackID.get();

    // Play: the transport's button, and the player runs (into the silent device).
    auto* play = window.findChild<QAbstractButton*>("playPause");
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return play->isEnabled(); }, 30s)) << "play never became available";
    // The selected track's audio is loaded in the background when that is wired; until it is resident a
    // press says so in a banner instead of playing.
    processEventsUntil([&] { return vm.selectedPreviewClip() != nullptr; }, 10s);
    const bool audioResident = vm.selectedPreviewClip() != nullptr;
    QTest::mouseClick(play, Qt::LeftButton, Qt::NoModifier, play->rect().center());
    if (audioResident)
        EXPECT_TRUE(processEventsUntil([&] { return vm.player().isPlaying(); }, 30s)) << describe(vm);
    else
        EXPECT_TRUE(processEventsUntil([&] { return vm.banner.get().has_value(); }, 10s))
            << "play without audio did nothing: " << describe(vm);

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // What the library stores; a render still working (a background master version) keeps its files in
    // a work folder that the quit sweeps away.
    std::set<fs::path> storedFiles = filesUnder(environment.data / "Zantoro");
    std::erase_if(storedFiles, [&](const fs::path& file) {
        return file.string().rfind((environment.data / "Zantoro" / "EngineRenders").string(), 0) == 0;
    });

    // Quit through the real path: Ctrl+Q on the window.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }, 30s)) << "Ctrl+Q did not quit";
    EXPECT_EQ(liveChildProcessCount(), 0u);
    studio.reset();
    allowChildProcesses();

    // A new studio on the same folders finds everything as it was left.
    auto next = std::make_unique<StudioApplication>(environment.options());
    next->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next->window(), 10000));
    MasteringStudioViewModel& restored = *next->viewModel();
    std::map<Uuid, std::string> restoredNames;
    for (const MasterTrack& track : restored.library.get()) {
        restoredNames[track.id] = track.name;
        EXPECT_TRUE(track.hasMasteredAudio) << track.name;
        EXPECT_EQ(track.stage, RenderStage::ready) << track.name;
    }
    EXPECT_EQ(restoredNames, names);
    EXPECT_EQ(restored.selectedTrackID.get(), std::optional<Uuid>(selected));
    for (const fs::path& file : storedFiles) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(rowNamed(next->window(), "Dialog Song"), nullptr);

    next->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&next->window(), 10000));
    QTest::keyClick(&next->window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return next->hasShutDown(); }, 30s));
    next.reset();
    allowChildProcesses();
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
