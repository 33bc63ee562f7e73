#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "localization/app_localization.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro::e2e {

using testing::kBackgroundWorkLimit;
using testing::processEventsUntil;
using testing::testBundle;

// The test's QApplication on the platform the environment names; fails the scenario unless that is xcb
// (the scenarios run under xvfb-run).
::testing::AssertionResult startOnX11();

// A studio's own folders in a temporary folder: the library under data/ (data/Zantoro), temporary files in
// tmp/, settings and texts of its own. The application-support root points at data/ while it lives.
struct StudioFolders {
    StudioFolders();
    ~StudioFolders();
    StudioFolders(const StudioFolders&) = delete;
    StudioFolders& operator=(const StudioFolders&) = delete;

    const std::filesystem::path& root() const { return folder.path(); }
    // The studio's options on these folders, in English. `audible` plays into a silent device that
    // consumes samples at the real rate (so the playhead moves); otherwise the device never renders.
    StudioApplication::Options options(bool audible = false);

    testing::TemporaryFolder folder;
    std::filesystem::path data = folder.path() / "data";
    std::filesystem::path library = data / "Zantoro";
    std::filesystem::path tmp = folder.path() / "tmp";
    SettingsStore settings{folder.path() / "settings.json"};
    AppLocalization localization{testBundle(), settings};
};

// A studio with these options, shown; none when its window was never exposed.
std::unique_ptr<StudioApplication> startStudio(const StudioApplication::Options& options);

// Closes the window (the studio shuts down as on quit) and lets the runner start children again.
::testing::AssertionResult closeStudio(std::unique_ptr<StudioApplication>& studio);

// One file dropped from the file manager onto the sidebar's add button.
::testing::AssertionResult dropOnAddButton(StudioMainWindow& window, const std::filesystem::path& file);

// The tracks' names and stages, the selected track's master versions, the banner and the error: for
// failure messages.
std::string describe(MasteringStudioViewModel& vm);

// Whether that track has its master and is no longer being rendered.
bool isMastered(MasteringStudioViewModel& vm, const Uuid& id);
// Whether the track's mastering has ended, done or failed (its stage, or an error shown): the end a wait
// for it stops at, so that a failed master fails the scenario at once.
bool hasMasteringEnded(MasteringStudioViewModel& vm, const Uuid& id);
// Whether the selected track's `version` has ended its render, done or failed: it is no longer loading.
bool hasVersionEnded(MasteringStudioViewModel& vm, DynamicsStyle version);

// Whether the process `pid` (a child of this one) has ended: gone, or ended and not yet reaped.
bool hasEnded(pid_t pid);

// What changes while the studio in this process works: the processor time of its work threads (renders,
// pools, exports) and of the tools they run, and its published tracks, versions and progress.
std::string studioWorkInMotion(MasteringStudioViewModel& vm);

// How long the studio's work may stand still before a wait for it counts it as hung, and how long such a
// wait may last at most. The renders of versions nobody waits for run below normal priority: on a busy
// machine they get a sliver of a core, and take many times their quiet time, but they move.
inline constexpr std::chrono::seconds kStalledWorkLimit{120};
inline constexpr std::chrono::seconds kMovingWorkLimit{1200};

// Runs the event loop until `ended` holds: the end of work of the studio's (an import, a master, a
// version, an export), done or failed, so a failure ends the wait at once and the caller says which. It
// waits as long as the work moves (studioWorkInMotion); it fails when the work stood still for
// kStalledWorkLimit, or after kMovingWorkLimit.
::testing::AssertionResult waitForStudioWork(MasteringStudioViewModel& vm,
                                             const std::function<bool()>& ended);

// A visible, enabled button of that object name in the window, or null.
QAbstractButton* enabledButton(QWidget& window, const QString& name);
void click(QWidget* target);
// Waits (bounded) for the visible, enabled button of that name and clicks it.
::testing::AssertionResult press(QWidget& window, const QString& name);

QFileDialog* visibleFileDialog();
// Answers the file dialog on screen: its folder set to `folder`, `name` typed into its name field (the
// suggested name kept when none), then its accept button clicked. `accepted` receives the name it held.
::testing::AssertionResult answerFileDialog(const std::filesystem::path& folder,
                                            const std::optional<QString>& name,
                                            std::string* accepted = nullptr);

// A few seconds of a stereo tone with some noise, written as a float WAV.
void writeSong(const std::filesystem::path& file, double seconds, double frequency);

// Processes whose parent is `parent` and whose program name is `name` ("ffmpeg").
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

using testing::isEmptyFolder;

// Entries named "ZantoroDecode-*" in `folder`.
std::vector<std::filesystem::path> decodeFoldersIn(const std::filesystem::path& folder);

}  // namespace zantoro::e2e
