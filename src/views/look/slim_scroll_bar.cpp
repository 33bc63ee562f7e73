/*
 * Gives a scroll bar a thin, arrowless look by setting a private proxy style on that one widget.
 * Qt asks the style for sizes, hints and part rectangles, and one rectangle calculation serves
 * both mouse hits and painting, so the handle is drawn where it can be grabbed. Requests for other
 * controls go to the base style. The handle's position query takes the same route, so it agrees
 * with what is on screen.
 */
#include "views/look/slim_scroll_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleOptionSlider>
#include <algorithm>

#include "views/look/studio_palette.h"

namespace zantoro::views {
namespace {

constexpr int barThickness = 8;
constexpr int handleThickness = 6;
constexpr int handleMinimumLength = 36;

// The bar has no arrow buttons: the groove is the whole bar and the handle moves along all of it.
// A style rather than a style sheet, because style sheets replace the palette the light and dark
// colours are read from.
class SlimScrollBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarExtent) return barThickness;
        if (metric == PM_ScrollBarSliderMin) return handleMinimumLength;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // A click beside the handle moves it there, as on most desktops today.
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition) return true;
        if (hint == SH_ScrollBar_ContextMenu) return false;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRect whole = bar->rect;
        const int length = vertical ? whole.height() : whole.width();
        const int range = bar->maximum - bar->minimum;
        // With nothing to scroll the handle keeps the full length, which also keeps the division
        // below away from a zero range.
        int handleLength = length;
        if (range > 0) {
            const double share = double(bar->pageStep) / double(range + bar->pageStep);
            // The page's share of the content sets the length: range 300 and page step 100 on a
            // 200-pixel bar give 0.25, so 50 pixels. Range 1900 would give 10, raised to 36. The
            // inner min keeps the lower bound within the upper one on bars shorter than 36, as
            // std::clamp requires.
            handleLength = std::clamp(int(share * length), std::min(handleMinimumLength, length), length);
        }
        // The handle travels only over the length it leaves free: 150 pixels in the 50-of-200
        // case, so position 150 of 300 starts it at 75.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handleLength, bar->upsideDown);
        auto span = [&](int from, int extent) {
            return vertical ? QRect(whole.x(), whole.y() + from, whole.width(), extent)
                            : QRect(whole.x() + from, whole.y(), extent, whole.height());
        };
        switch (sub) {
            case SC_ScrollBarSlider:
                return span(start, handleLength);
            case SC_ScrollBarSubPage:
                return span(0, start);
            case SC_ScrollBarAddPage:
                return span(start + handleLength, length - start - handleLength);
            case SC_ScrollBarGroove:
                return whole;
            default:
                return {};
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // An empty range paints nothing, although the slider rectangle then covers the whole bar.
        if (bar->maximum <= bar->minimum) return;
        const Appearance look = appearanceOf(bar->palette);
        QColor fill = SystemColor::secondaryLabel.resolve(look);
        // Both tests are needed: the pointer may be over the bar but beside the handle, which must
        // not brighten it.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) != 0 &&
                            (bar->state & (State_MouseOver | State_Sunken)) != 0;
        fill.setAlphaF((look == Appearance::dark ? 0.34F : 0.28F) + (active ? 0.2F : 0.0F));
        const QRect handle = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        const bool vertical = bar->orientation == Qt::Vertical;
        // One pixel is left free on each long side, and two at each end below.
        const double inset = (barThickness - handleThickness) / 2.0;
        const QRectF shape = vertical ? QRectF(handle).adjusted(inset, 2, -inset, -2)
                                      : QRectF(handle).adjusted(2, inset, -2, -inset);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(shape, handleThickness / 2.0, handleThickness / 2.0);
        painter->fillPath(path, fill);
        painter->restore();
    }
};

}  // namespace

SlimScrollBar::SlimScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    auto* style = new SlimScrollBarStyle;
    // setStyle does not take ownership, so parenting the style to the bar is what frees it.
    style->setParent(this);
    setStyle(style);
    // Repaints the bar when the pointer enters or leaves, so the handle's highlight keeps up.
    setAttribute(Qt::WA_Hover);
}

QRect SlimScrollBar::handleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void useSlimVerticalScrollBar(QAbstractScrollArea* area) {
    // The area takes ownership of the new bar and deletes its former one, so pointers to the old
    // bar must not be kept across this call.
    area->setVerticalScrollBar(new SlimScrollBar(Qt::Vertical, area));
}

}  // namespace zantoro::views
