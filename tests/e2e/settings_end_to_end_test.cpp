// The inspector's settings buttons with real clicks: copy, change, paste back; save a preset file through
// the real save dialog, change, open it again through the real open dialog.
#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/studio_main_window.h"
#include "e2e/support/e2e_support.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::processEventsUntil;

// Loudness stands in for the whole set of settings: each preset clicked here gives it a different
// value, -8, -14 or -11, so one number shows which settings are in force.
TEST(StudioEndToEnd, SettingsCopyPasteAndPresetFile) {
    ASSERT_TRUE(e2e::startOnX11());
    e2e::StudioFolders folders;
    const fs::path presets = folders.root() / "presets";
    fs::create_directories(presets);
    const fs::path song = folders.root() / "Settings Song.wav";
    e2e::writeSong(song, 2, 260);

    auto studio = e2e::startStudio(folders.options());
    ASSERT_TRUE(studio);
    StudioMainWindow& window = studio->window();
    MasteringStudioViewModel& vm = *studio->viewModel();
    ASSERT_TRUE(e2e::dropOnAddButton(window, song));
    ASSERT_TRUE(e2e::waitForStudioWork(vm, [&] {
        return vm.store().presentedError.get() ||
               (vm.store().selectedTrackID.get() &&
                e2e::hasMasteringEnded(vm, *vm.store().selectedTrackID.get()));
    }));
    ASSERT_TRUE(vm.store().selectedTrackID.get() && e2e::isMastered(vm, *vm.store().selectedTrackID.get()))
        << e2e::describe(vm);

    // Polls for up to 10 s and returns at once if the value already holds, so a step proves
    // something only when loudness was different before it.
    auto loudnessBecomes = [&](double value) {
        return processEventsUntil([&] { return vm.store().options.get().loudness == value; }, 10s);
    };

    ASSERT_TRUE(e2e::press(window, "clubDj"));
    ASSERT_TRUE(loudnessBecomes(-8.0));
    ASSERT_TRUE(e2e::press(window, "settings.copy"));
    // Moves loudness from -8 to -14 between copy and paste; without this, the check after the
    // paste would pass even if pasting did nothing.
    ASSERT_TRUE(e2e::press(window, "streamingSafe"));
    ASSERT_TRUE(loudnessBecomes(-14.0));
    ASSERT_TRUE(e2e::press(window, "settings.paste"));
    // A failed paste is recorded without ending the test, so the preset file is still tried.
    EXPECT_TRUE(loudnessBecomes(-8.0))
        << "paste left loudness at " << vm.store().options.get().loudness << ": " << e2e::describe(vm);

    ASSERT_TRUE(e2e::press(window, "settings.save"));
    ASSERT_TRUE(e2e::answerFileDialog(presets, QStringLiteral("Club.zantoropreset")));
    const fs::path file = presets / "Club.zantoropreset";
    // Existence is tested first because `file_size` throws for a missing file, and the size test
    // keeps the wait going while the file is still empty.
    ASSERT_TRUE(processEventsUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 10s))
        << e2e::describe(vm);

    // Again leaves -8, this time for -11, so that only opening the saved file can bring -8 back.
    ASSERT_TRUE(e2e::press(window, "streamingLoud"));
    ASSERT_TRUE(loudnessBecomes(-11.0));
    ASSERT_TRUE(e2e::press(window, "settings.open"));
    ASSERT_TRUE(e2e::answerFileDialog(presets, QStringLiteral("Club.zantoropreset")));
    EXPECT_TRUE(loudnessBecomes(-8.0)) << "the opened preset left loudness at "
                                       << vm.store().options.get().loudness << ": " << e2e::describe(vm);

    EXPECT_TRUE(e2e::closeStudio(studio));
}

}  // namespace
}  // namespace zantoro
