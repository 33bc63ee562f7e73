/*
 * Opens addresses through a replaceable opener and shows files through an asynchronous D-Bus call,
 * falling back to that same opener with the containing folder. A reveal without a bus ends before
 * revealFile returns; otherwise it ends when the reply or its error arrives, so a listener for
 * revealFinished must be connected before the call.
 */
#include "views/qt/qt_desktop_services.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>

namespace zantoro {

QtDesktopServices::QtDesktopServices(UrlOpener open, std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent),
      open_(open ? std::move(open)
                 : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })),
      bus_(bus ? *bus : QDBusConnection::sessionBus()) {}

bool QtDesktopServices::openUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Strict parsing does not repair malformed input, and text without a scheme is turned away
    // before the opener sees it.
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return false;
    return open_(parsed);
}

QUrl QtDesktopServices::fileUrl(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file.string())));
}

QUrl QtDesktopServices::folderUrl(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(file.parent_path().string())));
}

void QtDesktopServices::openFolder(const std::filesystem::path& file) {
    open_(folderUrl(file));
    emit revealFinished(false);
}

void QtDesktopServices::revealFile(const std::filesystem::path& file) {
    if (!bus_.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(file).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager that starts on demand may take a moment, and the interface must not wait.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    // The path is captured by value because revealFile has returned by then; a reply slower than
    // the 5000 ms limit arrives here as an error and opens the folder.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        if (watcher->isError()) {
            openFolder(file);
        } else {
            emit revealFinished(true);
        }
    });
}

}  // namespace zantoro
