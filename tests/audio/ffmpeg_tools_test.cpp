#include "audio/ffmpeg_tools.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "audio/support/audio_fixtures.h"
#include "platform/error.h"
#include "platform/thread_priority.h"

namespace zantoro {
namespace {

using testing::TemporaryFolder;

#if defined(__x86_64__)
// Must equal the platform folder name that bundledFFmpegCandidates builds into its paths, or the
// expected lists below no longer match.
const std::string kArch = "linux-x86_64";
#elif defined(__aarch64__)
const std::string kArch = "linux-aarch64";
#else
const std::string kArch = "linux";
#endif

void writeScript(const std::filesystem::path& path, const std::string& body, bool executable = true) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes the file at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
}

// Each known root gives four paths: engine before ffmpeg-custom, first with the platform folder
// and then without. Two roots and the system tool make nine; with an empty first root, 4 + 1 = 5
// remain.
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

// The root outranks the platform folder: the tool found has a plain path under bin, third in the
// list, yet it beats the platform path under share, which is fifth.
TEST(FFmpegTools, LookupPrefersTheExecutablesFolder) {
    TemporaryFolder folder;
    const ResourceBundle bundle(folder / "bin", folder / "share");
    // Succeeds only when the first argument is -version, so the lookup also proves how it calls
    // the tool.
    const std::string ok = "[ \"$1\" = -version ] && exit 0; exit 1";
    writeScript(folder / "bin/engine/bin/ffmpeg", ok);
    writeScript(folder / ("share/engine/" + kArch + "/bin/ffmpeg"), ok);
    EXPECT_EQ(locateBundledFFmpeg(bundledFFmpegCandidates(bundle)), folder / "bin/engine/bin/ffmpeg");
}

TEST(FFmpegTools, UnusableCandidatesAreSkipped) {
    TemporaryFolder folder;
    // Would be created if the file without execute permission were run after all, for example by
    // handing it to a shell.
    const auto marker = folder / "launched";
    const auto notExecutable = folder / "a/ffmpeg";
    writeScript(notExecutable, "touch '" + marker.string() + "'; exit 0", false);
    const auto failing = folder / "b/ffmpeg";
    writeScript(failing, "exit 1");
    // A directory normally has its execute bits set, so a test of permissions alone would accept
    // it.
    const auto directory = folder / "c/ffmpeg";
    std::filesystem::create_directories(directory);
    const auto good = folder / "d/ffmpeg";
    // The self-test runs with the engine environment: the tool's folder first on a short PATH, LC_ALL=C.
    writeScript(good, "[ \"$PATH\" = '" + good.parent_path().string() +
                          ":/usr/bin:/bin' ] && [ \"$LC_ALL\" = C ] && exit 0; exit 1");
    // The good tool comes last, so the call succeeds only if each of the four before it is passed
    // over without ending the search.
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

// A file that does not exist reads as empty text, so linesIn reports 0 for a tool that was not
// launched.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int linesIn(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Returns 0 when nothing is thrown, which differs from both codes the tests expect. An error that
// is not an Error passes through and fails the test.
int64_t errorCodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "Zantoro.Export");
        return error.code;
    }
    return 0;
}

// On a busy machine "-version" may take many seconds: that is a working tool, and one check is enough.
TEST(FFmpegTools, ToolAnsweringAfterFifteenSecondsPassesOnceForTheProcess) {
    TemporaryFolder folder;
    const auto slow = folder / "slow/ffmpeg";
    // The line is written before the sleep, so a check that was given up early and started again
    // would show as a second run.
    writeScript(slow, "echo run >> '" + (folder / "runs").string() + "'; sleep 15; exit 0");
    FFmpegLocator locator([&] { return std::vector<std::filesystem::path>{slow}; });
    EXPECT_EQ(locator.locate(), slow);
    // Answered from the remembered result: the script would otherwise append a second line.
    EXPECT_EQ(locator.locate(), slow);
    EXPECT_EQ(linesIn(folder / "runs"), 1);
}

// A tool that does not answer within the limit is reported as such (a retry may pass), never as missing,
// and the next call checks again.
TEST(FFmpegTools, UnansweredCheckSaysSoAndIsRetried) {
    TemporaryFolder folder;
    const auto tool = folder / "bin/ffmpeg";
    // Its existence tells the script that it has run before. The script creates it before it
    // hangs, so the kill at the 300 ms limit leaves it in place for the next run. The exec makes
    // sleep the process that gets killed, rather than a child left behind by the shell.
    const auto answered = folder / "answered";
    // The first run hangs until it is killed; later runs answer at once.
    writeScript(tool, "echo run >> '" + (folder / "runs").string() + "'; [ -e '" + answered.string() +
                          "' ] && exit 0; touch '" + answered.string() + "'; exec sleep 600");
    FFmpegLocator locator([&] { return std::vector<std::filesystem::path>{tool}; },
                          std::chrono::milliseconds(300));
    EXPECT_EQ(errorCodeOf([&] { locator.locate(); }), 21);
    // The new limit applies to the next check on the same locator; the earlier timeout must not
    // have been remembered as an answer.
    locator.setCheckLimit(kFFmpegCheckLimit);
    EXPECT_EQ(locator.locate(), tool);
    EXPECT_EQ(locator.locate(), tool);
    // Three calls but two launches: the one that timed out and the one that passed. The third call
    // reuses the pass.
    EXPECT_EQ(linesIn(folder / "runs"), 2);
}

