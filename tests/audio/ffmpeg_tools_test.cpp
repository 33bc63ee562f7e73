#include "audio/ffmpeg_tools.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "audio/support/audio_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TemporaryFolder;

#if defined(__x86_64__)
const std::string kArch = "linux-x86_64";
#elif defined(__aarch64__)
const std::string kArch = "linux-aarch64";
#else
const std::string kArch = "linux";
#endif

void writeScript(const std::filesystem::path& path, const std::string& body, bool executable = true) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FFmpegTools, CandidatesInOrderThenTheSystemTool) {
    const ResourceBundle bundle("/opt/z/bin", "/opt/z/share/zantoro");
    const auto candidates = bundledFFmpegCandidates(bundle);
    const std::vector<std::filesystem::path> expected = {
        "/opt/z/bin/engine/" + kArch + "/bin/ffmpeg",
        "/opt/z/bin/ffmpeg-custom/" + kArch + "/bin/ffmpeg",
        "/opt/z/bin/engine/bin/ffmpeg",
        "/opt/z/bin/ffmpeg-custom/bin/ffmpeg",
        "/opt/z/share/zantoro/engine/" + kArch + "/bin/ffmpeg",
        "/opt/z/share/zantoro/ffmpeg-custom/" + kArch + "/bin/ffmpeg",
        "/opt/z/share/zantoro/engine/bin/ffmpeg",
        "/opt/z/share/zantoro/ffmpeg-custom/bin/ffmpeg",
        "/usr/bin/ffmpeg",
    };
    EXPECT_EQ(candidates, expected);
    // A folder the bundle does not know contributes nothing.
    EXPECT_EQ(bundledFFmpegCandidates(ResourceBundle("", "/r")).size(), 5u);
}

TEST(FFmpegTools, LookupPrefersTheExecutablesFolder) {
    TemporaryFolder folder;
    const ResourceBundle bundle(folder / "bin", folder / "share");
    const std::string ok = "[ \"$1\" = -version ] && exit 0; exit 1";
    writeScript(folder / "bin/engine/bin/ffmpeg", ok);
    writeScript(folder / ("share/engine/" + kArch + "/bin/ffmpeg"), ok);
    EXPECT_EQ(locateBundledFFmpeg(bundledFFmpegCandidates(bundle)), folder / "bin/engine/bin/ffmpeg");
}

TEST(FFmpegTools, UnusableCandidatesAreSkipped) {
    TemporaryFolder folder;
    const auto marker = folder / "launched";
    const auto notExecutable = folder / "a/ffmpeg";
    writeScript(notExecutable, "touch '" + marker.string() + "'; exit 0", false);
    const auto failing = folder / "b/ffmpeg";
    writeScript(failing, "exit 1");
    const auto directory = folder / "c/ffmpeg";
    std::filesystem::create_directories(directory);
    const auto good = folder / "d/ffmpeg";
    // The self-test runs with the engine environment: the tool's folder first on a short PATH, LC_ALL=C.
    writeScript(good, "[ \"$PATH\" = '" + good.parent_path().string() +
                          ":/usr/bin:/bin' ] && [ \"$LC_ALL\" = C ] && exit 0; exit 1");
    EXPECT_EQ(locateBundledFFmpeg({folder / "missing", notExecutable, failing, directory, good}), good);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(canRunFFmpeg(failing));
    EXPECT_FALSE(canRunFFmpeg(folder / "missing"));
}

TEST(FFmpegTools, NoUsableCandidateThrowsExport20) {
    TemporaryFolder folder;
    try {
        locateBundledFFmpeg({folder / "nothing", folder / "else"});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "Zantoro.Export");
        EXPECT_EQ(error.code, 20);
        EXPECT_EQ(error.description,
                  "The bundled FFmpeg audio engine is missing or cannot run on this computer. Reinstall "
                  "Zantoro and try "
                  "again.");
    }
}

TEST(FFmpegTools, EnvironmentsHoldExactlyFourVariables) {
    const auto ffmpeg = makeFFmpegEnvironment("/A/B/ffmpeg");
    const auto engine = makeEngineProcessEnvironment("/A/B/ffmpeg");
    EXPECT_EQ(ffmpeg.at("PATH"), "/A/B:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(engine.at("PATH"), "/A/B:/usr/bin:/bin");
    for (const auto* environment : {&ffmpeg, &engine}) {
        EXPECT_EQ(environment->size(), 4u);
        EXPECT_EQ(environment->at("LC_ALL"), "C");
        EXPECT_FALSE(environment->at("HOME").empty());
        EXPECT_EQ(environment->at("TMPDIR"),
                  std::filesystem::temp_directory_path().string().substr(
                      0, std::filesystem::temp_directory_path().string().find_last_not_of('/') + 1));
    }
    EXPECT_EQ(makeFFmpegEnvironment("/A/B/").at("PATH").substr(0, 5), "/A/B:");
}

TEST(FFmpegTools, WorkFolderRemovalIsQuiet) {
    TemporaryFolder folder;
    const auto work = folder / "work";
    std::filesystem::create_directories(work / "inner");
    std::ofstream(work / "inner/file") << "x";
    removeExportWorkDirectory(work);
    EXPECT_FALSE(std::filesystem::exists(work));
    removeExportWorkDirectory(work);       // gone already
    removeExportWorkDirectory("/proc/1");  // cannot be removed
}

TEST(FFmpegTools, FFprobeLivesBesideFFmpeg) {
    EXPECT_EQ(ffprobeBeside("/usr/bin/ffmpeg"), std::filesystem::path("/usr/bin/ffprobe"));
}

}  // namespace
}  // namespace zantoro
