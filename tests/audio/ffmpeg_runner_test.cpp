/*
 * Runs real shell scripts and system tools through runFFmpeg and runChildProcess and checks what
 * comes back: both output texts, errors, environment, working folder, time limits and progress. A
 * failed command surfaces as an Error built from its exit and its output, while a command that
 * could not be launched keeps the POSIX error of the launch. Progress is tested twice, through a
 * child's output and on FFmpegProgressParser directly, where consume joins chunks into lines and
 * progressFraction judges one line against the values reported before it. Most progress tests use
 * a total of 3 seconds, so 1500000 microseconds is 0.5.
 */
#include "audio/ffmpeg_runner.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "audio/child_process.h"
#include "audio/ffmpeg_tools.h"
#include "audio/support/audio_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using ::testing::ElementsAre;
using testing::TemporaryFolder;

// Turns the thrown Error into a return value so a test can check its fields one by one. Anything
// other than an Error passes through and fails the test by itself.
Error runExpectingError(const std::vector<std::string>& arguments,
                        const std::string& executable = "/bin/sh") {
    try {
        runFFmpeg(executable, arguments);
    } catch (const Error& error) {
        return error;
    }
    // ADD_FAILURE records the failure and carries on, because FAIL returns without a value and
    // cannot be used in a function that returns an Error. The empty Error below exists only to
    // satisfy the return type.
    ADD_FAILURE() << "no error thrown";
    return Error("", 0, "");
}

TEST(RunFFmpeg, ReturnsBothTextsOnSuccess) {
    const FFmpegOutput output = runFFmpeg("/bin/sh", {"-c", "printf 'out text'; printf 'err text' >&2"});
    EXPECT_EQ(output.standardOutput, "out text");
    EXPECT_EQ(output.standardError, "err text");
}

// The detail is the error text with surrounding white space trimmed, then the output if that is
// blank, then the exit code if both are. In the fourth case the error text is only " \n", so "out"
// is used; in the second nothing was printed, so "exit code 255" is.
TEST(RunFFmpeg, FailureDescriptionsCarryCommandAndDetail) {
    struct Case {
        const char* script;
        int64_t code;
        const char* detail;
    };
    const Case cases[] = {
        {"printf '  Invalid argument\\n' >&2; exit 1", 1, "Invalid argument"},
        {"exit 255", 255, "exit code 255"},
        {"printf '\\n  only output \\n'; exit 3", 3, "only output"},
        {"printf 'out'; printf ' \\n' >&2; exit 4", 4, "out"},  // blank error text falls back to the output
        {"printf 'both out'; printf 'both err' >&2; exit 5", 5, "both err"},
    };
    for (const auto& c : cases) {
        const Error error = runExpectingError({"-c", c.script});
        EXPECT_EQ(error.domain, "Zantoro.FFmpeg") << c.script;
        EXPECT_EQ(error.code, c.code) << c.script;
        EXPECT_EQ(error.description, std::string("Command failed: /bin/sh -c ") + c.script + "\n" + c.detail);
    }
}

TEST(RunFFmpeg, SignalEndsAreReportedAsTheirNumber) {
    const Error error = runExpectingError({"-c", "kill -9 $$"});
    EXPECT_EQ(error.code, 9);
    // The code is the signal's number; the text says it was a signal, not an exit status.
    EXPECT_EQ(error.description, "Command failed: /bin/sh -c kill -9 $$\nsignal 9 (SIGKILL)");
}

