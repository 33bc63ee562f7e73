#include "app/single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hand-over in three lines, so that a start that gave up can take its files back: the start sends the
// request (one line of JSON; more than this is not a list of files), the studio answers "ready", the start
// answers "take", and only then does the studio open them ("ok"). A start that gave up closes its end
// without "take": a studio that was stopped reads the request when it resumes and drops it. So exactly
// one of the two happens: the files open there, or the start says that nothing was opened.
constexpr qint64 kMaxRequestBytes = 4 * 1024 * 1024;
const QByteArray kReady = QByteArrayLiteral("ready\n");
const QByteArray kTake = QByteArrayLiteral("take\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// The request's files, kept on its socket until the start says "take".
constexpr const char* kPendingFiles = "zantoroPendingFiles";

QString runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
        return QString::fromLocal8Bit(runtime);
    return QDir::tempPath();
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

QString SingleInstance::serverName(const fs::path& dataFolder) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(dataFolder, error);
    if (error) folder = dataFolder.lexically_normal();
    // Socket paths are short (108 bytes) and data folders need not be: the folder's hash names it.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    return runtimeFolder() + QStringLiteral("/zantoro-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

SingleInstance::SingleInstance(const fs::path& dataFolder, std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), serverName_(serverName(dataFolder)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (tryLock(dataFolder)) {
            role_ = Role::primary;
            listen();
            return;
        }
        // The lock's holder may still be starting and not listen yet; or it just ended, and the lock is
        // free on the next try.
        auto* socket = new QLocalSocket(this);
        socket->connectToServer(serverName_);
        if (socket->waitForConnected(std::min(remainingMs(deadline), 500))) {
            client_ = socket;
            role_ = Role::secondary;
            return;
        }
        delete socket;
        if (remainingMs(deadline) == 0) return;
        QThread::msleep(50);
    }
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    // Closing the descriptor releases the lock; the file stays for the next start.
    if (lockFile_ >= 0) ::close(lockFile_);
}

bool SingleInstance::tryLock(const fs::path& dataFolder) {
    std::error_code error;
    fs::create_directories(dataFolder, error);
    const fs::path file = dataFolder / kLockFileName;
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file (a read-only data folder) nothing can be written anyway: run.
    if (descriptor < 0) return true;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        lockFile_ = descriptor;
        // For people looking at the folder: who holds it.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(descriptor, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::write(descriptor, pid.data(), pid.size());
        }
        return true;
    }
    const int reason = errno;
    ::close(descriptor);
    // A file system without locks (some network mounts) cannot tell; run rather than refuse to start.
    return reason != EWOULDBLOCK;
}

void SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left at that name belongs to a studio that ended without removing it.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_)) {
        // The studio still runs; later starts wait for it and then report that it did not answer.
        qWarning("Zantoro could not listen for later starts: %s", qPrintable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            readRequest(socket);
        }
    });
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxRequestBytes);
        const QVariant pending = socket->property(kPendingFiles);
        if (!pending.isValid()) {
            const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
            QStringList files;
            for (const QJsonValue& value : document.object().value(QStringLiteral("files")).toArray())
                if (value.isString() && !value.toString().isEmpty()) files << value.toString();
            socket->setProperty(kPendingFiles, files);
            socket->write(kReady);
            socket->flush();
            continue;
        }
        // Anything but "take" (or the start's end closing) withdraws the request.
        if (line != kTake) {
            socket->abort();
            return;
        }
        const QStringList files = pending.toStringList();
        socket->setProperty(kPendingFiles, QVariant());
        socket->write(kAnswer);
        socket->flush();
        socket->disconnectFromServer();
        emit filesReceived(files);
        return;
    }
    if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
}

void SingleInstance::becomePrimary() {
    if (client_) {
        client_->abort();
        client_->deleteLater();
        client_ = nullptr;
    }
    role_ = Role::primary;
    listen();
}

