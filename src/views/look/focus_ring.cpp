/*
 * Tracks whether the latest focus came from the keyboard and paints the ring for it. The state
 * changes only in the focus handlers, which request a repaint when it flips; painting just reads
 * it.
 */
#include "views/look/focus_ring.h"

#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace zantoro::views {

void FocusRingState::focusIn(QWidget* widget, const QFocusEvent* event) {
    const bool keyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // Any reason other than Tab or Shift+Tab gives false here, so such a focus also clears a ring
    // still showing.
    if (keyboard == shown_) return;
    shown_ = keyboard;
    widget->update();
}

void FocusRingState::focusOut(QWidget* widget) {
    if (!shown_) return;
    shown_ = false;
    widget->update();
}

QColor focusRingColour(Appearance look, bool onAccentFill) {
    if (onAccentFill) return QColor::fromRgbF(1, 1, 1, 0.92f);
    QColor colour = SystemColor::cyan.resolve(look);
    colour.setAlphaF(0.95f);
    return colour;
}

void paintFocusRing(QPainter& painter, const QPainterPath& shape, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A caller may have lowered the opacity for its own drawing; the ring must not fade with it.
    painter.setOpacity(1);
    // A pen of 4 clipped to the shape: the 2 points inside the edge, never cut by the widget's bounds.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 4));
    painter.drawPath(shape);
    painter.restore();
}

}  // namespace zantoro::views
