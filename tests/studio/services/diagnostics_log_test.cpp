/*
 * Checks which diagnostic lines count as problems and where DiagnosticsLog sends them: problems go
 * to the terminal shortened to one line, while the log file keeps lines in full. A temporary
 * stream stands for the terminal and a temporary folder for the data folder, so a test can read
 * back both sides after feeding lines in. The last test goes through standardOutputDiagnostics
 * instead, and has to redirect the process's own standard output to see what was printed.
 */
#include "studio/services/diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {
namespace {

// Binary mode keeps the bytes and line ends as written. A file that cannot be opened reads as an
// empty text, so a missing log shows up as a failed count rather than as an exception.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads back a stream that was just written to. The flush and the rewind must come before the
// first read: C does not allow reading straight after writing on the same stream, and without the
// rewind the read would start at the end.
std::string streamText(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
    return text;
}

// Counts occurrences that do not overlap, as each search resumes after the last match: "aa" is
// found once in "aaa". The part must not be empty, or the search would never move on.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A failed render's description: the command, then everything the tool printed.
std::string failedRenderLine(int outputLines) {
    std::string line = "Zantoro Open background master failed: Command failed: ffmpeg -i source.float32.wav";
    // Numbers run from 0, so a call with 2320 ends in "size=2319kB"; the log test looks for that
    // last line to prove nothing was cut off.
    for (int i = 0; i < outputLines; ++i) line += "\nsize=" + std::to_string(i) + "kB time=00:00:01.00";
    return line;
}

TEST(DiagnosticsLog, ProblemsAreMarkedByTheirWordsNotByAList) {
    struct Row {
        const char* line;
        bool problem;
    };
    // Near pairs show that one shared word does not decide: "restore: skipped track 3" is a
    // problem while "skipped an empty library snapshot" is not, and "restore failed" is one while
    // "restored" is not.
    const Row rows[] = {
        {"Zantoro persistence failed: Disk full", true},
        {"Zantoro restore failed: The data is not valid JSON.", true},
        {"Zantoro restore: skipped track 3: The key \"id\" is missing.", true},
        {"Zantoro library manifest backup failed: Permission denied", true},
        {"Zantoro failed to persist Open master: No space left on device", true},
        {"Zantoro playback failed: No audio output device is available.", true},
        {"Zantoro Dense background master failed: engine exploded", true},
        {"Zantoro background master preparation failed: The source is gone.", true},
        {"Zantoro skipped an empty library snapshot to preserve existing local tracks.", false},
        {"Zantoro background master started: open", false},
        {"Zantoro background master finished: open", false},
        {"Zantoro restored the local library from the previous manifest backup.", false},
        {"Zantoro removed what an interrupted session left in the library: 2 files", false},
        {"Zantoro invalidated cached master for Song: playback format does not match source.", false},
    };
    for (const Row& row : rows) EXPECT_EQ(isProblemDiagnostic(row.line), row.problem) << row.line;
}

// Only problems reach the terminal, each on one line and once; the log keeps every line whole.
TEST(DiagnosticsLog, TheTerminalGetsProblemsOnceOnOneLineAndTheLogKeepsEverything) {
    testing::TemporaryFolder folder;
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    // The test does not create the Logs folder itself, so the log has to.
    const auto path = folder.path() / "Logs" / "diagnostics.log";
    {
        // The log lives in a scope of its own and is gone before the stream and the file are read.
        // It only borrows the stream, which the test still reads and closes afterwards.
        DiagnosticsLog log(terminal);
        log.setFile(path);
        log.line("Zantoro skipped an empty library snapshot to preserve existing local tracks.");
        log.line("Zantoro background master started: open");
        log.line(failedRenderLine(2320));
        log.line("Zantoro playback failed: No audio output device is available.");
        log.line("Zantoro playback failed: No audio output device is available.");  // every press
        // The same failure again, but with playback problems in between: a repeat is held back
        // from the terminal even when it does not directly follow the first.
        log.line(failedRenderLine(2320));
    }
    const std::string shown = streamText(terminal);
    std::fclose(terminal);
    // The long failure is cut at its first line break and points to the file; the playback problem
    // was one line already and gets no pointer.
    EXPECT_EQ(
        shown,
        "Zantoro Open background master failed: Command failed: ffmpeg -i source.float32.wav (the whole "
        "text is in " +
            path.string() +
            ")\n"
            "Zantoro playback failed: No audio output device is available.\n");

    const std::string kept = fileText(path);
    EXPECT_EQ(countOf(kept, "Zantoro skipped an empty library snapshot"), 1u);
    EXPECT_EQ(countOf(kept, "Zantoro background master started: open"), 1u);
    EXPECT_EQ(countOf(kept, "Zantoro playback failed"), 2u);
    EXPECT_EQ(countOf(kept, "\nsize=2319kB"), 2u);  // the tool's whole output, twice
    // Each entry starts with when it was written.
    EXPECT_EQ(kept.find("Zantoro skipped"), std::string("2026-01-01T00:00:00Z ").size());
}

// Without a log (no data folder) problems still reach the terminal; a log grown too large is moved aside
// when the next studio starts writing.
TEST(DiagnosticsLog, WithoutAFileOnlyProblemsAreToldAndALargeLogIsMovedAside) {
    testing::TemporaryFolder folder;
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    DiagnosticsLog log(terminal);
    log.line("Zantoro background master started: open");
    log.line(failedRenderLine(3));
    // With no file to point to, the cut text is marked by "(…)" instead of a path.
    EXPECT_EQ(streamText(terminal),
              "Zantoro Open background master failed: Command failed: ffmpeg -i source.float32.wav (…)\n");
    std::fclose(terminal);

    const auto path = folder.path() / "diagnostics.log";
    // One byte over the limit. The unnamed stream closes at the end of the statement, so the full
    // size is on disk before the next log looks at it.
    std::ofstream(path) << std::string(DiagnosticsLog::kMaximumBytes + 1, 'x');
    DiagnosticsLog next(nullptr);
    next.setFile(path);
    next.line("Zantoro background master started: open");
    // This log is still alive during the checks, so it is taken off the file first.
    next.setFile(std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "diagnostics.log.previous"),
              DiagnosticsLog::kMaximumBytes + 1);
    EXPECT_EQ(countOf(fileText(path), "\n"), 1u);
}

