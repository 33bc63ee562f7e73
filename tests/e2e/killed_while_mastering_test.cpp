// A studio killed (SIGKILL) while it masters a song, while it saves a large library, and between writing an
// imported song's source and saving the library that names it: the next start reads the library back
// whole, its sweeps leave no work folder, temporary or unused audio file, and no tool the killed studio
// started is left running.
#include <QTest>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/studio_main_window.h"
#include "e2e/support/e2e_support.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/support/stored_track_json.h"
#include "views/stage/stage_controls.h"

extern char** environ;

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

// Starts the studio program with its own data, config and temporary folders.
pid_t startStudioProcess(const fs::path& home, const fs::path& song) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("XDG_DATA_HOME=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
            text.rfind("TMPDIR=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        variables.push_back(text);
    }
    variables.push_back("XDG_DATA_HOME=" + (home / "data").string());
    variables.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    variables.push_back("TMPDIR=" + (home / "tmp").string());
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& text : variables) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = ZANTORO_E2E_STUDIO;
    std::string argument = song.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Waits (bounded) for every tool the killed studio started to end; they are this process's children.
bool toolsOfTheKilledStudioEnd() {
    return processEventsUntil(
        [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            for (const char* tool : {"ffmpeg", "ffprobe"})
                if (!e2e::childrenNamed(getpid(), tool).empty()) return false;
            return true;
        },
        10s);
}

// Kills the studio and reaps it.
::testing::AssertionResult killStudio(pid_t studio) {
    kill(studio, SIGKILL);
    int status = 0;
    if (waitpid(studio, &status, 0) != studio) return ::testing::AssertionFailure() << "not reaped";
    if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "ended before it was killed";
    return ::testing::AssertionSuccess();
}

TEST(StudioEndToEnd, KilledWhileMasteringRestartsCleanAndMastersAgain) {
    ASSERT_TRUE(e2e::startOnX11());
    // Tools orphaned by the killed studio would become this process's children, so they can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    e2e::StudioFolders folders;
    const fs::path song = folders.root() / "Interrupted.wav";
    e2e::writeSong(song, 8, 275);
    const fs::path renders = folders.library / "EngineRenders";

    const pid_t studio = startStudioProcess(folders.root(), song);
    ASSERT_GT(studio, 0);
    // Killed once the engine runs ffmpeg in its render folder (a studio that ended by itself ends the wait;
    // the kill then says so).
    const bool mastering = processEventsUntil(
        [&] {
            return (!e2e::childrenNamed(studio, "ffmpeg").empty() && !e2e::isEmptyFolder(renders)) ||
                   e2e::hasEnded(studio);
        },
        e2e::kBackgroundWorkLimit);
    ASSERT_TRUE(killStudio(studio));
    ASSERT_TRUE(mastering) << "the studio never started mastering the imported song";
    EXPECT_FALSE(e2e::isEmptyFolder(renders)) << "the killed render left its folder (the sweep's work)";
    // The tools die with the studio that started them, not when their job would have ended.
    EXPECT_TRUE(toolsOfTheKilledStudioEnd()) << "a tool the killed studio started is still running";

    // The restart, on the same folders: no work folder survives its sweep.
    auto next = e2e::startStudio(folders.options());
    ASSERT_TRUE(next);
    MasteringStudioViewModel& vm = *next->viewModel();
    EXPECT_TRUE(e2e::isEmptyFolder(renders));
    EXPECT_TRUE(e2e::isEmptyFolder(folders.library / "EncodedDownloads"));
    EXPECT_TRUE(e2e::decodeFoldersIn(folders.tmp).empty());

    // The song was saved before mastering began: it reads back, selected, without a master.
    ASSERT_EQ(vm.store().library.get().size(), 1u) << e2e::describe(vm);
    const Uuid interrupted = vm.store().library.get().front().id;
    EXPECT_EQ(vm.store().library.get().front().name, "Interrupted");
    EXPECT_FALSE(e2e::isMastered(vm, interrupted));
    ASSERT_TRUE(processEventsUntil(
        [&] { return vm.store().selectedTrackID.get() == std::optional(interrupted); }, 10s));

    // The musician asks to hear the master (the source picker's master segment, then play): with none
    // stored, the studio masters the same track again from its source in the library.
    auto* picker = next->window().findChild<views::PreviewSourcePicker*>();
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier,
                      picker->segmentCenter(PreviewSource::mastered).toPoint());
    ASSERT_TRUE(
        processEventsUntil([&] { return vm.store().previewSource.get() == PreviewSource::mastered; }, 10s))
        << e2e::describe(vm);
    ASSERT_TRUE(e2e::press(next->window(), "playPause"));
    EXPECT_TRUE(e2e::waitForStudioWork(vm, [&] { return e2e::hasMasteringEnded(vm, interrupted); }))
        << e2e::describe(vm);
    EXPECT_TRUE(e2e::isMastered(vm, interrupted)) << e2e::describe(vm);
    EXPECT_EQ(vm.store().library.get().size(), 1u) << e2e::describe(vm);

    EXPECT_TRUE(e2e::closeStudio(next));
    EXPECT_TRUE(e2e::isEmptyFolder(renders));
}

