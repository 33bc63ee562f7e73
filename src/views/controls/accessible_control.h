#pragma once

// Roles and values for the studio's painted controls. Qt's accessibility sees a custom-painted widget as a
// plain client area with only a name; these give a screen reader what the control is (a slider over the
// waveform, a level indicator) and what it currently shows (the playback position, the loop range).
//
//   setAccessibleRole(canvas, QAccessible::Slider);
//   setAccessibleValue(canvas, "0:12.345 / 3:00.000");
//
// Widgets given a role here are served by the studio's own accessibility interface; every other widget
// keeps Qt's. Main thread only.
#include <QAccessible>
#include <QString>

class QWidget;

namespace zantoro::views {

void setAccessibleRole(QWidget* widget, QAccessible::Role role);
// The control's current value as read out; empty for none. Announced as a value change when it changes.
void setAccessibleValue(QWidget* widget, const QString& value);
QString accessibleValue(const QWidget* widget);

}  // namespace zantoro::views
