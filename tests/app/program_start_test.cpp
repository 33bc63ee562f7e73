#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"
#include "audio/child_process.h"

namespace zantoro {
namespace {

// The program itself, started as a desktop would start it.
ChildProcessResult startProgram(ProcessEnvironment environment) {
    ChildProcessOptions options;
    options.environment = std::move(environment);
    options.timeout = std::chrono::seconds(60);
    return runChildProcess(ZANTORO_PROGRAM, {ZANTORO_PROGRAM}, options);
}

TEST(ProgramStart, WithoutADisplayItSaysSoInOneLineAndFails) {
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: Qt would abort; the program explains instead.
    ChildProcessResult result = startProgram({{"HOME", "/nonexistent"}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_FALSE(result.wasSignaled) << terminationDescription(result);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.terminationStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    const std::string& message = result.standardError;
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
    EXPECT_NE(message.find("DISPLAY"), std::string::npos) << message;
}

TEST(ProgramStart, SigtermQuitsTheRunningStudioInOrder) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    QProcess program;
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(folder.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((folder.path() / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("TMPDIR", QString::fromStdString(folder.path().string()));
    // The sanitizers' leak report at exit is about the build, not about this test.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    program.setProcessEnvironment(environment);
    program.start(ZANTORO_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(30000));
    // The library folder appears once the studio's view model has restored it: the window is up.
    const std::filesystem::path library = folder.path() / "data" / "Zantoro" / "Library";
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(library); },
                                            std::chrono::seconds(60)));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace zantoro
