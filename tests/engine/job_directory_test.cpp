/*
 * Checks the ownership of a job's working folder: the folder is made with its JobDirectory and
 * goes with everything in it when that object is removed, leaves scope or is unwound by an
 * exception. Quitting is the exception, where folders are deleted while their owners still exist.
 * That case uses process-wide state shared with the child processes: after endAllChildProcesses no
 * folder can be made until allowChildProcesses is called. Each test works in its own scratch
 * folder and deletes it at the end.
 */
#include "engine/job_directory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "audio/child_process.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

// The random name keeps tests apart, also across processes. Nothing deletes the folder by itself;
// the caller has to.
std::filesystem::path scratch() {
    const auto path = std::filesystem::temp_directory_path() / ("zantoro-job-" + Uuid::random().text());
    std::filesystem::create_directories(path);
    return path;
}

TEST(JobDirectory, RemovedOnEveryExit) {
    const auto parent = scratch();
    std::filesystem::path seen;
    try {
        JobDirectory job = JobDirectory::create(parent / "EngineRenders");
        // Held outside the try block, because the job is already destroyed when the catch body
        // runs and its path is still needed for the check.
        seen = job.path();
        EXPECT_EQ(seen.parent_path(), parent / "EngineRenders");
        // The length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(seen.filename().string().size(), 36u);
        const auto output = job.makeSubdirectory("output");
        std::ofstream(output / "x.wav") << "data";
        throw std::runtime_error("a pass failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_TRUE(std::filesystem::is_empty(parent / "EngineRenders"));
    {
        JobDirectory a = JobDirectory::create(parent);
        JobDirectory b = JobDirectory::create(parent);
        EXPECT_NE(a.path(), b.path());
        // The folder must have one owner after the move. It still exists here, and once removed
        // the path is empty, so the destructor has no folder left to delete.
        JobDirectory moved = std::move(a);
        EXPECT_TRUE(std::filesystem::exists(moved.path()));
        moved.remove();
        EXPECT_TRUE(moved.path().empty());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent), {}), 1);  // only EngineRenders
    std::filesystem::remove_all(parent);
}

TEST(JobDirectory, FailedSubfolderLeavesNothing) {
    const auto parent = scratch();
    std::filesystem::path seen;
    try {
        JobDirectory job = JobDirectory::create(parent);
        seen = job.path();
        // A plain file where a folder is needed makes the next call fail with ENOTDIR. The job
        // must still clear its folder, this file included.
        std::ofstream(job.path() / "output") << "a file in the way";
        job.makeSubdirectory("output/deeper");
        ADD_FAILURE();
    } catch (const Error& error) {
        // The engine's own error type, like every other failure of a render or export.
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_EQ(error.code, ENOTDIR);
    }
    EXPECT_FALSE(std::filesystem::exists(seen));
    try {
        // Unlike create, which made the EngineRenders folder in the test above, createNamed does
        // not make missing parents and reports ENOENT.
        JobDirectory::createNamed(parent / "missing" / "x");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.code, ENOENT);
    }
    std::ofstream(parent / "file") << "in the way";
    EXPECT_THROW(JobDirectory::create(parent / "file" / "EngineRenders"), Error);
    std::filesystem::remove_all(parent);
}

// Quitting: no job folder is made once the tools are refused, and the folders live jobs still hold are
// removed (the process ends next); a job that goes on finds its folder gone and cannot make it again.
TEST(JobDirectory, AtQuitLiveFoldersGoAndNoneIsMade) {
    const auto parent = scratch();
    JobDirectory busy = JobDirectory::create(parent / "EngineRenders");
    std::ofstream(busy.path() / "source.float32.wav") << "samples";
    JobDirectory done = JobDirectory::create(parent / "EngineRenders");
    // Removed before quitting, so the count of live folders below is 1 and not 2.
    done.remove();

    // Has to come before the removal: as long as folders can still be made, one could appear after
    // the live ones were cleared.
    endAllChildProcesses();
    EXPECT_THROW(JobDirectory::create(parent / "EngineRenders"), Error);
    EXPECT_EQ(removeLiveJobDirectories(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(parent / "EngineRenders"));
    EXPECT_THROW(busy.makeSubdirectory("output/left"), Error);
    EXPECT_TRUE(std::filesystem::is_empty(parent / "EngineRenders"));
    // The first call also took the busy job off the list of live folders, so a second one finds
    // nothing.
    EXPECT_EQ(removeLiveJobDirectories(), 0u);

    // Lifts the refusal for the whole process; without it, later tests in the same run could make
    // no job folder.
    allowChildProcesses();
    JobDirectory next = JobDirectory::create(parent / "EngineRenders");
    EXPECT_NO_THROW(next.makeSubdirectory("output"));
    next.remove();
    std::filesystem::remove_all(parent);
}

}  // namespace
}  // namespace zantoro
