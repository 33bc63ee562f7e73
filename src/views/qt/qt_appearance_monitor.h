#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <optional>

#include "studio/services/appearance.h"

class QDBusVariant;
class QPalette;

namespace zantoro {

// Tells the studio's Appearance whether the desktop is light or dark. Where the desktop says so through
// the settings portal (org.freedesktop.appearance color-scheme: GNOME, KDE and others, also without a dark
// Qt theme), that holds, and its change signal is followed; where it has no preference or no portal
// answers, the application palette's window colour decides, now and whenever the palette or theme changes.
class QtAppearanceMonitor final : public QObject {
    Q_OBJECT
public:
    // `bus`: where the portal is asked (default: the session bus; none asks nothing).
    explicit QtAppearanceMonitor(Appearance& appearance,
                                 std::optional<QDBusConnection> bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    static ColorScheme schemeOf(const QPalette& palette);
    // The portal's color-scheme value (1 prefers dark, 2 prefers light, 0 or anything else: no
    // preference) over the palette's.
    static ColorScheme schemeOf(std::optional<uint32_t> portalColorScheme, const QPalette& palette);
    void refresh();

    // The portal's last answer, none before it answered or where there is none.
    std::optional<uint32_t> portalColorScheme() const { return portal_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortal(bool readOne);
    void takePortalValue(const QVariant& value);

    Appearance& appearance_;
    std::optional<QDBusConnection> bus_;
    std::optional<uint32_t> portal_;
};

}  // namespace zantoro