// A library of `count` songs, as a long-used studio leaves it: every song with its overviews (several
// megabytes of manifest) and its source on disk (one short recording, hard-linked).
std::set<std::string> writeLargeLibrary(const e2e::StudioFolders& folders, int count) {
    const fs::path audio = folders.library / "LibraryAudio";
    fs::create_directories(audio);
    fs::create_directories(folders.library / "Library");
    const fs::path recording = folders.root() / "recording.wav";
    e2e::writeSong(recording, 1, 330);
    std::vector<double> levels(2048);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = 0.31 + 0.3 * std::sin(0.013 * double(i));
    nlohmann::json tracks = nlohmann::json::array();
    std::set<std::string> names;
    for (int n = 0; n < count; ++n) {
        const Uuid id = Uuid::random();
        const std::string source = id.text() + "-source.float32.wav";
        fs::create_hard_link(recording, audio / source);
        names.insert(source);
        nlohmann::json track = test::storedTrack(id.text(), "Song " + std::to_string(n));
        track["fileSize"] = "345 KB";
        track["waveformSeed"] = n;
        track["waveformValues"] = levels;
        track["rmsWaveformValues"] = levels;
        tracks.push_back(std::move(track));
    }
    writeFileAtomically(folders.library / "Library" / "library.json",
                        nlohmann::json{{"tracks", tracks}}.dump());
    return names;
}

ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// What the library folders hold that no library names: temporaries of atomic writes, and audio files of
// songs the manifest does not list.
std::vector<std::string> leftoversIn(const e2e::StudioFolders& folders) {
    std::set<std::string> named;
    try {
        const auto manifest = PersistedLibraryManifest::fromFileBytes(
            readWholeFile(folders.library / "Library" / "library.json"));
        for (const auto& track : manifest.tracks) {
            named.insert(track.sourceFilename);
            if (track.masteredFilename) named.insert(*track.masteredFilename);
            if (track.masteredVersionFilenames)
                for (const auto& [version, name] : *track.masteredVersionFilenames) named.insert(name);
        }
    } catch (const std::exception& error) {
        return {std::string("an unreadable library: ") + error.what()};
    }
    std::vector<std::string> leftovers;
    for (const auto& name : entriesOf(folders.library / "Library"))
        if (name.find(".tmp") != std::string::npos) leftovers.push_back("Library/" + name);
    for (const auto& name : entriesOf(folders.library / "LibraryAudio"))
        if (!named.count(name)) leftovers.push_back("LibraryAudio/" + name);
    return leftovers;
}

