#pragma once

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <gmock/gmock.h>

#include "app/studio_application.h"
#include "app/studio_shell_model.h"
#include "localization/app_localization.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro::testing {

// The process's QApplication, made on first use: offscreen unless QT_QPA_PLATFORM names another platform.
// Closing the last window ends nothing, and the runner may start children again after each test.
QApplication& testApplication();

// Runs the event loop until `condition` holds or `limit` passes; true when it held.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// How long a test waits for work it does not run itself (an import, a render in ffmpeg, a child process)
// before it counts the work as hung. Such a wait ends at the work's own end: its condition holds when the
// work is done and when it failed, so a failure ends it at once and the test then says which. This bound
// only catches a hang, so it is set for a busy machine, where that work takes many times its usual time
// (the renders of versions nobody waits for run below normal priority and give way to any other program),
// and stays well within the CTest timeout of the tests that use it.
inline constexpr std::chrono::seconds kBackgroundWorkLimit{360};

// The built resources (translation tables) as a bundle.
ResourceBundle testBundle();

// A text lookup and settings of their own, in a temporary folder.
struct LocalizedEnvironment {
    TemporaryFolder folder;
    SettingsStore settings{folder.path() / "settings.json"};
    AppLocalization localization{testBundle(), settings};
};

// True when the folder is missing or holds nothing.
bool isEmptyFolder(const std::filesystem::path& folder);

// A studio on the null audio device in English, with its library under the environment's "data" folder and
// its temporary files in the environment's folder.
StudioApplication::Options studioOptionsFor(LocalizedEnvironment& environment);

class MockShellModel : public StudioShellModel {
public:
    MOCK_METHOD(void, togglePlayback, (), (override));
    MOCK_METHOD(void, skipPlayback, (double seconds), (override));
    MOCK_METHOD(void, toggleLoop, (), (override));
    MOCK_METHOD(void, seekPlayback, (double seconds), (override));
    MOCK_METHOD(bool, isExportPresented, (), (const, override));
    MOCK_METHOD(bool, isExportWorking, (), (const, override));
    MOCK_METHOD(std::optional<UserFacingError>, presentedError, (), (const, override));
    MOCK_METHOD(void, clearPresentedError, (), (override));
    MOCK_METHOD(void, flushPendingChanges, (), (override));
    MOCK_METHOD(void, stopPlayback, (), (override));
};

}  // namespace zantoro::testing
