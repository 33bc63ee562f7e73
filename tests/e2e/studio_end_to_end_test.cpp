// The real window under a real X server, driven with input events as a musician would: songs arrive by
// drop and by the open dialog, the real engine masters them, a track is selected and played (a silent
// output consuming samples at the real rate), the preview source and the master version are switched while
// it plays, the studio quits through Ctrl+Q and a new studio on the same folders finds everything as left.
#include <QFileDialog>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "app/studio_main_window.h"
#include "audio/child_process.h"
#include "e2e/support/e2e_support.h"
#include "preview/audio_preview_engine.h"
#include "views/sidebar/library_sidebar.h"
#include "views/stage/stage_controls.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

bool allReady(MasteringStudioViewModel& vm, size_t count) {
    const auto& library = vm.store().library.get();
    return library.size() == count &&
           std::all_of(library.begin(), library.end(),
                       [&](const MasterTrack& track) { return e2e::isMastered(vm, track.id); });
}

std::optional<views::LibraryRow> rowNamed(StudioMainWindow& window, const std::string& name) {
    for (auto* sidebar : window.findChildren<views::LibrarySidebar*>())
        for (const views::LibraryRow& row : sidebar->rows())
            if (row.widget()->isVisible() && row.widget()->rect().contains(row.origin().toPoint()) &&
                row.values().name == name)
                return row;
    return std::nullopt;
}

std::set<fs::path> filesUnder(const fs::path& folder) {
    std::set<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) files.insert(entry.path());
    return files;
}

// Clicks `change` into the window while the player plays, then waits until `applied` holds and the player
// plays again with nothing left to prepare. The playhead must never go back from where it was at the click
// (it restarting at the top of the song, or at the start of a loaded window, is the fault).
::testing::AssertionResult switchWhilePlaying(MasteringStudioViewModel& vm,
                                              const std::function<void()>& change,
                                              const std::function<bool()>& applied) {
    AudioPreviewEngine& player = vm.player();
    if (!player.isPlaying()) return ::testing::AssertionFailure() << "not playing before the switch";
    const double before = player.currentTime();
    double lowest = before;
    change();
    const bool done = processEventsUntil(
        [&] {
            lowest = std::min(lowest, player.currentTime());
            return applied() && player.isPlaying() && !vm.store().preparingPlaybackTrackID.get();
        },
        30s);
    if (!done)
        return ::testing::AssertionFailure()
               << "the switch was not applied while playing: playing " << player.isPlaying() << ", at "
               << player.currentTime() << " s, " << e2e::describe(vm);
    if (lowest < before - 0.25)
        return ::testing::AssertionFailure()
               << "the playhead went back from " << before << " s to " << lowest << " s";
    return ::testing::AssertionSuccess() << "from " << before << " s";
}