TEST(FFmpegTools, MissingOnlyWhenNoCandidateCanStart) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* contents;  // the whole executable file; none: absent
        int64_t code;
    };
    // What separates the codes is whose doing the failure was. A non-zero exit, a segmentation
    // fault or an unloadable file is the tool's own and gives 20; SIGKILL comes from elsewhere, so
    // the tool may be fine and the code is 21. The "\x7f" stands apart from "ELF" because E would
    // be read as another hexadecimal digit.
    const Case cases[] = {
        {"absent", nullptr, 20},
        {"fails -version", "#!/bin/sh\nexit 1\n", 20},
        {"crashes", "#!/bin/sh\nkill -SEGV $$\n", 20},
        {"not a program for this computer",
         "\x7f"
         "ELF garbage",
         20},
        {"killed from outside", "#!/bin/sh\nkill -KILL $$\n", 21},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto tool = folder / item.name / "ffmpeg";
        if (item.contents) {
            std::filesystem::create_directories(tool.parent_path());
            std::ofstream(tool) << item.contents;
            chmod(tool.c_str(), 0755);
        }
        EXPECT_EQ(errorCodeOf([&] { locateBundledFFmpeg({tool}); }), item.code);
        // A fresh locator for each case, so no earlier result can answer; it must report the same
        // code as the plain lookup.
        FFmpegLocator locator([&] { return std::vector<std::filesystem::path>{tool}; });
        EXPECT_EQ(errorCodeOf([&] { locator.locate(); }), item.code);
    }
    // One working candidate is enough, wherever it is in the list.
    const auto good = folder / "good/ffmpeg";
    writeScript(good, "exit 0");
    // The killed candidate alone would give 21, but a later success outweighs it.
    EXPECT_EQ(locateBundledFFmpeg({folder / "absent/ffmpeg", folder / "killed from outside/ffmpeg", good}),
              good);
}

// Renders and imports asking at the same moment share one check instead of starting one each.
TEST(FFmpegTools, CallersDuringACheckShareIt) {
    TemporaryFolder folder;
    const auto tool = folder / "bin/ffmpeg";
    const auto release = folder / "release";
    writeScript(tool, "echo run >> '" + (folder / "runs").string() + "'; while [ ! -e '" + release.string() +
                          "' ]; do sleep 0.02; done; exit 0");
    FFmpegLocator locator([&] { return std::vector<std::filesystem::path>{tool}; });
    std::filesystem::path first, second;
    std::thread a([&] { first = locator.locate(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The second caller starts only once the script has written its line, so the first check is
    // known to be running. The deadline keeps a script that never starts from hanging the loop.
    while (!std::filesystem::exists(folder / "runs") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread b([&] { second = locator.locate(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // mostly lets b join the running check
    // The script looks only for the file's existence. If b was slow and asks after the check has
    // ended, it gets the remembered tool, so the count below is 1 either way.
    std::ofstream(release) << "go";
    a.join();
    b.join();
    EXPECT_EQ(first, tool);
    EXPECT_EQ(second, tool);
    EXPECT_EQ(linesIn(folder / "runs"), 1);
}

// A render runs at a lowered priority; the check it asks for runs at the studio's own.
TEST(FFmpegTools, ChecksRunAtTheStudiosPriorityWhateverTheCallers) {
    TemporaryFolder folder;
    const auto tool = folder / "bin/ffmpeg";
    const auto seen = folder / "niceness";
    writeScript(tool, "nice > '" + seen.string() + "'; exit 0");
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // Niceness ends at 19 on Linux. From a base of 10 or more, adding 10 would be cut short and
    // the comparison below would not hold.
    if (base > 9) GTEST_SKIP() << "the test program already runs at nice " << base;
    FFmpegLocator locator([&] { return std::vector<std::filesystem::path>{tool}; });
    std::string direct, located;
    // On Linux niceness belongs to a thread and is inherited by the children it starts. A thread
    // of its own keeps the lowered priority away from later tests, since raising it again usually
    // needs privileges.
    std::thread render([&] {
        lowerCallingThreadPriority(10);
        EXPECT_EQ(checkFFmpeg(tool), FFmpegCheck::passed);
        // Read before the next check, because each run of the script overwrites the file.
        direct = readFile(seen);
        EXPECT_EQ(locator.locate(), tool);
        located = readFile(seen);
    });
    render.join();
    EXPECT_EQ(direct, std::to_string(base + 10) + "\n");  // the caller's own priority, for comparison
    EXPECT_EQ(located, std::to_string(base) + "\n");
}

TEST(FFmpegTools, EnvironmentsHoldExactlyFourVariables) {
    const auto ffmpeg = makeFFmpegEnvironment("/A/B/ffmpeg");
    const auto engine = makeEngineProcessEnvironment("/A/B/ffmpeg");
    EXPECT_EQ(ffmpeg.at("PATH"), "/A/B:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(engine.at("PATH"), "/A/B:/usr/bin:/bin");
    // The size of 4 together with the four names looked up here and above proves that nothing else
    // is passed on, such as variables of the test program's own environment.
    for (const auto* environment : {&ffmpeg, &engine}) {
        EXPECT_EQ(environment->size(), 4u);
        EXPECT_EQ(environment->at("LC_ALL"), "C");
        EXPECT_FALSE(environment->at("HOME").empty());
        // Trailing slashes are cut off: for "/tmp/" the last other character is at index 3, so the
        // first 4 characters, "/tmp", are kept.
        EXPECT_EQ(environment->at("TMPDIR"),
                  std::filesystem::temp_directory_path().string().substr(
                      0, std::filesystem::temp_directory_path().string().find_last_not_of('/') + 1));
    }
    EXPECT_EQ(makeFFmpegEnvironment("/A/B/").at("PATH").substr(0, 5), "/A/B:");
}

// Removal is a best-effort clean-up: a folder that is already gone and one that cannot be deleted
// must both return without an exception, which would fail the test.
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
