/*
 * Builds left-button mouse events and hands them to a widget synchronously, so their effects are
 * in place when a helper returns. The named gestures all go through sendMouse, and the overloads
 * for painted items first shift the position into the coordinates of the widget that holds them.
 */
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <concepts>

namespace zantoro::testing {

// Synthesised mouse input delivered straight to a widget (no window system involved).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // In Qt a move is caused by no button; what is held during a drag travels in `buttons`
    // instead.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}
inline void press(QWidget* w, QPointF p) {
    sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton);
}
inline void drag(QWidget* w, QPointF p) {
    sendMouse(w, QEvent::MouseMove, p, Qt::LeftButton);
}
inline void release(QWidget* w, QPointF p) {
    // `buttons` is the state after the event, so nothing is held any more once the left button is
    // up.
    sendMouse(w, QEvent::MouseButtonRelease, p, Qt::NoButton);
}
inline void doubleClick(QWidget* w, QPointF p) {
    // Sends the double-click event alone, without the press and release that precede it in real
    // input.
    sendMouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
}
inline void click(QWidget* w, QPointF p) {
    press(w, p);
    release(w, p);
}
inline void click(QWidget* w) {
    click(w, QRectF(w->rect()).center());
}

// An item painted inside a widget (a list's row): positions are the item's own.
template <class Item>
concept PaintedItem = requires(const Item& item) {
    { item.widget() } -> std::convertible_to<QWidget*>;
    { item.origin() } -> std::convertible_to<QPointF>;
};
template <PaintedItem Item>
void sendMouse(const Item& item, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // For an item with origin (0, 40), position (5, 5) reaches the widget as (5, 45).
    sendMouse(item.widget(), type, item.origin() + pos, buttons, modifiers);
}
template <PaintedItem Item>
void click(const Item& item, QPointF p) {
    click(item.widget(), item.origin() + p);
}

}  // namespace zantoro::testing
