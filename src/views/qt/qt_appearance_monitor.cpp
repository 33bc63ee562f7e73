#include "views/qt/qt_appearance_monitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "views/look/studio_palette.h"

namespace zantoro {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

constexpr uint32_t kPrefersDark = 1;
constexpr uint32_t kPrefersLight = 2;

}  // namespace

QtAppearanceMonitor::QtAppearanceMonitor(Appearance& appearance, std::optional<QDBusConnection> bus,
                                         QObject* parent)
    : QObject(parent), appearance_(appearance), bus_(std::move(bus)) {
    refresh();
    // Top-level windows with their own palette hear of the desktop's only through the application.
    qApp->installEventFilter(this);
    if (bus_ && bus_->isConnected()) {
        // The slot's argument type must be known before the first message arrives, or the connection fails.
        qRegisterMetaType<QDBusVariant>();
        // Any sender on the portal's path and interface: matching the service name would wait for its
        // owner to be looked up, and a change announced meanwhile would be lost.
        bus_->connect(QString(), kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        // Asked without waiting: a desktop without the portal must not hold up the window.
        readPortal(/*readOne=*/true);
    }
}

ColorScheme QtAppearanceMonitor::schemeOf(const QPalette& palette) {
    return views::appearanceOf(palette) == views::Appearance::dark ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme QtAppearanceMonitor::schemeOf(std::optional<uint32_t> portalColorScheme, const QPalette& palette) {
    if (portalColorScheme == kPrefersDark) return ColorScheme::dark;
    if (portalColorScheme == kPrefersLight) return ColorScheme::light;
    return schemeOf(palette);
}

void QtAppearanceMonitor::refresh() {
    appearance_.setSystemColorScheme(schemeOf(portal_, QGuiApplication::palette()));
}

void QtAppearanceMonitor::readPortal(bool readOne) {
    // ReadOne (portal version 2) answers the value; the older Read wraps it in one more variant.
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    call << kAppearanceGroup << kColorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, readOne] {
        watcher->deleteLater();
        const QDBusPendingReply<QVariant> reply = *watcher;
        if (reply.isError()) {
            if (readOne && reply.error().type() == QDBusError::UnknownMethod) readPortal(false);
            return;  // no portal, or no such setting: the palette decides
        }
        takePortalValue(reply.value());
    });
}

void QtAppearanceMonitor::takePortalValue(const QVariant& value) {
    QVariant inner = value;
    for (int depth = 0; depth < 3 && inner.canConvert<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    bool isNumber = false;
    const uint32_t scheme = inner.toUInt(&isNumber);
    portal_ = isNumber ? std::optional<uint32_t>(scheme) : std::nullopt;
    refresh();
}

void QtAppearanceMonitor::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kAppearanceGroup && key == kColorSchemeKey) takePortalValue(value.variant());
}

bool QtAppearanceMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        refresh();
    return QObject::eventFilter(watched, event);
}

}  // namespace zantoro