TEST(StudioEndToEnd, ImportByDropAndDialogMasterSelectPlayQuitAndRestart) {
    ASSERT_TRUE(e2e::startOnX11());
    e2e::StudioFolders folders;
    const fs::path songs = folders.root() / "songs";
    fs::create_directories(songs);
    e2e::writeSong(songs / "Morning Light.wav", 3, 220);
    // Long enough to go on playing through every switch below.
    e2e::writeSong(songs / "Night Drive.wav", 14, 330);
    e2e::writeSong(songs / "Dialog Song.wav", 3, 440);

    auto studio = e2e::startStudio(folders.options(/*audible=*/true));
    ASSERT_TRUE(studio);
    StudioMainWindow& window = studio->window();
    MasteringStudioViewModel& vm = *studio->viewModel();

    // Two songs dropped from the file manager onto the add button, one drop each (a drop imports its
    // first file).
    for (const char* name : {"Morning Light.wav", "Night Drive.wav"})
        ASSERT_TRUE(e2e::dropOnAddButton(window, songs / name)) << e2e::describe(vm);

    // The third through the open dialog: a click on the button, the name typed into the field of the
    // dialog shown on the songs folder, its accept button ("Add Track").
    ASSERT_TRUE(e2e::press(window, "addTrack"));
    ASSERT_TRUE(e2e::answerFileDialog(songs, QStringLiteral("Dialog Song.wav")));

    // The real engine masters all three. An import that lands after a newer one began is listed and
    // mastered in its turn; each song is chosen in turn until it is mastered. Each wait ends at its work's
    // end, done or failed (an import or a master that fails shows an error).
    ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] {
        return vm.store().library.get().size() == 3 || vm.store().presentedError.get().has_value();
    }));
    ASSERT_EQ(vm.store().library.get().size(), 3u) << e2e::describe(vm);
    const auto idNamed = [&](const std::string& name) {
        for (const MasterTrack& track : vm.store().library.get())
            if (track.name == name) return track.id;
        return Uuid();
    };
    for (const char* name : {"Morning Light", "Night Drive", "Dialog Song"}) {
        std::optional<views::LibraryRow> listed;
        ASSERT_TRUE(processEventsUntil([&] { return (listed = rowNamed(window, name)).has_value(); }, 10s))
            << "no row shows \"" << name << "\": " << e2e::describe(vm);
        QTest::mouseClick(listed->widget(), Qt::LeftButton, Qt::NoModifier,
                          (listed->origin() + QPointF(listed->width() / 3, listed->height() / 2)).toPoint());
        ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] { return e2e::hasMasteringEnded(vm, idNamed(name)); }))
            << name << ": " << e2e::describe(vm);
        ASSERT_TRUE(e2e::isMastered(vm, idNamed(name))) << name << ": " << e2e::describe(vm);
    }
    ASSERT_TRUE(allReady(vm, 3)) << e2e::describe(vm);
    std::map<Uuid, std::string> names;
    for (const MasterTrack& track : vm.store().library.get()) names[track.id] = track.name;
    EXPECT_EQ(names.size(), 3u);

    // A click on a row selects its track.
    std::optional<views::LibraryRow> row;
    ASSERT_TRUE(processEventsUntil([&] { return (row = rowNamed(window, "Night Drive")).has_value(); }, 10s))
        << "no row shows \"Night Drive\": " << e2e::describe(vm);
    QTest::mouseClick(row->widget(), Qt::LeftButton, Qt::NoModifier,
                      (row->origin() + QPointF(row->width() / 3, row->height() / 2)).toPoint());
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return vm.store().selectedTrackID.get() &&
                   names[*vm.store().selectedTrackID.get()] == "Night Drive";
        },
        10s))
        << e2e::describe(vm);
    const Uuid selected = *vm.store().selectedTrackID.get();
    // Its other master versions render in the background, Punchy after Neutral; Punchy is switched to
    // below. Those renders run below normal priority, so on a busy machine they take many times their
    // usual time: the wait is for the render's end, done or failed, not for a guess of its length.
    ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] { return e2e::hasVersionEnded(vm, DynamicsStyle::punchier); }))
        << "the Punchy version is still being made: " << e2e::describe(vm);
    ASSERT_EQ(vm.masterVersions().masterVersionAvailability(DynamicsStyle::punchier),
              MasterVersionAvailability::ready)
        << "the Punchy version was not made: " << e2e::describe(vm);

    // Play: the transport's button; the playhead moves through the song.
    AudioPreviewEngine& player = vm.player();
    ASSERT_TRUE(e2e::press(window, "playPause"));
    ASSERT_TRUE(processEventsUntil([&] { return player.isPlaying() && player.currentTime() > 1.0; }, 30s))
        << "playing " << player.isPlaying() << " at " << player.currentTime() << " s: " << e2e::describe(vm);

    // The stage's source picker: the original, then the master again, while it plays.
    auto* picker = window.findChild<views::PreviewSourcePicker*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    for (PreviewSource source : {PreviewSource::original, PreviewSource::mastered}) {
        SCOPED_TRACE(source == PreviewSource::original ? "to the original" : "to the master");
        EXPECT_TRUE(switchWhilePlaying(
            vm,
            [&] {
                QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier,
                                  picker->segmentCenter(source).toPoint());
            },
            [&] { return vm.store().previewSource.get() == source && picker->selected() == source; }));
    }

    // The inspector's master-version buttons: Punchy, then Balanced again, while it plays.
    for (DynamicsStyle version : {DynamicsStyle::punchier, DynamicsStyle::moreDynamic}) {
        const QString name = QString::fromUtf8(identifier(version).data(), int(identifier(version).size()));
        SCOPED_TRACE(name.toStdString());
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(
            processEventsUntil([&] { return (button = e2e::enabledButton(window, name)) != nullptr; }, 10s));
        EXPECT_TRUE(switchWhilePlaying(
            vm, [&] { e2e::click(button); },
            [&] {
                return vm.store().options.get().dynamics == version &&
                       vm.store().currentMasterVersion(selected) == version &&
                       vm.store().previewSource.get() == PreviewSource::mastered;
            }));
    }
    // The loop key while it plays: the 8 s loop around the playhead, played on from its start; the key
    // again clears it, and the song plays on.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    const double pressedAt = player.currentTime();
    QTest::keyClick(&window, Qt::Key_L);
    ASSERT_TRUE(processEventsUntil([&] { return player.isLooping() && player.loopRange().has_value(); }, 10s))
        << "L made no loop: " << e2e::describe(vm);
    const PreviewLoopRange loop = *player.loopRange();
    EXPECT_LT(loop.start, pressedAt);
    EXPECT_GT(loop.end, pressedAt);
    // Back at the start, and on from there.
    bool wentBack = false;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const double heard = player.currentTime();
            wentBack = wentBack || heard < std::max(loop.start + 0.5, pressedAt - 0.5);
            return wentBack && player.isPlaying() && heard > loop.start + 0.2 && heard < loop.end;
        },
        30s))
        << "not playing on from the loop's start " << loop.start << "-" << loop.end << " (pressed at "
        << pressedAt << " s): playing " << player.isPlaying() << " at " << player.currentTime() << " s";
    QTest::keyClick(&window, Qt::Key_L);
    EXPECT_TRUE(processEventsUntil([&] { return !player.loopRange() && player.isPlaying(); }, 10s))
        << "the second L left the loop or stopped: " << e2e::describe(vm);

    // And Punchy once more, the version the studio is left on.
    ASSERT_TRUE(e2e::press(window, "punchier"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return vm.store().options.get().dynamics == DynamicsStyle::punchier; }, 10s));

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // What the library stores; a render still working (a background master version) keeps its files in
    // a work folder that the quit sweeps away, and a save under way on the library's file queue has its
    // temporary file (".<name>.<id>.tmp") or backup link ("<name>.link") until it renames it.
    std::set<fs::path> storedFiles = filesUnder(folders.library);
    std::erase_if(storedFiles, [&](const fs::path& file) {
        const std::string name = file.filename().string();
        const bool temporary = (name.starts_with(".") && name.ends_with(".tmp")) || name.ends_with(".link");
        return temporary || file.string().rfind((folders.library / "EngineRenders").string(), 0) == 0;
    });

    // Quit through the real path: Ctrl+Q on the window.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }, 30s)) << "Ctrl+Q did not quit";
    EXPECT_EQ(liveChildProcessCount(), 0u);
    studio.reset();
    allowChildProcesses();

    // A new studio on the same folders finds everything as it was left: the tracks, the selection, the
    // version chosen, the files.
    auto next = e2e::startStudio(folders.options());
    ASSERT_TRUE(next);
    MasteringStudioViewModel& restored = *next->viewModel();
    std::map<Uuid, std::string> restoredNames;
    for (const MasterTrack& track : restored.store().library.get()) {
        restoredNames[track.id] = track.name;
        EXPECT_TRUE(e2e::isMastered(restored, track.id)) << track.name;
    }
    EXPECT_EQ(restoredNames, names);
    EXPECT_EQ(restored.store().selectedTrackID.get(), std::optional<Uuid>(selected));
    EXPECT_EQ(restored.store().options.get().dynamics, DynamicsStyle::punchier);
    for (const fs::path& file : storedFiles) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(rowNamed(next->window(), "Dialog Song").has_value());

    next->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&next->window(), 10000));
    QTest::keyClick(&next->window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return next->hasShutDown(); }, 30s));
    next.reset();
    allowChildProcesses();
}

}  // namespace
}  // namespace zantoro
