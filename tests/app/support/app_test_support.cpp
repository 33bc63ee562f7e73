#include "app/support/app_test_support.h"

#include <QElapsedTimer>
#include <QThread>

#include "audio/child_process.h"
#include "platform/null_audio_output_device.h"

namespace zantoro::testing {

namespace {

// Quitting a studio stops the runner from starting children for the rest of the process; the next test
// starts afresh.
class AllowChildProcessesAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { allowChildProcesses(); }
};

const bool kListenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AllowChildProcessesAfterEachTest);
    return true;
}();

}  // namespace

QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "zantoro_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // Offscreen unless the run names a platform (the end-to-end scenarios run on xcb under Xvfb).
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform cannot size window frames and says so for every window.
        static QtMessageHandler previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QLatin1String("propagateSizeHints"))) return;
            if (previous) previous(type, context, message);
        });
        auto* app = new QApplication(argc, argv);
        // Closing a test's window must not end anything.
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *application;
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

ResourceBundle testBundle() {
    return ResourceBundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin",
                          ZANTORO_TEST_RESOURCES);
}

StudioApplication::Options studioOptionsFor(LocalizedEnvironment& environment) {
    StudioApplication::Options options;
    options.localization = &environment.localization;
    options.settings = &environment.settings;
    options.preferredLanguages = std::vector<std::string>{"en"};
    options.audioOutput = [] { return std::make_unique<NullAudioOutputDevice>(); };
    options.folders = LibraryFolders::under(environment.folder.path() / "data");
    options.temporaryFolder = environment.folder.path();
    options.diagnosticsLog = environment.folder.path() / "Logs" / "diagnostics.log";
    return options;
}

bool isEmptyFolder(const std::filesystem::path& folder) {
    std::error_code error;
    return !std::filesystem::exists(folder, error) || std::filesystem::is_empty(folder, error);
}

}  // namespace zantoro::testing