SingleInstance::Claim SingleInstance::claim(const fs::path& dataFolder, const std::vector<fs::path>& files,
                                            std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto instance = std::make_unique<SingleInstance>(dataFolder, std::chrono::milliseconds(remainingMs(deadline)));
        if (instance->role() == Role::primary) return {Claim::Outcome::run, std::move(instance)};
        if (instance->role() == Role::secondary) {
            SingleInstance& asking = *instance;
            // While the answer is awaited the folder is tried: a studio that was ending has let go of it.
            const bool handedOver = asking.handOff(files, std::chrono::milliseconds(remainingMs(deadline)),
                                                   [&] { return asking.tryLock(dataFolder); });
            if (handedOver) return {Claim::Outcome::handedOver, nullptr};
            if (asking.lockFile_ >= 0) {
                asking.becomePrimary();
                return {Claim::Outcome::run, std::move(instance)};
            }
        }
        instance.reset();
        if (remainingMs(deadline) == 0) return {Claim::Outcome::heldElsewhere, nullptr};
        QThread::msleep(50);
    }
}

bool SingleInstance::handOff(const std::vector<fs::path>& files, std::chrono::milliseconds limit,
                             const std::function<bool()>& stopWaiting) {
    if (role_ != Role::secondary || !client_) return false;
    const auto deadline = Clock::now() + limit;
    // In slices, so the caller can look elsewhere while a studio that does not answer is waited for.
    const auto slice = [&] { return stopWaiting ? std::min(remainingMs(deadline), 100) : remainingMs(deadline); };
    // Giving up before "take" withdraws the request: the studio never opens files the start says it did
    // not hand over, even when it reads them later.
    const auto withdraw = [&] {
        client_->abort();
        return false;
    };
    const auto send = [&](const QByteArray& bytes, bool mayStop) {
        client_->write(bytes);
        client_->flush();
        while (client_->bytesToWrite() > 0) {
            if (client_->waitForBytesWritten(slice())) continue;
            if (client_->state() != QLocalSocket::ConnectedState || remainingMs(deadline) == 0) return false;
            if (mayStop && stopWaiting && stopWaiting()) return false;
        }
        return true;
    };
    // One line of the answer; none when the studio ended, did not answer in time, or the caller stopped.
    const auto answerLine = [&](bool mayStop) -> std::optional<QByteArray> {
        while (!client_->canReadLine()) {
            if (client_->waitForReadyRead(slice())) continue;
            if (client_->state() != QLocalSocket::ConnectedState || remainingMs(deadline) == 0)
                return std::nullopt;
            if (mayStop && stopWaiting && stopWaiting()) return std::nullopt;
        }
        return client_->readLine(kMaxRequestBytes);
    };

    QJsonArray list;
    for (const fs::path& file : files) list.append(QString::fromStdString(file.string()));
    QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("files"), list}}).toJson(QJsonDocument::Compact);
    request.append('\n');
    if (!send(request, true)) return withdraw();
    const std::optional<QByteArray> ready = answerLine(true);
    if (!ready || *ready != kReady) return withdraw();
    // From here the files are the studio's: "take" in its socket opens them, now or when it next reads.
    if (!send(kTake, false)) return withdraw();  // still in this process's buffer: it never reached it
    const std::optional<QByteArray> taken = answerLine(false);
    if (taken) return *taken == kAnswer;
    // The studio ended before it read "take": nothing was opened. Or it did not answer in time: it reads
    // "take" later and opens them then.
    return client_->state() == QLocalSocket::ConnectedState;
}

std::vector<fs::path> commandLineFiles(const QStringList& arguments) {
    std::vector<fs::path> files;
    std::error_code error;
    const fs::path here = fs::current_path(error);
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) continue;
        // A desktop may hand over file:// URLs.
        const QString path = argument.startsWith(QStringLiteral("file://"))
                                 ? QUrl(argument).toLocalFile()
                                 : argument;
        if (path.isEmpty()) continue;
        fs::path file = fs::path(path.toStdString());
        if (file.is_relative()) file = here / file;
        files.push_back(file.lexically_normal());
    }
    return files;
}

}  // namespace zantoro
