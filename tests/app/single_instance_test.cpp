#include "app/single_instance.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QMessageBox>
#include <QPushButton>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/library_in_use_window.h"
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

// Reads until `lines` newlines came, the other end closed, or `limit` passed; returns what came.
std::string readLines(int connection, int lines, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::count(text.begin(), text.end(), '\n') < lines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{connection, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
        char buffer[4096];
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Another studio on the folder that takes nothing: it holds the folder's lock and, when listening, lets
// its socket take connections without ever reading them (a stopped process, or one ending whose event loop
// is gone). Not listening: its socket cannot be reached (another login session). end() is its process
// ending: the kernel drops the lock and the socket goes.
class SilentStudio {
public:
    SilentStudio(const fs::path& data, bool listening) {
        lock_ = ::open((data / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
        if (!listening) return;
        name_ = SingleInstance::serverName(data).toStdString();
        ::unlink(name_.c_str());
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket_, 8), 0);
    }
    ~SilentStudio() { end(); }

    // Waits (at most `limit`) until a start has connected and waits for an answer.
    bool awaitCaller(std::chrono::milliseconds limit) {
        pollfd pending{socket_, POLLIN, 0};
        return ::poll(&pending, 1, static_cast<int>(limit.count())) == 1;
    }
    // Takes the first start that connected; -1 when none came within `limit`.
    int acceptCaller(std::chrono::milliseconds limit) {
        if (!awaitCaller(limit)) return -1;
        return ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void end() {
        if (socket_ >= 0) {
            ::close(socket_);
            ::unlink(name_.c_str());
            socket_ = -1;
        }
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

private:
    int lock_ = -1;
    int socket_ = -1;
    std::string name_;
};

// A later start that meets a studio which takes nothing answers within its limit (a few seconds in the
// program, not 30 s) and says the folder is held elsewhere, so the program can show why nothing opened.
TEST(SingleInstance, AStartMeetingAStudioThatTakesNothingSettlesWithinItsLimit) {
    testing::testApplication();
    EXPECT_LE(SingleInstance::kStartAnswerLimit, std::chrono::milliseconds(5000));
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "stopped studio" : "studio in another session");
        testing::TemporaryFolder folder;
        const fs::path data = folder.path() / "Zantoro";
        fs::create_directories(data);
        SilentStudio holder(data, listening);
        const auto began = std::chrono::steady_clock::now();
        const SingleInstance::Claim claim = SingleInstance::claim(data, {"/music/Song.wav"}, 1500ms);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(claim.outcome, SingleInstance::Claim::Outcome::heldElsewhere);
        EXPECT_FALSE(claim.instance);
        EXPECT_LT(took, 1500ms + 5s);  // the limit and the last step's bounded wait, never 30 s
    }
}

// A start that meets a studio which is ending (it no longer answers, and lets go of the folder a moment
// later) takes the folder itself and runs with its own files, instead of failing with them.
TEST(SingleInstance, AStartMeetingAnEndingStudioTakesTheFolderWhenItLetsGo) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "Zantoro";
    fs::create_directories(data);
    SilentStudio ending(data, true);
    // It ends once the later start has asked it and waits.
    std::thread ends([&] {
        ending.awaitCaller(20s);
        ending.end();
    });
    const SingleInstance::Claim claim = SingleInstance::claim(data, {"/music/Song.wav"}, 20s);
    ends.join();
    ASSERT_EQ(claim.outcome, SingleInstance::Claim::Outcome::run);
    ASSERT_TRUE(claim.instance);
    EXPECT_EQ(claim.instance->role(), SingleInstance::Role::primary);
    // It holds the folder now, and later starts reach it.
    const int other = ::open((data / SingleInstance::kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    QStringList received;
    QObject::connect(claim.instance.get(), &SingleInstance::filesReceived,
                     [&](const QStringList& files) { received = files; });
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        const SingleInstance::Claim next = SingleInstance::claim(data, {"/music/Other.wav"}, 10s);
        outcome = static_cast<int>(next.outcome);
    });
    const bool answered = testing::processEventsUntil([&] { return outcome.load() >= 0; }, 20s);
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(outcome.load(), static_cast<int>(SingleInstance::Claim::Outcome::handedOver));
    EXPECT_EQ(received, QStringList{"/music/Other.wav"});
}

// A studio that is stopped while a later start asks it (its event loop does not run): the start gives up
// and says that nothing was opened. When the studio resumes it must not open those files after all; a
// start after that is served as usual.
TEST(SingleInstance, AStoppedStudioThatResumesOpensNothingTheStartWithdrew) {
    testing::testApplication();
    testing::TemporaryFolder folder;
    const fs::path data = folder.path() / "Zantoro";
    fs::create_directories(data);
    SingleInstance studio(data, 5s);
    ASSERT_EQ(studio.role(), SingleInstance::Role::primary);
    std::vector<QStringList> received;
    QObject::connect(&studio, &SingleInstance::filesReceived,
                     [&](const QStringList& files) { received.push_back(files); });

    // This thread runs no events while the start waits: the studio is stopped.
    std::atomic<int> outcome{-1};
    std::thread withdrawn([&] {
        outcome = static_cast<int>(SingleInstance::claim(data, {"/music/Withdrawn.wav"}, 800ms).outcome);
    });
    withdrawn.join();
    EXPECT_EQ(outcome.load(), static_cast<int>(SingleInstance::Claim::Outcome::heldElsewhere));

    // It resumes; the next start's request is read after the withdrawn one's (connections are taken in
    // order), so once it is delivered the withdrawn one has been read too.
    outcome = -1;
    std::thread later(
        [&] { outcome = static_cast<int>(SingleInstance::claim(data, {"/music/Later.wav"}, 10s).outcome); });
    const bool answered =
        testing::processEventsUntil([&] { return outcome.load() >= 0 && !received.empty(); }, 20s);
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(outcome.load(), static_cast<int>(SingleInstance::Claim::Outcome::handedOver));
    EXPECT_EQ(received, (std::vector<QStringList>{{"/music/Later.wav"}}));
}

// A studio that answered and was told to take the files, then stopped before it opened them: the files
// are its own now (it opens them when it resumes), so the start must not say that nothing was opened.
// And one that reads the request but never answers has the request withdrawn: it sees the start's end
// close without "take".
TEST(SingleInstance, AStartThatToldTheStudioToTakeItsFilesNeverSaysNothingOpened) {
    testing::testApplication();
    struct Peer {
        const char* name;
        bool answersReady;
        SingleInstance::Claim::Outcome expected;
    };
    for (const Peer& peer : {Peer{"never answers", false, SingleInstance::Claim::Outcome::heldElsewhere},
                             Peer{"stops after ready", true, SingleInstance::Claim::Outcome::handedOver}}) {
        SCOPED_TRACE(peer.name);
        testing::TemporaryFolder folder;
        const fs::path data = folder.path() / "Zantoro";
        fs::create_directories(data);
        SilentStudio studio(data, true);
        std::string heard;
        int connection = -1;
        std::thread studioSide([&] {
            connection = studio.acceptCaller(20s);
            if (connection < 0) return;
            heard = readLines(connection, 1, 20s);
            if (peer.answersReady) {
                EXPECT_EQ(::write(connection, "ready\n", 6), 6);
                heard += readLines(connection, 1, 20s);
            } else {
                // Everything the start sends until it closes its end.
                heard += readLines(connection, 2, 20s);
            }
        });
        const SingleInstance::Claim claim = SingleInstance::claim(data, {"/music/Song.wav"}, 1500ms);
        studioSide.join();
        // The stopped studio keeps its end open until the start has settled.
        if (connection >= 0) ::close(connection);
        EXPECT_EQ(claim.outcome, peer.expected);
        EXPECT_NE(heard.find("Song.wav"), std::string::npos);
        EXPECT_EQ(heard.find("take") != std::string::npos, peer.answersReady) << heard;
    }
}

// The window a user sees when the library is held elsewhere: in the interface language, mirrored for a
// right-to-left one, closed with OK.
TEST(SingleInstance, TheLibraryInUseWindowSaysWhyNothingOpened) {
    testing::testApplication();
    testing::LocalizedEnvironment environment;
    for (const char* language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        environment.localization.setLanguage(language, false);
        std::unique_ptr<QMessageBox> box(makeLibraryInUseWindow(environment.localization));
        EXPECT_EQ(box->windowTitle().toStdString(), environment.localization.text("startup.libraryInUse.title"));
        EXPECT_EQ(box->text().toStdString(), environment.localization.text("startup.libraryInUse.title"));
        EXPECT_EQ(box->informativeText().toStdString(),
                  environment.localization.text("startup.libraryInUse.message"));
        EXPECT_NE(box->informativeText().toStdString(), "startup.libraryInUse.message");
        EXPECT_EQ(box->layoutDirection(), std::string(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text().toStdString(), environment.localization.text("common.ok"));
        bool closed = false;
        QObject::connect(box.get(), &QMessageBox::finished, [&] { closed = true; });
        box->open();
        box->buttons().front()->click();
        EXPECT_TRUE(testing::processEventsUntil([&] { return closed; }));
    }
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