// A launch failure must keep its POSIX domain and errno, so callers can tell it from a tool that
// ran and failed. The second file holds a valid script header but has no execute permission, which
// gives EACCES instead of ENOENT.
TEST(RunFFmpeg, LaunchErrorsPassThroughUnchanged) {
    TemporaryFolder folder;
    const auto missing = runExpectingError({}, (folder / "no-such-tool").string());
    EXPECT_EQ(missing.domain, "POSIX");
    EXPECT_EQ(missing.code, ENOENT);
    const auto notExecutable = folder / "plain-file";
    testing::writeFile(notExecutable, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    const auto denied = runExpectingError({}, notExecutable.string());
    EXPECT_EQ(denied.domain, "POSIX");
    EXPECT_EQ(denied.code, EACCES);
}

// The script fills standard error completely before it writes any standard output. A runner that
// read one pipe to its end before the other would wait for output while the child waits for room.
// The 300000 output bytes also contain no newline, so with progress on, the parser sees one very
// long unfinished line and the text must still be returned whole.
TEST(RunFFmpeg, HugeOutputOnBothPipesDoesNotHangWithOrWithoutProgress) {
    // Far more than a pipe holds, on both pipes, before the child can exit.
    const std::string script =
        "head -c 400000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o";
    const auto plain = runFFmpeg("/bin/sh", {"-c", script});
    EXPECT_EQ(plain.standardError.size(), 400000u);
    EXPECT_EQ(plain.standardOutput.size(), 300000u);
    const auto withProgress =
        runFFmpeg("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, FFmpegProgress{3, [](double) {}});
    EXPECT_EQ(withProgress.standardError.size(), 400000u);
    EXPECT_EQ(withProgress.standardOutput.size(), 300000u);
    const Error failing = runExpectingError({"-c", script + "; exit 1"});
    EXPECT_EQ(failing.code, 1);
}

// readlink names what descriptor 0 points to, and cat then proves it is at its end: with an
// inherited terminal or open pipe, cat would wait and "end" would not be printed.
TEST(RunFFmpeg, ChildStandardInputIsDevNull) {
    const auto output = runFFmpeg("/bin/sh", {"-c", "readlink /proc/self/fd/0; cat; echo end"});
    EXPECT_EQ(output.standardOutput, "/dev/null\nend\n");
}

TEST(RunFFmpeg, EnvironmentIsExactlyTheOneGivenOrTheToolDefault) {
    const auto given = runFFmpeg("/usr/bin/env", {}, std::nullopt, ProcessEnvironment{{"ONLY", "this"}});
    EXPECT_EQ(given.standardOutput, "ONLY=this\n");
    const auto defaulted = runFFmpeg("/usr/bin/env", {});
    const auto expected = makeFFmpegEnvironment("/usr/bin/env");
    std::string text;
    // The comparison is exact, so it covers the order of the variables as well as their values:
    // the child must receive them in the map's iteration order.
    for (const auto& [name, value] : expected) text += name + "=" + value + "\n";
    EXPECT_EQ(defaulted.standardOutput, text);
    // The tool's own folder comes first and the fixed folders follow, with no removal of
    // duplicates, hence /usr/bin twice for a tool that lives there.
    EXPECT_THAT(defaulted.standardOutput,
                ::testing::HasSubstr("PATH=/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin\n"));
    EXPECT_THAT(defaulted.standardOutput, ::testing::HasSubstr("LC_ALL=C\n"));
}

TEST(RunFFmpeg, WorkingFolderAndVerbatimArguments) {
    TemporaryFolder folder;
    // The argument "sh" becomes $0 and the four after it become "$@"; printf repeats its format
    // for each, so every argument shows up in its own brackets. Had another shell handled them on
    // the way, $HOME and * would have been expanded and the empty one lost.
    const auto output = runFFmpeg(
        "/bin/sh", {"-c", "pwd; printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "*", ""}, folder.path());
    EXPECT_EQ(output.standardOutput, folder.path().string() + "\n[a b][$HOME][*][]");
}

// Octal 377 and 300 are the bytes FF and C0, which are never valid in UTF-8. Each becomes U+FFFD,
// encoded as EF BF BD, and the text around it survives.
TEST(RunFFmpeg, InvalidUtf8IsDecodedLossilyNeverEmptied) {
    const auto output = runFFmpeg("/bin/sh", {"-c", "printf 'ok \\377 then'; printf '\\300err' >&2"});
    EXPECT_EQ(output.standardOutput, "ok \xEF\xBF\xBD then");
    // The literal is split because "e" is a hexadecimal digit: written together, the last escape
    // would swallow it.
    EXPECT_EQ(output.standardError,
              "\xEF\xBF\xBD"
              "err");
}

TEST(RunFFmpeg, ProgressFromTheChildsOutput) {
    std::vector<double> seen;
    const std::string script =
        "printf "
        "'out_time_us=1500000\\nout_time_ms=1500000\\nout_time=00:00:01.500000\\nprogress=continue\\n';"
        "printf 'out_time_us=3000000\\nprogress=end\\n'";
    runFFmpeg("/bin/sh", {"-c", script}, std::nullopt, std::nullopt,
              FFmpegProgress{3, [&](double f) { seen.push_back(f); }});
    // Each block gives one value, 1.5 / 3 and 3 / 3. The repeated time keys and the progress lines
    // add no further calls.
    EXPECT_THAT(seen, ElementsAre(0.5, 1.0));
}

// With a total of 0 no fraction can be formed, so the callback stays silent while the output is
// still collected.
TEST(RunFFmpeg, ZeroDurationReportsNothingButCompletes) {
    int calls = 0;
    const auto output = runFFmpeg("/bin/sh", {"-c", "printf 'out_time_us=1500000\\n'"}, std::nullopt,
                                  std::nullopt, FFmpegProgress{0, [&](double) { ++calls; }});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(output.standardOutput, "out_time_us=1500000\n");
}

// A child started while another run's pipes are open must not hold them: the first run ends when its
// own child exits, even though the second child lives on.
TEST(ChildProcess, PipesDoNotLeakIntoConcurrentChildren) {
    TemporaryFolder folder;
    const auto gateA = folder / "gateA";
    const auto gateB = folder / "gateB";
    ASSERT_EQ(mkfifo(gateA.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(gateB.c_str(), 0600), 0);
    ChildProcessOptions options;
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    // Shared because both this test and the watchdog wait on the same result.
    std::shared_future<ChildProcessResult> first =
        std::async(std::launch::async, [&] {
            return runChildProcess("/bin/sh", {"-c", "read x < '" + gateA.string() + "'; echo first"},
                                   options);
        }).share();
    std::promise<void> secondStarted;
    std::atomic<bool> secondReleased{false};
    std::thread second([&] {
        ChildProcessOptions o = options;
        // A promise can be set once only, so the second child must print a single short line;
        // another chunk would make set_value throw inside the callback.
        o.onStandardOutput = [&](std::string_view) { secondStarted.set_value(); };
        runChildProcess("/bin/sh", {"-c", "echo started; read x < '" + gateB.string() + "'"}, o);
    });
    secondStarted.get_future().wait();
    // Opening a FIFO for writing blocks until a reader has opened it, so this also waits for the
    // first child's shell to reach its read.
    std::ofstream(gateA) << "go\n";
    // Watchdog: if the first run hangs on a leaked pipe, release the second child after a while so the
    // test fails instead of hanging.
    std::thread watchdog([&, watched = first] {
        if (watched.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Set before the gate opens: in a leak the first run can end only after the write
            // below, so the flag is already visible when the test reads it.
            secondReleased = true;
            std::ofstream(gateB) << "go\n";
        }
    });
    const ChildProcessResult result = first.get();
    const bool leaked = secondReleased.load();
    watchdog.join();
    // After a leak the watchdog has already written to gateB. Opening it again could block for
    // good, as its only reader would be gone.
    if (!leaked) std::ofstream(gateB) << "go\n";
    second.join();
    EXPECT_FALSE(leaked);
    EXPECT_EQ(result.standardOutput, "first\n");
}

TEST(ChildProcess, TimeoutKillsOnlyWhenAsked) {
    ChildProcessOptions options;
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    options.timeout = std::chrono::milliseconds(200);
    const auto result = runChildProcess("/bin/sleep", {"30"}, options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.wasSignaled);
    EXPECT_EQ(result.terminationStatus, 9);

    // The limit also holds for a child that closes both pipes and keeps running.
    const auto quiet = runChildProcess("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, options);
    EXPECT_TRUE(quiet.timedOut);
    EXPECT_TRUE(quiet.wasSignaled);
    EXPECT_EQ(quiet.terminationStatus, 9);

    // The opposite case: closed pipes alone must not count as a timeout, and the real exit status
    // must come through.
    options.timeout = std::chrono::seconds(20);
    const auto quick = runChildProcess("/bin/sh", {"-c", "exec >&- 2>&-; exit 3"}, options);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.terminationStatus, 3);
}

TEST(ChildProcess, FailingCallbackStillReapsTheChild) {
    ChildProcessOptions options;
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    options.onStandardOutput = [](std::string_view) { throw std::runtime_error("callback failed"); };
    // 200000 bytes are more than a Linux pipe holds by default (65536), so the child may still be
    // writing when the callback throws. The run must hand that exception to its caller instead of
    // waiting on the child.
    EXPECT_THROW(runChildProcess("/bin/sh", {"-c", "echo a; head -c 200000 /dev/zero"}, options),
                 std::runtime_error);
}

class ProgressParser : public ::testing::Test {
protected:
    // Declared before the parser, whose callback writes to it, so it is built first and destroyed
    // last.
    std::vector<double> seen;
    FFmpegProgressParser parser{FFmpegProgress{3, [this](double f) { seen.push_back(f); }}};
};

TEST_F(ProgressParser, LineSplitAcrossChunksYieldsOnceItsNewlineArrives) {
    parser.consume("frame=10\nout_ti");
    EXPECT_TRUE(seen.empty());
    parser.consume("me_us=1500000");
    EXPECT_TRUE(seen.empty());
    parser.consume("\n");
    EXPECT_THAT(seen, ElementsAre(0.5));
}

// All three keys describe the same moment: out_time_ms carries microseconds too, despite its name,
// and 00:00:01.5 is 1.5 seconds. The second and third 0.5 are no advance on the first and are
// dropped.
TEST_F(ProgressParser, ThreeTimeKeysOfOneBlockGiveOneCall) {
    parser.consume("out_time_us=1500000\nout_time_ms=1500000\nout_time=00:00:01.500000\n");
    EXPECT_THAT(seen, ElementsAre(0.5));
}

// Numbers must fill the whole value: a space after the equals sign, a trailing letter, nan, inf
// and a double sign are all refused. Clock times need three numeric fields.
TEST_F(ProgressParser, LinesThatYieldNothing) {
    for (const char* line :
         {"out_time_us=N/A", "out_time_us= 1500000", "out_time_us=1500000x", "out_time=00:01.5",
          "out_time=a:b:c", "total_size=1500000", "no equals sign", "out_time_us=", "=1500000",
          "out_time_us=nan", "out_time_us=inf", "out_time_us=+-1500000", ""}) {
        EXPECT_FALSE(parser.progressFraction(line)) << line;
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(ProgressParser, ThrottleAndTheEnd) {
    EXPECT_EQ(parser.progressFraction("out_time_us=6000"), std::nullopt);  // 0.002: not more than 0.002
    EXPECT_EQ(parser.progressFraction("out_time_us=6030"), 0.00201);
    // 9000 microseconds is 0.003, only 0.00099 past the last reported 0.00201, so the throttle
    // holds it back.
    EXPECT_EQ(parser.progressFraction("out_time_us=9000"), std::nullopt);
    EXPECT_EQ(parser.progressFraction("out_time_ms=3000000"), 1.0);
    // Reported although it lies below the 1.0 just given: values this close to the end skip the
    // throttle.
    EXPECT_DOUBLE_EQ(parser.progressFraction("out_time_us=2998500").value_or(0),
                     0.9995);                                        // every value at the end
    EXPECT_EQ(parser.progressFraction("out_time_us=3600000"), 1.0);  // 1.2 reported as 1.0
    // Even with its sign ignored, 0.3 seconds would be 0.1, which lies behind the 1.0 already
    // reported.
    EXPECT_EQ(parser.progressFraction("out_time=-00:00:00.300000"), std::nullopt);
    // White space around the whole line, including a carriage return, is trimmed, and a single
    // plus sign is accepted.
    EXPECT_EQ(parser.progressFraction("  out_time_us=+3000000  \r"), 1.0);
}

TEST_F(ProgressParser, KeySplitsAtTheFirstEqualsSignOnly) {
    EXPECT_FALSE(parser.progressFraction("out_time_us==1500000"));    // value "=1500000" is no number
    EXPECT_EQ(parser.progressFraction("=out_time_us=1500000"), 0.5);  // empty leading piece dropped
}

TEST_F(ProgressParser, InvalidBytesInAChunkDoNotCostTheLinesAroundThem) {
    parser.consume("note=\xff\xfe\nout_time_us=1500000\n");
    EXPECT_THAT(seen, ElementsAre(0.5));
}

// Empty pieces between colons are dropped and exactly three must remain: "::1:2:3::" is 3600 + 120
// + 3 = 3723, while two or four fields give no value. A minus sign on zero hours leaves the
// seconds positive.
TEST(ParseClockTime, Cases) {
    EXPECT_EQ(parseClockTime("00:01:02.5"), 62.5);
    EXPECT_EQ(parseClockTime("1:00:00"), 3600.0);
    EXPECT_EQ(parseClockTime("::1:2:3::"), 3723.0);
    EXPECT_FALSE(parseClockTime("01:02"));
    EXPECT_FALSE(parseClockTime("1:2:3:4"));
    EXPECT_FALSE(parseClockTime("1:x:3"));
    EXPECT_FALSE(parseClockTime("+-1:0:0"));  // one sign at most
    EXPECT_EQ(parseClockTime("+1:0:0"), 3600.0);
    EXPECT_NEAR(*parseClockTime("-00:00:00.023"), 0.023, 1e-12);
}

}  // namespace
}  // namespace zantoro
