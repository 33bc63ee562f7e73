/*
 * Prepares the process for widget tests through googletest hooks registered during static
 * initialisation, before the tests run. An environment builds the application and its temporary
 * folder once, a listener puts language and layout direction back after each test, and the
 * remaining helpers change the language or the C locale from within a test.
 */
#include "views/support/views_test_environment.h"

#include <QApplication>
#include <QLocale>

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "localization/app_localization.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"

namespace zantoro::testing {

namespace {

// One application object for every widget test; texts come from the build's translation tables and
// settings go to a throwaway file, never to the user's.
class ViewsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        namespace fs = std::filesystem;
        // The process id keeps test processes that run at the same time in separate folders.
        folder_ = fs::temp_directory_path() / ("zantoro-views-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        SettingsStore::setSharedPathForTesting(folder_ / "settings.json");
        ResourceBundle::setMainForTesting(ResourceBundle(folder_, ZANTORO_TEST_RESOURCES));
        static int argc = 1;
        static char name[] = "zantoro_views_tests";
        static char* argv[] = {name, nullptr};
        // Qt picks its platform plugin while QApplication is constructed, so the variable has to
        // be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc, argv);
        // QApplication sets the process locale from the environment; widgets must not care.
        AppLocalization::shared().setLanguage("en", false);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        std::error_code ignored;
        // With an error_code, a failed removal is reported there instead of thrown, so it cannot
        // fail the teardown.
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    QApplication* app_ = nullptr;
    std::filesystem::path folder_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ViewsEnvironment);

class LanguageReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        AppLocalization::shared().setLanguage("en", false);
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }
};

// The variable exists only so that its initialiser runs before main; googletest takes ownership of
// the listener.
[[maybe_unused]] const bool listenerAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LanguageReset);
    return true;
}();

}  // namespace

void setViewLanguage(const std::string& id) {
    AppLocalization::shared().setLanguage(id, false);
}

GermanNumberLocale::GermanNumberLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because the next setlocale call may overwrite the buffer that `current`
    // points to.
    previous_ = current ? current : "C";
    active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!active) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed; checked under the C locale only";
}

GermanNumberLocale::~GermanNumberLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

}  // namespace zantoro::testing
