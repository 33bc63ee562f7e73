#include <QApplication>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "engine/job_directory.h"
#include "localization/app_support_directory.h"
#include "platform/error.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::isEmptyFolder;
using testing::LocalizedEnvironment;
using testing::processEventsUntil;
using testing::studioOptionsFor;
using testing::testApplication;

// SIGTERM while a background version renders through a long step of its own (writing a whole song into its
// work folder): no tool runs that the quit could end, so the job does not unwind within the grace. Its
// folder goes all the same when the studio has quit, and the job cannot make it again; no job starts
// while the studio quits.
TEST(QuitWithABusyJob, ItsWorkFolderIsRemovedAtQuitNotAtTheNextStart) {
    testApplication();
    LocalizedEnvironment environment;
    setAppSupportRootForTesting(environment.folder.path() / "data");
    const fs::path renders = appSupportDirectory("EngineRenders");

    StudioApplication::Options options = studioOptionsFor(environment);
    options.handleTerminationSignals = true;
    options.jobGrace = 100ms;
    options.workFolderGrace = 200ms;
    auto studio = std::make_unique<StudioApplication>(options);
    studio->show();

    std::atomic<bool> holding{false};
    std::promise<void> quitFinished;
    std::optional<std::string> laterStep;
    std::thread job([&, finished = quitFinished.get_future()] {
        JobDirectory work = JobDirectory::create(renders);
        std::ofstream(work.path() / "source.float32.wav") << std::string(1 << 20, '\0');
        holding = true;
        finished.wait_for(30s);
        try {
            work.makeSubdirectory("output");
        } catch (const Error& error) {
            laterStep = error.description;
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return holding.load(); }, 20s));
    ASSERT_FALSE(isEmptyFolder(renders));

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }, 30s));
    EXPECT_TRUE(isEmptyFolder(renders));
    EXPECT_THROW(JobDirectory::create(renders), Error);  // nothing new while quitting

    quitFinished.set_value();
    job.join();
    EXPECT_TRUE(laterStep.has_value());
    EXPECT_TRUE(isEmptyFolder(renders));

    studio.reset();
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
