/*
 * Derives a button's colours, paddings, font style and scale from its kind and state, then sizes,
 * hit-tests and paints the button from that one description. The sizing methods ask for the
 * enabled, unpressed light look, because paddings and font depend on the kind alone; painting and
 * hit-testing use currentLook(). wrapsAt() decides whether the label breaks into lines, and both
 * heightForWidth() and paintEvent() follow it, so the three must agree on icon size, gap and text
 * room. Setters that change the size call updateGeometry(), the others only repaint.
 */
#include "views/look/action_buttons.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

#include "views/look/colour_math.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/typography.h"

namespace zantoro::views {

namespace {
constexpr Rgba kPrimaryGradientStart{0.09, 0.71, 0.84, 1};
constexpr Rgba kPrimaryGradientEnd{0.28, 0.92, 0.78, 1};
constexpr Rgba kProminentFill{0.10, 0.68, 0.78, 1};
constexpr Rgba kProminentPressedFill{0.09, 0.58, 0.68, 1};
constexpr Rgba kWhite{1, 1, 1, 1};
constexpr double kDisabledOpacity = 0.72;
constexpr double kIconSpacing = 6;
}  // namespace

// Disabled wins over prominent and pressed, so a disabled button looks the same whatever else is
// set.
Rgba compactButtonFill(bool enabled, bool prominent, bool pressed, Appearance look) {
    if (!enabled) return StudioPalette::disabledControlFill.rgba(look);
    if (prominent) return pressed ? kProminentPressedFill : kProminentFill;
    return pressed ? StudioPalette::compactButtonPressedFill.rgba(look)
                   : StudioPalette::compactButtonFill.rgba(look);
}

// Depends on nothing but its arguments. Fields a case leaves alone keep the struct's defaults:
// primary has no stroke, primary and secondary use the headline style, and all three share the
// weight. Only compact looks at prominent.
ActionButtonLook actionButtonLook(ActionButtonKind kind, bool prominent, bool enabled, bool pressed,
                                  Appearance look) {
    ActionButtonLook out;
    const Rgba secondaryText = SystemColor::secondaryLabel.rgba(look);
    const Rgba primaryText = SystemColor::primaryLabel.rgba(look);
    out.opacity = enabled ? 1 : kDisabledOpacity;
    switch (kind) {
        case ActionButtonKind::primary:
            out.cornerRadius = 18;
            out.paddingHorizontal = 18;
            out.paddingVertical = 13;
            out.text = enabled ? kWhite : secondaryText;
            if (enabled) {
                // Both stops get the same shift, so a pressed button darkens as a whole.
                const double shift = pressed ? -0.06 : 0;
                out.fillStart = shiftBrightness(kPrimaryGradientStart, shift);
                out.fillEnd = shiftBrightness(kPrimaryGradientEnd, shift);
            } else {
                // Equal stops make isGradient() false, which switches paintEvent() to a flat fill
                // and also changes the flag passed for the focus ring's colour.
                out.fillStart = out.fillEnd = StudioPalette::primaryButtonDisabledFill.rgba(look);
            }
            // Callers may pass pressed together with disabled; testing both keeps a disabled
            // button at full size.
            out.scale = enabled && pressed ? 0.99 : 1;
            break;
        case ActionButtonKind::secondary:
            out.cornerRadius = 18;
            out.paddingHorizontal = 18;
            out.paddingVertical = 13;
            out.text = enabled ? primaryText : secondaryText;
            out.fillStart = out.fillEnd = !enabled  ? StudioPalette::disabledControlFill.rgba(look)
                                          : pressed ? StudioPalette::compactButtonPressedFill.rgba(look)
                                                    : StudioPalette::compactButtonFill.rgba(look);
            out.stroke = StudioPalette::buttonStroke.rgba(look);
            out.scale = enabled && pressed ? 0.99 : 1;
            break;
        case ActionButtonKind::compact:
            out.cornerRadius = 12;
            out.paddingHorizontal = 10;
            out.paddingVertical = 7;
            out.textStyle = TextStyle::subheadline;
            out.text = !enabled ? secondaryText : prominent ? kWhite : primaryText;
            out.fillStart = out.fillEnd = compactButtonFill(enabled, prominent, pressed, look);
            out.stroke = enabled && prominent ? Rgba{1, 1, 1, 0.12} : StudioPalette::buttonStroke.rgba(look);
            out.scale = enabled && pressed ? 0.985 : 1;
            break;
    }
    return out;
}

StudioActionButton::StudioActionButton(ActionButtonKind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Prominence changes colours but no padding or font, so a repaint is enough and the layout is left
// alone.
void StudioActionButton::setProminent(bool prominent) {
    prominent_ = prominent;
    update();
}

void StudioActionButton::setIconName(std::string name) {
    iconName_ = std::move(name);
    updateGeometry();
    update();
}

QFont StudioActionButton::labelFont() const {
    const ActionButtonLook look = actionButtonLook(kind_, prominent_, true, false, Appearance::light);
    return studioFont(look.textStyle, look.weight);
}

// Example for compact with an icon, a 50 wide text and a line height of 20: the icon is round(19)
// = 19, the width 50 + 19 + 6 + 2 * 10 = 95, the height 20 + 2 * 7 = 34. Rounding up keeps a
// fraction from cutting the label.
QSize StudioActionButton::sizeHint() const {
    const ActionButtonLook look = actionButtonLook(kind_, prominent_, true, false, Appearance::light);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // textRoom() and paintEvent() repeat this formula; change all three together, or the reserved
    // size no longer fits what is painted.
    const double iconSide = std::round(metrics.height() * 0.95);
    if (!iconName_.empty()) width += iconSide + (text().isEmpty() ? 0 : kIconSpacing);
    const double height = std::max(metrics.height(), iconName_.empty() ? 0.0 : iconSide);
    return QSize(static_cast<int>(std::ceil(width + 2 * look.paddingHorizontal)),
                 static_cast<int>(std::ceil(height + 2 * look.paddingVertical)));
}

// Leaves 24 for the content between the paddings, so 60 for primary and 44 for compact. Below the
// size hint the label shrinks, then wraps or is shortened.
QSize StudioActionButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    const ActionButtonLook look = actionButtonLook(kind_, prominent_, true, false, Appearance::light);
    return QSize(static_cast<int>(2 * look.paddingHorizontal + 24), hint.height());
}

namespace {
// Smallest scale a label may shrink to. wrapsAt() and paintEvent() must pass the same one, or a
// label could be painted cut although it was judged to fit.
constexpr double kLabelScale = 0.8;
}  // namespace

// Replaces the whole size policy, so a horizontal policy chosen by the owner goes back to
// Preferred.
void StudioActionButton::setWrapWhenCut(bool wrap) {
    wrapWhenCut_ = wrap;
    // Not fixed: a layout holds a fixed widget to its size hint, and the height follows the width here.
    QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

// Width left for the text, never negative. The icon is measured with the unshrunk label font
// because it keeps its size when the label shrinks. A primary button 120 wide with a 19 icon
// leaves 120 - 36 - 19 - 6 = 59.
double StudioActionButton::textRoom(double width) const {
    const ActionButtonLook look = actionButtonLook(kind_, prominent_, true, false, Appearance::light);
    const double iconSide = iconName_.empty() ? 0 : std::round(QFontMetricsF(labelFont()).height() * 0.95);
    const double gap = iconName_.empty() || text().isEmpty() ? 0 : kIconSpacing;
    return std::max(0.0, width - 2 * look.paddingHorizontal - iconSide - gap);
}

bool StudioActionButton::wrapsAt(int width) const {
    if (!wrapWhenCut_ || text().isEmpty()) return false;
    const double room = textRoom(width);
    const QFont font = fittedFont(labelFont(), text(), room, kLabelScale);
    // elidedText() returns the string unchanged when it fits, so a difference means the label is
    // cut even at its smallest scale.
    return QFontMetricsF(font).elidedText(text(), Qt::ElideRight, room) != text();
}

int StudioActionButton::heightForWidth(int width) const {
    if (!wrapsAt(width)) return sizeHint().height();
    const ActionButtonLook look = actionButtonLook(kind_, prominent_, true, false, Appearance::light);
    // The box is practically unlimited in height, so only the width breaks lines, and the font is
    // the full-size one that paintEvent() uses for wrapped text.
    const QRectF lines = QFontMetricsF(labelFont())
                             .boundingRect(QRectF(0, 0, std::max(1.0, textRoom(width)), 100000),
                                           Qt::TextWordWrap | Qt::AlignCenter, text());
    // The lines never count for less than the content height of the size hint, which also covers
    // the icon. For compact, two lines of 20 against 34 - 14 = 20 give 40 + 14 = 54.
    return static_cast<int>(
        std::ceil(std::max(lines.height(), double(sizeHint().height()) - 2 * look.paddingVertical) +
                  2 * look.paddingVertical));
}

ActionButtonLook StudioActionButton::currentLook() const {
    return actionButtonLook(kind_, prominent_, isEnabled(), isDown(), appearanceOf(this));
}

// QAbstractButton asks this on press, move and release, so the corners outside the curve don't
// react. The half point tests the pixel's centre. The unscaled rectangle is used on purpose: the
// pressed look shrinks, and a shrinking hit area would flip the state back and forth at the edge.
bool StudioActionButton::hitButton(const QPoint& pos) const {
    return continuousRoundedRect(rect(), currentLook().cornerRadius)
        .contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void StudioActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void StudioActionButton::paintEvent(QPaintEvent*) {
    const ActionButtonLook look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted below, the label and icon included.
    painter.setOpacity(look.opacity);
    const QRectF bounds = QRectF(rect());
    // Scales about the centre by moving it to the origin and back. Only the drawing shrinks; the
    // widget's geometry stays.
    if (look.scale != 1) {
        painter.translate(bounds.center());
        painter.scale(look.scale, look.scale);
        painter.translate(-bounds.center());
    }
    // The half-point inset keeps the 1 wide stroke, which is centred on the path, inside the
    // widget.
    const QPainterPath shape =
        continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), look.cornerRadius);
    if (look.isGradient()) {
        const bool rtl = isRightToLeft();
        QLinearGradient gradient(rtl ? bounds.topRight() : bounds.topLeft(),
                                 rtl ? bounds.bottomLeft() : bounds.bottomRight());
        gradient.setColorAt(0, look.fillStart.toQColor());
        gradient.setColorAt(1, look.fillEnd.toQColor());
        painter.fillPath(shape, gradient);
    } else {
        painter.fillPath(shape, look.fillStart.toQColor());
    }
    if (look.stroke) {
        painter.setPen(QPen(look.stroke->toQColor(), 1));
        painter.drawPath(shape);
    }

    // Icon and text, centred together; the icon leads (on the right, right to left).
    const QFont labelStyle = labelFont();
    const QFontMetricsF styleMetrics(labelStyle);
    const QRectF content = bounds.adjusted(look.paddingHorizontal, look.paddingVertical,
                                           -look.paddingHorizontal, -look.paddingVertical);
    const double iconSide = iconName_.empty() ? 0 : std::round(styleMetrics.height() * 0.95);
    const double gap = iconName_.empty() || text().isEmpty() ? 0 : kIconSpacing;
    // Same sum as the method textRoom() gives for the widget's width, which wrapsAt() relies on.
    const double textRoom = std::max(0.0, content.width() - iconSide - gap);
    // A long translation in a narrow column shrinks a little before it is shortened, or takes a second line.
    const bool wrapped = wrapsAt(width());
    const QFont font = wrapped ? labelStyle : fittedFont(labelStyle, text(), textRoom, kLabelScale);
    const QFontMetricsF metrics(font);
    const QString shown = text().isEmpty() || wrapped ? text() : elidedText(font, text(), textRoom);
    // For wrapped text this is the width of the widest line, so icon and text are centred by what
    // is visible and not by the room available.
    const double textWidth =
        shown.isEmpty() ? 0
        : wrapped       ? std::min(textRoom, metrics
                                                 .boundingRect(QRectF(0, 0, std::max(1.0, textRoom), 100000),
                                                               Qt::TextWordWrap | Qt::AlignCenter, shown)
                                                 .width())
                        : std::min(textRoom, metrics.horizontalAdvance(shown));
    const double total = iconSide + gap + textWidth;
    // A compact button 104 wide with a 19 icon, a gap of 6 and a 40 wide text has a total of 65,
    // so x is 52 - 32.5 = 19.5 and the text starts at 44.5.
    double x = content.center().x() - total / 2;
    const QColor textColour = look.text.toQColor();
    const bool rtl = isRightToLeft();
    QRectF iconRect, textRect;
    if (!rtl) {
        iconRect = QRectF(x, content.center().y() - iconSide / 2, iconSide, iconSide);
        textRect = QRectF(x + iconSide + gap, content.top(), textWidth, content.height());
    } else {
        textRect = QRectF(x, content.top(), textWidth, content.height());
        iconRect = QRectF(x + textWidth + gap, content.center().y() - iconSide / 2, iconSide, iconSide);
    }
    if (!iconName_.empty()) paintIcon(painter, iconRect, iconName_, textColour);
    if (!shown.isEmpty()) {
        painter.setFont(font);
        painter.setPen(textColour);
        // One extra point on each side keeps a label as wide as its rectangle from being cut or
        // broken again by rounding; equal sides keep it centred.
        painter.drawText(textRect.adjusted(-1, 0, 1, 0),
                         Qt::AlignCenter | (wrapped ? Qt::TextWordWrap : Qt::TextSingleLine), shown);
    }
    // Painted last so the fill can't cover it, and still under the pressed scale so it follows the
    // shape.
    if (focusRing_.isShown())
        paintFocusRing(
            painter, shape,
            focusRingColour(appearanceOf(this),
                            look.isGradient() || (kind_ == ActionButtonKind::compact && prominent_)));
}

void StudioActionButton::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(this, event);
    QAbstractButton::focusInEvent(event);
}

// The ring state is updated before the base class runs, which requests the repaint and releases a
// button still held down.
void StudioActionButton::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut(this);
    QAbstractButton::focusOutEvent(event);
}

}  // namespace zantoro::views
