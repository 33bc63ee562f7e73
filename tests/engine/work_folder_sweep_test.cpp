#include "engine/work_folder_sweep.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/job_directory.h"
#include "engine/support/engine_fixtures.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

TEST(WorkFolderSweep, RemovesWhatACrashLeftAndKeepsLiveJobsAndOtherFiles) {
    testing::ScopedTemporaryFolder root;
    const fs::path renders = root.path() / "EngineRenders";
    const fs::path downloads = root.path() / "EncodedDownloads";
    const fs::path temporary = root.path() / "tmp";
    for (const auto& folder : {renders, downloads, temporary}) fs::create_directories(folder);

    // Left by a crash: a render with its output folder, a download, a stray file, a decode folder.
    const fs::path crashedRender = renders / Uuid::random().text();
    fs::create_directories(crashedRender / "output");
    std::ofstream(crashedRender / "output" / "part.wav") << "samples";
    const fs::path crashedDownload = downloads / Uuid::random().text();
    fs::create_directories(crashedDownload);
    std::ofstream(renders / "stray.tmp") << "x";
    const fs::path crashedDecode = temporary / ("ZantoroDecode-" + Uuid::random().text());
    fs::create_directories(crashedDecode);
    std::ofstream(crashedDecode / "decoded.float32.wav") << "x";
    // A link in a job folder is removed, never what it names.
    const fs::path outside = root.path() / "user-music";
    fs::create_directories(outside);
    std::ofstream(outside / "song.wav") << "keep me";
    fs::create_symlink(outside, downloads / Uuid::random().text());

    // Running now (this process or another instance): held by their locks.
    JobDirectory liveRender = JobDirectory::create(renders);
    JobDirectory liveDecode =
        JobDirectory::createNamed(temporary / ("ZantoroDecode-" + Uuid::random().text()));
    // Other things in the temporary folder are not ours.
    const fs::path foreign[] = {temporary / "ZantoroDecode-not-a-uuid", temporary / "other-app",
                                temporary / ("zantorodecode-" + Uuid::random().text())};
    for (const auto& folder : foreign) fs::create_directories(folder);

    const WorkFolderSweep sweep = sweepAbandonedWorkFolders({renders, downloads}, temporary);
    EXPECT_EQ(sweep.removed, 5u);
    EXPECT_EQ(sweep.inUse, 2u);
    EXPECT_FALSE(fs::exists(crashedRender));
    EXPECT_FALSE(fs::exists(crashedDownload));
    EXPECT_FALSE(fs::exists(renders / "stray.tmp"));
    EXPECT_FALSE(fs::exists(crashedDecode));
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_EQ(testing::readBytes(outside / "song.wav"), "keep me");
    EXPECT_TRUE(fs::is_directory(liveRender.path()));
    EXPECT_TRUE(fs::is_directory(liveDecode.path()));
    for (const auto& folder : foreign) EXPECT_TRUE(fs::is_directory(folder)) << folder;

    // Once the jobs end (or their process dies), nothing holds the folders any more.
    const fs::path ended = liveRender.path();
    liveRender = JobDirectory::create(renders);
    EXPECT_FALSE(fs::exists(ended));
    fs::create_directories(ended);
    EXPECT_EQ(sweepAbandonedWorkFolders({renders}, {}).removed, 1u);
    EXPECT_TRUE(fs::is_directory(liveRender.path()));
}

TEST(WorkFolderSweep, MissingFoldersAreNothingToSweep) {
    testing::ScopedTemporaryFolder root;
    const WorkFolderSweep sweep = sweepAbandonedWorkFolders({root.path() / "absent"}, root.path() / "none");
    EXPECT_EQ(sweep.removed, 0u);
    EXPECT_EQ(sweep.inUse, 0u);
}

}  // namespace
}  // namespace zantoro
