#pragma once

// Where the keyboard is: a control that took the focus from Tab (or Shift+Tab) draws a ring along its own
// edge, inside its bounds, as desktops show keyboard focus. Focus that came with a click shows nothing, so
// a clicked button does not stay ringed.
//
//   focusInEvent:  focusRing_.focusIn(this, event);     focusOutEvent: focusRing_.focusOut(this);
//   paintEvent, last: if (focusRing_.isShown()) paintFocusRing(painter, shape, focusRingColour(look));
#include <QColor>
#include <QPainterPath>

#include "views/look/studio_palette.h"

class QFocusEvent;
class QPainter;
class QWidget;

namespace zantoro::views {

class FocusRingState {
public:
    void focusIn(QWidget* widget, const QFocusEvent* event);
    void focusOut(QWidget* widget);
    bool isShown() const { return shown_; }

private:
    bool shown_ = false;
};

// The ring's colour: the studio's accent, or white over a control filled with the accent itself.
QColor focusRingColour(Appearance look, bool onAccentFill = false);
// A ring 2 points wide along the inside of `shape`.
void paintFocusRing(QPainter& painter, const QPainterPath& shape, const QColor& colour);

}  // namespace zantoro::views
