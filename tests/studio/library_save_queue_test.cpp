#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// Library snapshots are written on the library's file queue, off the main thread.
class LibrarySaveQueue : public test::ViewModelFixture {
protected:
    void SetUp() override {
        test::writeManifest(folders.manifest(),
                            test::storedManifest({storeTrack(a, "A"), storeTrack(b, "B")}, a));
        start();
    }

    LibrarySaves::Completion answer() {
        return [this](bool saved) { answers.push_back(saved); };
    }
    // Runs the queue's next job (a snapshot) and what it posts back.
    bool runNextSnapshot() {
        const bool ran = harness.pool().runNextLabelled("library snapshot");
        harness.runUntilIdle();
        return ran;
    }

    size_t libraryJobs() {
        size_t count = 0;
        for (const auto& job : harness.pool().pending())
            if (job.label.find("library") != std::string::npos) ++count;
        return count;
    }

    const Uuid a = Uuid::random(), b = Uuid::random();
    std::vector<bool> answers;
};

TEST_F(LibrarySaveQueue, TheNewerOfTwoSnapshotsInFlightWins) {
    const std::string onDisk = test::fileText(folders.manifest());
    vm->selectTrack(b);
    vm->saves().save(false, false, answer());
    vm->selectTrack(a);
    vm->saves().save(false, false, answer());
    harness.runUntilIdle();
    EXPECT_TRUE(vm->saves().isSaveInFlight());
    EXPECT_EQ(libraryJobs(), 1u);  // one at a time

    // The older one would only be overwritten at once: it is skipped, and answered with the newer one.
    ASSERT_TRUE(runNextSnapshot());
    EXPECT_EQ(test::fileText(folders.manifest()), onDisk);
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(runNextSnapshot());
    EXPECT_EQ(savedSelection(), a);
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_FALSE(vm->saves().isSaveInFlight());
    EXPECT_EQ(libraryJobs(), 0u);
}

TEST_F(LibrarySaveQueue, SnapshotsThatWriteAudioOrEmptyTheLibraryAreWrittenInOrder) {
    vm->selectTrack(b);
    vm->saves().save(true, false, answer());  // audio: never skipped
    vm->selectTrack(a);
    vm->saves().save(false, false, answer());
    harness.runUntilIdle();
    ASSERT_TRUE(runNextSnapshot());
    EXPECT_EQ(savedSelection(), b);
    EXPECT_EQ(answers, (std::vector<bool>{true}));
    ASSERT_TRUE(runNextSnapshot());
    EXPECT_EQ(savedSelection(), a);  // the newer snapshot is the one that stays
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));

    // Removing the last track allows an empty manifest: a later snapshot that may not write one must not
    // take its place.
    answers.clear();
    vm->store().library.replaceAll({});
    vm->saves().save(false, true, answer());
    vm->saves().save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_TRUE(nlohmann::json::parse(test::fileText(folders.manifest()))["tracks"].empty());
    EXPECT_EQ(folders.countLines("Zantoro skipped an empty library snapshot"), 1u);
}

TEST_F(LibrarySaveQueue, FailuresInFlightAlertOnceAndAreNeverAnsweredAsSaved) {
    // A folder where library.json belongs: every write fails.
    std::filesystem::remove(folders.manifest());
    std::filesystem::create_directories(folders.manifest() / "blocked");
    vm->saves().save(true, false, answer());
    vm->saves().save(true, false, answer());
    EXPECT_FALSE(vm->store().presentedError.get());  // nothing is known before the queue has run
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, "error.librarySaveFailed.title");
    EXPECT_EQ(folders.countLines("Zantoro persistence failed: "), 2u);
    vm->store().presentedError = std::nullopt;
    vm->saves().save(false, false, answer());
    finishLibraryWork();
    EXPECT_FALSE(vm->store().presentedError.get());  // not again while it keeps failing

    std::filesystem::remove_all(folders.manifest());
    vm->saves().save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(answers.back(), true);
    EXPECT_FALSE(vm->store().presentedError.get());
}

TEST_F(LibrarySaveQueue, QuitWritesPendingAndQueuedSnapshotsBeforeReturning) {
    vm->selectTrack(b);
    vm->saves().save(false, false, answer());  // queued, no worker has run it
    vm->selectTrack(a);                                  // and a debounced save pending
    ASSERT_TRUE(vm->saves().isSavePending());
    vm->flushPendingChanges();
    // On disk without the pool running anything: the quit ran the queue here.
    EXPECT_EQ(savedSelection(), a);
    EXPECT_FALSE(vm->saves().isSavePending());
    // The pool job that stood for the queue finds nothing left.
    EXPECT_TRUE(harness.pool().runNextLabelled("library"));
    EXPECT_EQ(libraryJobs(), 0u);
    harness.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{true}));
}

TEST_F(LibrarySaveQueue, ASnapshotOutlivesTheViewModel) {
    vm->selectTrack(b);
    vm->saves().save(false, false, answer());
    vm.reset();
    harness.pool().runAll();
    harness.runUntilIdle();
    EXPECT_EQ(savedSelection(), b);
    EXPECT_TRUE(answers.empty());  // nobody is left to tell
}

// The end of the process waits for a job a worker thread is running, then runs the rest itself.
TEST(SerialWorkQueueFinish, WaitsForTheRunningJobThenRunsTheRestHere) {
    ThreadWorkerPool pool(1, 1);
    SerialWorkQueue queue(pool, WorkPriority::userInitiated, "io");
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::vector<int> ran;
    queue.submit([&] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
        ran.push_back(1);
    });
    queue.submit([&] { ran.push_back(2); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    queue.finishAllHere();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    releaser.join();
    pool.waitForIdle();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));  // nothing ran twice
}

}  // namespace
}  // namespace zantoro
