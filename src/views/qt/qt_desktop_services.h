#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

#include "studio/services/desktop_services.h"

namespace zantoro {

// Web and mail addresses go to the desktop's handlers; a file is revealed through the file manager's
// D-Bus interface (org.freedesktop.FileManager1.ShowItems: Nautilus, Dolphin, Nemo, Caja, …), and where
// no file manager answers, its folder is opened instead.
class QtDesktopServices final : public QObject, public DesktopServices {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    // Defaults: the system's opener and the session bus.
    explicit QtDesktopServices(UrlOpener open = {}, std::optional<QDBusConnection> bus = std::nullopt,
                               QObject* parent = nullptr);

    bool openUrl(const std::string& url) override;
    void revealFile(const std::filesystem::path& file) override;

    static QUrl fileUrl(const std::filesystem::path& file);
    static QUrl folderUrl(const std::filesystem::path& file);

signals:
    // After each reveal: whether the file manager showed the file (false: the folder was opened).
    void revealFinished(bool shownByFileManager);

private:
    void openFolder(const std::filesystem::path& file);

    UrlOpener open_;
    QDBusConnection bus_;
};

}  // namespace zantoro
