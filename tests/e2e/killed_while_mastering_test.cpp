// A studio killed (SIGKILL) while it masters a song: the next start reads the library back, its sweep
// leaves no work folder, no tool the killed studio started is left running, and the song masters again.
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/studio_main_window.h"
#include "e2e/support/e2e_support.h"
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
    // Killed once the engine runs ffmpeg in its render folder.
    const bool mastering = processEventsUntil(
        [&] { return !e2e::childrenNamed(studio, "ffmpeg").empty() && !e2e::isEmptyFolder(renders); }, 90s);
    kill(studio, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(studio, &status, 0), studio);
    ASSERT_TRUE(mastering) << "the studio never started mastering the imported song";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(e2e::isEmptyFolder(renders)) << "the killed render left its folder (the sweep's work)";
    // The tools die with the studio that started them, not when their job would have ended.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            for (const char* tool : {"ffmpeg", "ffprobe"})
                if (!e2e::childrenNamed(getpid(), tool).empty()) return false;
            return true;
        },
        10s))
        << "a tool the killed studio started is still running";

    // The restart, on the same folders: no work folder survives its sweep.
    auto next = e2e::startStudio(folders.options());
    ASSERT_TRUE(next);
    MasteringStudioViewModel& vm = *next->viewModel();
    EXPECT_TRUE(e2e::isEmptyFolder(renders));
    EXPECT_TRUE(e2e::isEmptyFolder(folders.library / "EncodedDownloads"));
    EXPECT_TRUE(e2e::decodeFoldersIn(folders.tmp).empty());

    // The song was saved before mastering began: it reads back, selected, without a master.
    ASSERT_EQ(vm.library.get().size(), 1u) << e2e::describe(vm);
    const Uuid interrupted = vm.library.get().front().id;
    EXPECT_EQ(vm.library.get().front().name, "Interrupted");
    EXPECT_FALSE(e2e::isMastered(vm, interrupted));
    ASSERT_TRUE(
        processEventsUntil([&] { return vm.selectedTrackID.get() == std::optional(interrupted); }, 10s));

    // The musician asks to hear the master (the source picker's master segment, then play): with none
    // stored, the studio masters the same track again from its source in the library.
    auto* picker = next->window().findChild<views::PreviewSourcePicker*>();
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier,
                      picker->segmentCenter(PreviewSource::mastered).toPoint());
    ASSERT_TRUE(processEventsUntil([&] { return vm.previewSource.get() == PreviewSource::mastered; }, 10s))
        << e2e::describe(vm);
    ASSERT_TRUE(e2e::press(next->window(), "playPause"));
    EXPECT_TRUE(
        processEventsUntil([&] { return e2e::isMastered(vm, interrupted) || vm.presentedError.get(); }, 90s))
        << e2e::describe(vm);
    EXPECT_TRUE(e2e::isMastered(vm, interrupted)) << e2e::describe(vm);
    EXPECT_EQ(vm.library.get().size(), 1u) << e2e::describe(vm);

    EXPECT_TRUE(e2e::closeStudio(next));
    EXPECT_TRUE(e2e::isEmptyFolder(renders));
}

}  // namespace
}  // namespace zantoro
