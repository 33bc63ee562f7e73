#include "app/single_instance.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/support/app_test_support.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SingleInstance, ALaterStartHandsItsFilesToTheFirstAndAStaleLockBlocksNothing) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "data with space" / "Zantoro";
    fs::create_directories(data);
    // A crashed studio's leftovers: its lock file (no process holds it) and its socket's name.
    std::ofstream(data / SingleInstance::kLockFileName) << "4242\n";
    std::ofstream(SingleInstance::serverName(data).toStdString()) << "stale";

    SingleInstance first(data, 5s);
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
    QStringList received;
    int deliveries = 0;
    QObject::connect(&first, &SingleInstance::filesReceived, [&](const QStringList& files) {
        received = files;
        ++deliveries;
    });

    // Names a line-based or shell-quoted request would break.
    const std::vector<fs::path> files{"/music/Café del Mar.wav", "/music/新しい曲.flac",
                                      "/music/two\nlines.zantoropreset", "/music/quote\" and \\ back.wav"};
    std::atomic<int> outcome{-1};
    // The later start blocks while it waits for the answer; the first studio answers from its event loop.
    std::thread later([&] {
        SingleInstance second(data, 10s);
        if (second.role() != SingleInstance::Role::secondary) {
            outcome = 0;
            return;
        }
        outcome = second.handOff(files, 10s) ? 1 : 2;
    });
    const bool answered = testing::processEventsUntil([&] { return outcome.load() >= 0 && deliveries > 0; }, 20s);
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(outcome.load(), 1);
    ASSERT_EQ(received.size(), 4);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(received[static_cast<int>(i)].toStdString(), files[i].string());
}

TEST(SingleInstance, AStudioThatHoldsTheFolderButNeverAnswersIsReportedNotJoined) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "Zantoro";
    fs::create_directories(data);
    // Another process's lock (a descriptor of its own conflicts like another process's would).
    const int held = ::open((data / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    SingleInstance second(data, 300ms);
    EXPECT_EQ(second.role(), SingleInstance::Role::unreachable);
    EXPECT_FALSE(second.handOff({}, 100ms));
    // Once the holder is gone, the folder is free.
    ::close(held);
    SingleInstance next(data, 300ms);
    EXPECT_EQ(next.role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, CommandLineFilesAreAbsoluteAndOptionsAreSkipped) {
    const fs::path here = fs::current_path();
    const std::vector<fs::path> files =
        commandLineFiles({"song.wav", "--verbose", "/abs/Ünïcode.wav", "file:///tmp/a%20b.flac", "../up.wav"});
    const std::vector<fs::path> expected{here / "song.wav", "/abs/Ünïcode.wav", "/tmp/a b.flac",
                                         (here / "../up.wav").lexically_normal()};
    EXPECT_EQ(files, expected);
}

}  // namespace
}  // namespace zantoro
