#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace zantoro {

// One studio per data folder: two processes writing the same library would overwrite each other's
// library.json. The first studio holds an exclusive lock on a file in the data folder (the kernel drops it
// when the process ends, however it ends, so a crash leaves nothing that blocks the next start) and listens
// on a local socket named after the folder. A second start reaches that socket, hands over the files it
// was given and exits; the running studio raises its window and opens them.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,      // this process runs the studio
        secondary,    // another studio runs on this folder and answers
        unreachable,  // another studio holds the folder but did not answer in time
    };

    // Takes the folder's lock, or connects to the studio holding it; waits at most `limit` for a studio
    // that holds the lock but is not listening yet (it is still starting).
    explicit SingleInstance(const std::filesystem::path& dataFolder,
                            std::chrono::milliseconds limit = std::chrono::seconds(30),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }

    // Secondary: hands `files` (absolute paths; none just raises the window) to the running studio and
    // waits at most `limit` for it to take them. True when it took them, or will as soon as it reads its
    // socket (it answered, and was told to take them). False when it did not and never will: a request
    // the studio has not answered is withdrawn, so a stopped studio that resumes opens nothing.
    // `stopWaiting`, when given, is asked every 100 ms while the studio has not answered; true ends the
    // wait (false is returned).
    bool handOff(const std::vector<std::filesystem::path>& files,
                 std::chrono::milliseconds limit = std::chrono::seconds(30),
                 const std::function<bool()>& stopWaiting = {});

    // How a start settles with the studio on its data folder.
    struct Claim {
        enum class Outcome {
            run,           // this process has the folder (`instance` holds it): run the studio
            handedOver,    // the running studio took the files
            heldElsewhere, // another studio holds the folder and did not take them
        };
        Outcome outcome = Outcome::heldElsewhere;
        std::unique_ptr<SingleInstance> instance;  // for run
    };
    // Takes the folder, or hands `files` to the studio holding it, within `limit` in all, so a later
    // start always answers within seconds. A studio that holds the folder but takes nothing (stopped,
    // ending, or in another login session where its socket cannot be reached) keeps being asked and the
    // folder keeps being tried until the limit: one that is ending lets go of it a moment later, and this
    // start then runs with its own files.
    static Claim claim(const std::filesystem::path& dataFolder, const std::vector<std::filesystem::path>& files,
                       std::chrono::milliseconds limit = kStartAnswerLimit);
    static constexpr std::chrono::milliseconds kStartAnswerLimit{5000};

    // The socket a studio on `dataFolder` listens on.
    static QString serverName(const std::filesystem::path& dataFolder);
    static constexpr const char* kLockFileName = ".instance.lock";

signals:
    // Primary: another start handed these files over (possibly none); the window should come forward.
    void filesReceived(const QStringList& files);

private:
    bool tryLock(const std::filesystem::path& dataFolder);
    // A secondary that got the lock after all (the studio it asked has ended): it runs the studio now.
    void becomePrimary();
    void listen();
    void readRequest(QLocalSocket* socket);

    Role role_ = Role::unreachable;
    int lockFile_ = -1;
    QString serverName_;
    QLocalServer* server_ = nullptr;
    QLocalSocket* client_ = nullptr;
};

// The program's arguments as absolute file paths (relative ones against the current folder); options
// (starting with '-') are skipped.
std::vector<std::filesystem::path> commandLineFiles(const QStringList& arguments);

}  // namespace zantoro
