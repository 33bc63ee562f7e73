#include "views/qt/qt_appearance_monitor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "views/look/studio_palette.h"

namespace zantoro {

QtAppearanceMonitor::QtAppearanceMonitor(Appearance& appearance, QObject* parent)
    : QObject(parent), appearance_(appearance) {
    refresh();
    // Top-level windows with their own palette hear of the desktop's only through the application.
    qApp->installEventFilter(this);
}

ColorScheme QtAppearanceMonitor::schemeOf(const QPalette& palette) {
    return views::appearanceOf(palette) == views::Appearance::dark ? ColorScheme::dark : ColorScheme::light;
}

void QtAppearanceMonitor::refresh() {
    appearance_.setSystemColorScheme(schemeOf(QGuiApplication::palette()));
}

bool QtAppearanceMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        refresh();
    return QObject::eventFilter(watched, event);
}

}  // namespace zantoro