// After each kill the next start finds the large library whole (every song of it, and the new song only if
// its save was complete), and once its sweep has run nothing is left that no library names.
void expectWholeLibraryAndNothingLeftBehind(e2e::StudioFolders& folders, const std::set<std::string>& sources,
                                            const char* moment) {
    SCOPED_TRACE(moment);
    EXPECT_TRUE(toolsOfTheKilledStudioEnd()) << "a tool the killed studio started is still running";
    auto next = e2e::startStudio(folders.options());
    ASSERT_TRUE(next);
    MasteringStudioViewModel& vm = *next->viewModel();
    EXPECT_GE(vm.store().library.get().size(), sources.size()) << e2e::describe(vm);
    std::set<std::string> restored;
    for (const auto& [id, reference] : vm.store().audioReferences) restored.insert(reference.sourceFilename);
    for (const auto& source : sources) EXPECT_TRUE(restored.count(source)) << "lost: " << source;
    for (const MasterTrack& track : vm.store().library.get())
        if (!track.name.starts_with("Song ")) {
            // A song that reads back must have its audio.
            EXPECT_TRUE(track.hasOriginalAudio) << track.name;
        }
    // Songs recovered from audio no library named are named by the library's next save, in the background
    // (the alert that tells of them is shown before it lands).
    EXPECT_TRUE(e2e::waitForStudioWork(vm, [&] { return leftoversIn(folders).empty(); }))
        << ::testing::PrintToString(leftoversIn(folders));
    EXPECT_TRUE(e2e::isEmptyFolder(folders.library / "EngineRenders"));
    EXPECT_TRUE(e2e::decodeFoldersIn(folders.tmp).empty());
    EXPECT_TRUE(e2e::closeStudio(next));
}

TEST(StudioEndToEnd, KilledWhileSavingALargeLibraryOrBeforeASourceIsSavedLeavesNothingBehind) {
    ASSERT_TRUE(e2e::startOnX11());
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    e2e::StudioFolders folders;
    const std::set<std::string> sources = writeLargeLibrary(folders, 600);
    const fs::path manifest = folders.library / "Library" / "library.json";
    const fs::path audio = folders.library / "LibraryAudio";

    // 1. An imported song's source is on disk, the library that names it not yet: killed in between. (A
    //    save that wins the race leaves a whole library too; the checks hold either way.)
    {
        const fs::path song = folders.root() / "Unsaved.wav";
        e2e::writeSong(song, 3, 220);
        const ino_t before = inodeOf(manifest);
        const pid_t studio = startStudioProcess(folders.root(), song);
        ASSERT_GT(studio, 0);
        const bool betweenWriteAndSave = processEventsUntil(
            [&] {
                for (const auto& name : entriesOf(audio))
                    if (name.ends_with("-source.float32.wav") && !sources.count(name)) return true;
                return e2e::hasEnded(studio);
            },
            e2e::kBackgroundWorkLimit);
        const bool manifestUnchanged = inodeOf(manifest) == before;
        ASSERT_TRUE(killStudio(studio));
        ASSERT_TRUE(betweenWriteAndSave) << "the studio never wrote the imported song's source";
        if (!manifestUnchanged) std::cout << "(the library was saved before the kill)\n";
        expectWholeLibraryAndNothingLeftBehind(folders, sources,
                                               "killed between a source write and its save");
    }

    // 2. Killed while the large library is being written (its temporary file beside library.json).
    {
        const fs::path song = folders.root() / "Second.wav";
        e2e::writeSong(song, 3, 440);
        const pid_t studio = startStudioProcess(folders.root(), song);
        ASSERT_GT(studio, 0);
        const bool saving = processEventsUntil(
            [&] {
                for (const auto& name : entriesOf(folders.library / "Library"))
                    if (name.starts_with(".library.json.") && name.ends_with(".tmp")) return true;
                return e2e::hasEnded(studio);
            },
            e2e::kBackgroundWorkLimit);
        ASSERT_TRUE(killStudio(studio));
        ASSERT_TRUE(saving) << "the studio never saved the library";
        expectWholeLibraryAndNothingLeftBehind(folders, sources, "killed during a save of a large library");
    }
}

}  // namespace
}  // namespace zantoro
