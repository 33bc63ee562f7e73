#pragma once

#include <QObject>
#include <QStringList>

#include <chrono>
#include <filesystem>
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
    // waits at most `limit` for it to take them. True when it did.
    bool handOff(const std::vector<std::filesystem::path>& files,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The socket a studio on `dataFolder` listens on.
    static QString serverName(const std::filesystem::path& dataFolder);
    static constexpr const char* kLockFileName = ".instance.lock";

signals:
    // Primary: another start handed these files over (possibly none); the window should come forward.
    void filesReceived(const QStringList& files);

private:
    bool tryLock(const std::filesystem::path& dataFolder);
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
