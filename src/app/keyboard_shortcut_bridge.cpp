#include "app/keyboard_shortcut_bridge.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace zantoro {

KeyboardShortcutBridge::KeyboardShortcutBridge(QWidget* window, Actions actions, QObject* parent)
    : QObject(parent), window_(window), actions_(std::move(actions)) {
    qApp->installEventFilter(this);
}

KeyboardShortcutBridge::~KeyboardShortcutBridge() {
    if (qApp) qApp->removeEventFilter(this);
}

bool KeyboardShortcutBridge::isTextInput(const QWidget* widget) {
    if (!widget) return false;
    if (widget->property("zantoroTextInput").toBool()) return true;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

bool KeyboardShortcutBridge::isLoopKey(const QKeyEvent& event) {
    // The key where L sits on a PC keyboard, whatever letter the layout puts there (Д, Λ, ך, م...), as
    // Space and the arrows are matched by their place. The window system reports that place as the key
    // code (evdev + 8 under X11 and Wayland); events that carry none (made by a program) go by the letter.
    constexpr quint32 kLKeyPosition = 46;
    if (event.nativeScanCode() != 0) return event.nativeScanCode() == kLKeyPosition;
    return event.key() == Qt::Key_L;
}

bool KeyboardShortcutBridge::isShortcutKey(const QKeyEvent& event) const {
    if (actions_.isEnabled && !actions_.isEnabled()) return false;
    // Shift and the keypad flag do not block (Shift-Space is Space); Control, Alt and Meta leave the key to
    // menus and other shortcuts.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (isLoopKey(event)) return true;
    switch (event.key()) {
        case Qt::Key_Space:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
    }
}

bool KeyboardShortcutBridge::handle(const QKeyEvent& event) {
    if (!isShortcutKey(event)) return false;

    auto act = [](const std::function<void()>& action) {
        if (action) action();
    };
    const bool repeat = event.isAutoRepeat();
    if (isLoopKey(event)) {
        if (!repeat) act(actions_.onLoop);
        return true;
    }
    switch (event.key()) {
        case Qt::Key_Space:
            if (!repeat) act(actions_.onPlayPause);
            return true;
        case Qt::Key_Left:
            act(actions_.onBack);
            return true;
        case Qt::Key_Right:
            act(actions_.onForward);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!repeat) act(actions_.onReturnToStart);
            return true;
        default:
            return false;
    }
}

bool KeyboardShortcutBridge::isForOurWindow(QObject* watched) const {
    if (!window_ || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Another window or a dialog in front of ours: its keys pass on unchanged.
    if (widget->window() != window_ || QApplication::activeWindow() != window_) return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
    return !isTextInput(QApplication::focusWidget());
}

bool KeyboardShortcutBridge::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claim our keys before any shortcut or a focused control's own handling sees them; the key
            // press that follows is then handled below.
            if (isForOurWindow(watched)) {
                if (isShortcutKey(*static_cast<QKeyEvent*>(event))) {
                    event->accept();
                    return true;
                }
            }
            return false;
        case QEvent::KeyPress:
            if (isForOurWindow(watched)) return handle(*static_cast<QKeyEvent*>(event));
            return false;
        default:
            return false;
    }
}

}  // namespace zantoro
