#pragma once

// The studio's icons, looked up by the symbol names that views and view-model messages carry
// ("play.fill", "checkmark.circle.fill", …). Each name maps to a glyph of the Material Icons font that
// shows the same thing (Debian's fonts-material-design-icons-iconfont), combined where needed with a
// drawn decoration (filled disc, outline circle, plus/minus badge, slash). Icons are filled outlines in a
// 24 × 24 box, cached per name, painted in any colour at any size.
//
//   paintIcon(painter, QRectF(x, y, 16, 16), "play.fill", colour);   // fits and centres in the box
//
// An unknown name (or a machine without the font) paints an outline circle, so a missing icon is
// visible but harmless; isKnownIcon tells them apart. Main thread only (the outlines are cached), after
// the QGuiApplication exists.
#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace zantoro::views {

inline constexpr double kIconBox = 24;

bool isKnownIcon(std::string_view name);
// Every name the registry serves, in a stable order.
const std::vector<std::string>& iconNames();
// The outline of the icon in the box (0, 0, 24, 24); the fallback circle for unknown names.
QPainterPath iconPath(std::string_view name);
// Whether the icon reads along a line of text (a list, a note, a speaker's sound) and so is flipped in a
// right-to-left layout. Transport symbols (play, skip, go back/forward, loop) are not: they act on the
// waveform, which reads left to right in every language. Nor are circular arrows, clocks and checkmarks.
bool iconFollowsReadingDirection(std::string_view name);
// The outline as drawn in a layout of that direction.
QPainterPath iconPath(std::string_view name, Qt::LayoutDirection direction);
// Draws in the layout direction of the widget painted on, else in the painter's.
void paintIcon(QPainter& painter, const QRectF& box, std::string_view name, const QColor& colour);
QPixmap iconPixmap(std::string_view name, int logicalSize, const QColor& colour, double devicePixelRatio = 1,
                   Qt::LayoutDirection direction = Qt::LeftToRight);
// Where the glyph font was found; empty when it was not.
QString iconFontPath();

}  // namespace zantoro::views