// The studio's own diagnostics, as the application passes them on: at every start the studio refuses a
// save that would write an empty library before the library is restored. That is routine, and the
// terminal hears nothing of it.
TEST(DiagnosticsLog, TheStudiosRoutineLinesNeverReachTheStandardOutput) {
    testing::TemporaryFolder folder;
    const auto captured = folder.path() / "stdout.txt";
    // Text already waiting in the buffer would otherwise be written into the capture file and
    // spoil the counts below.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    std::FILE* capture = std::fopen(captured.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), STDOUT_FILENO);
    const StudioDiagnostics diagnostics = standardOutputDiagnostics();
    diagnostics("Zantoro skipped an empty library snapshot to preserve existing local tracks.");
    diagnostics("Zantoro background master started: open");
    diagnostics(failedRenderLine(40));
    // Must come before the descriptor is put back: lines still buffered would go to the real
    // output and be missing from the capture.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(capture);

    const std::string printed = fileText(captured);
    // Three lines went in, one came out: the two routine ones are dropped, and the 40 lines of
    // tool output are cut from the failure.
    EXPECT_EQ(countOf(printed, "Zantoro"), 1u) << printed;
    EXPECT_EQ(countOf(printed, "\n"), 1u) << printed;
    EXPECT_EQ(printed.rfind("Zantoro Open background master failed: Command failed:", 0), 0u) << printed;
}

}  // namespace
}  // namespace zantoro
