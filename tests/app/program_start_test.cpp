#include <QProcess>
#include <QProcessEnvironment>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/support/app_test_support.h"
#include "audio/child_process.h"
#include "audio/float32_audio_clip.h"
#include "audio/pcm_buffer.h"
#include "studio/support/stored_track_json.h"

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

// The program's environment with its own folders under `home`, offscreen.
QProcessEnvironment programEnvironment(const std::filesystem::path& home) {
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("TMPDIR", QString::fromStdString(home.string()));
    // The sanitizers' leak report at exit is about the build, not about this test.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    return environment;
}

// The names of the tracks library.json lists (none while it is missing or half written).
std::multiset<std::string> libraryTrackNames(const std::filesystem::path& library) {
    std::ifstream file(library / "library.json");
    std::stringstream text;
    text << file.rdbuf();
    std::multiset<std::string> names;
    const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object() || !document.contains("tracks") || !document["tracks"].is_array()) return names;
    for (const auto& track : document["tracks"])
        if (track.is_object() && track.contains("name") && track["name"].is_string())
            names.insert(track["name"].get<std::string>());
    return names;
}

void writeTone(const std::filesystem::path& file, double frequency) {
    const double rate = 44100;
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(rate)));
    for (size_t i = 0; i < channels[0].size(); ++i)
        channels[0][i] = channels[1][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * frequency * i / rate));
    WavImage bytes = Float32AudioClip::float32WavData(*PcmBuffer::fromChannels(rate, channels));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

TEST(ProgramStart, ASecondStartHandsItsSongToTheRunningStudioAndNothingIsLost) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const std::filesystem::path library = folder.path() / "data" / "Zantoro" / "Library";
    writeTone(folder.path() / "First Song.wav", 330);
    writeTone(folder.path() / "Café Second.wav", 440);
    // What a crash leaves behind: the lock file and the socket of a studio that no longer runs.
    std::filesystem::create_directories(library.parent_path());
    std::ofstream(library.parent_path() / ".instance.lock") << "999999\n";

    QProcess first;
    first.setProcessEnvironment(programEnvironment(folder.path()));
    first.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    first.start(ZANTORO_PROGRAM, {"First Song.wav"});
    ASSERT_TRUE(first.waitForStarted(30000));
    // Each wait for the program ends when it does what is waited for, or when it ends (then the test says
    // so at once); the bound is for a hang on a loaded machine.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            return libraryTrackNames(library) == std::multiset<std::string>{"First Song"} ||
                   first.state() == QProcess::NotRunning;
        },
        testing::kBackgroundWorkLimit))
        << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    // The desktop starts the program again with another song (a relative path, from its own folder).
    QProcess second;
    second.setProcessEnvironment(programEnvironment(folder.path()));
    second.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    second.start(ZANTORO_PROGRAM, {"Café Second.wav"});
    ASSERT_TRUE(second.waitForStarted(30000));
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            return libraryTrackNames(library) == std::multiset<std::string>{"First Song", "Café Second"} ||
                   first.state() == QProcess::NotRunning;
        },
        testing::kBackgroundWorkLimit));
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    // Both songs, and both songs' audio, after the studio quit.
    EXPECT_EQ(libraryTrackNames(library), (std::multiset<std::string>{"First Song", "Café Second"}));
    size_t sources = 0;
    for (const auto& entry : std::filesystem::directory_iterator(library.parent_path() / "LibraryAudio"))
        if (entry.path().filename().string().find("-source.") != std::string::npos) ++sources;
    EXPECT_EQ(sources, 2u);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Only problems reach the terminal; the diagnostics log keeps the rest. A studio that starts over a stored
// library refuses, at every start, a save that would write the library before it is restored, and its
// background versions start, run and are ended by the quit: all routine, none of it on the terminal, and no
// tool's output line by line.
TEST(ProgramStart, AStartOverAStoredLibraryKeepsItsRoutineLinesInTheLogNotOnTheTerminal) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const std::filesystem::path data = folder.path() / "data" / "Zantoro";
    std::filesystem::create_directories(data / "Library");
    std::filesystem::create_directories(data / "LibraryAudio");
    const std::string id = "0B6F8C2E-3C1A-4D55-9E7B-2F4A6C8D0E11";
    writeTone(data / "LibraryAudio" / (id + "-source.float32.wav"), 330);
    writeTone(data / "LibraryAudio" / (id + "-master.float32.wav"), 330);
    nlohmann::json track = test::storedTrack(id, "Night Drive");
    track["fileSize"] = "345 KB";
    track["hasMasteredAudio"] = true;
    track["previewSource"] = "Mastered";
    track["masteredFilename"] = id + "-master.float32.wav";
    std::ofstream(data / "Library" / "library.json")
        << nlohmann::json{{"tracks", {track}}, {"selectedTrackID", id}}.dump(2);

    QProcess program;
    program.setProcessEnvironment(programEnvironment(folder.path()));
    program.start(ZANTORO_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(30000));
    const std::filesystem::path log = data / "Logs" / "diagnostics.log";
    const bool logged =
        testing::processEventsUntil(
            [&] {
                return fileText(log).find("Zantoro skipped an empty library snapshot") != std::string::npos ||
                       program.state() == QProcess::NotRunning;
            },
            testing::kBackgroundWorkLimit) &&
        program.state() == QProcess::Running;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    const std::string printed = program.readAllStandardOutput().toStdString();
    EXPECT_TRUE(logged) << "the log holds: " << fileText(log) << "\nthe terminal got: " << printed;
    EXPECT_EQ(printed.find("skipped an empty library snapshot"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("background master started"), std::string::npos) << printed;
    // Whatever problem is told, it is told in lines of the studio's own, never a tool's output.
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("Zantoro ", 0), 0u) << line;
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

TEST(ProgramStart, SigtermQuitsTheRunningStudioInOrder) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    QProcess program;
    program.setProcessEnvironment(programEnvironment(folder.path()));
    program.start(ZANTORO_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(30000));
    // The library folder appears once the studio's view model has restored it: the window is up.
    const std::filesystem::path library = folder.path() / "data" / "Zantoro" / "Library";
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return std::filesystem::exists(library) || program.state() == QProcess::NotRunning; },
        testing::kBackgroundWorkLimit));
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace zantoro
