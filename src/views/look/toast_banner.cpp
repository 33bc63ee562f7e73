/*
 * Measures and paints a capsule with an icon beside wrapped text. setMessage stores the content
 * without resizing the widget; the owner then asks sizeForAvailableWidth for a size and sets the
 * geometry, and paintEvent lays everything out again from the widget's own rectangle. Measuring
 * and painting repeat the same arithmetic with the same font, paddings and icon side, so a change
 * to one must be made in the other or the text no longer fits the space measured for it.
 */
#include "views/look/toast_banner.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"

namespace zantoro::views {

namespace {
constexpr double kPaddingH = 18;
constexpr double kPaddingV = 14;
constexpr double kSpacing = 12;
const AdaptiveShadow kToastShadow{StudioPalette::cardShadow, 18, QPointF(0, 10)};
// A corner radius this large makes the rounded rectangle a capsule at any height.
constexpr double kCapsule = 10000;

QFont toastFont() {
    return studioFont(TextStyle::subheadline, QFont::Medium);
}
double iconSide() {
    // The icon is as tall as one line of the text, rounded to whole pixels.
    return std::round(QFontMetricsF(toastFont()).height());
}
}  // namespace

ToastBanner::ToastBanner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent != nullptr) shadow_ = new ShadowUnderlay(this, kCapsule, kToastShadow);
    // The shadow is a sibling, so Qt's parent ownership does not delete it together with the
    // toast; this connection does.
    if (shadow_ != nullptr) connect(this, &QObject::destroyed, shadow_, &QObject::deleteLater);
}

void ToastBanner::setMessage(const QString& text, std::string systemImage) {
    text_ = text;
    systemImage_ = std::move(systemImage);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QRectF ToastBanner::textRectFor(double width) const {
    // At a width of 520 with a 13-pixel icon the text gets 520 - 36 - 13 - 12 = 459. The floor of
    // 1 keeps the wrapping width positive in a very narrow widget.
    const double textWidth = std::max(1.0, width - 2 * kPaddingH - iconSide() - kSpacing);
    // The very tall rectangle leaves the height open, so the width alone decides where lines
    // break.
    const QRectF bounds =
        QFontMetricsF(toastFont())
            .boundingRect(QRectF(0, 0, textWidth, 100000), Qt::TextWordWrap | Qt::AlignLeading, text_);
    // A single word that cannot be broken may measure wider than the column, hence the cap.
    return QRectF(0, 0, std::min(textWidth, bounds.width()), bounds.height());
}

QSize ToastBanner::sizeForAvailableWidth(int available) const {
    // An available width of 600 is cut to 520, and one of 40 is raised to 80, so the result can be
    // wider than the space given.
    const double maxWidth = std::min<double>(kToastMaximumWidth, std::max(available, 80));
    const QRectF text = textRectFor(maxWidth);
    // Rounding up keeps a fraction of a pixel from forcing another line break: a text 200.3 wide
    // with a 13-pixel icon needs 261.3 and gets 262.
    const int width = static_cast<int>(
        std::ceil(std::min(maxWidth, std::ceil(text.width() + iconSide() + kSpacing + 2 * kPaddingH))));
    // The height at the width the toast takes: a text wrapped again at its own longest line's width can
    // break once more (seen with Urdu), and the painting wraps at that width.
    return QSize(width, heightForWidth(width));
}

QSize ToastBanner::sizeHint() const {
    return sizeForAvailableWidth(static_cast<int>(kToastMaximumWidth));
}

int ToastBanner::heightForWidth(int width) const {
    const QRectF text = textRectFor(width);
    return static_cast<int>(std::ceil(std::max(text.height(), iconSide()) + 2 * kPaddingV));
}

void ToastBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (shadow_ != nullptr) shadow_->follow();
}

void ToastBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(this);
    // The half-pixel inset centres the 1-pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(bounds, kCapsule);
    p.fillPath(shape, StudioPalette::overlayFill.resolve(look));
    p.setPen(QPen(StudioPalette::overlayStroke.resolve(look), 1));
    p.drawPath(shape);

    const double side = iconSide();
    const QRectF content = QRectF(rect()).adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV);
    const bool rtl = isRightToLeft();
    const double textWidth = std::max(1.0, content.width() - side - kSpacing);
    const QRectF iconRect(rtl ? content.right() - side : content.left(), content.center().y() - side / 2,
                          side, side);
    const QRectF textRect(rtl ? content.left() : content.left() + side + kSpacing, content.top(), textWidth,
                          content.height());
    paintIcon(p, iconRect, systemImage_, SystemColor::cyan.resolve(look));
    p.setFont(toastFont());
    p.setPen(SystemColor::primaryLabel.resolve(look));
    // Wrapped lines start on the reading side: right, right to left (AlignLeading is plain left in QPainter).
    p.setLayoutDirection(layoutDirection());
    // AlignAbsolute stops Qt from swapping left and right under a right-to-left layout direction,
    // which would undo the side chosen here.
    p.drawText(
        textRect,
        Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextWordWrap,
        text_);
}

}  // namespace zantoro::views
