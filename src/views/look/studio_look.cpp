#include "views/look/studio_look.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace zantoro::views {

void paintStudioBackground(QPainter& painter, const QRectF& rect, Appearance look, bool rightToLeft) {
    const QPointF leadingTop = rightToLeft ? rect.topRight() : rect.topLeft();
    const QPointF trailingBottom = rightToLeft ? rect.bottomLeft() : rect.bottomRight();
    const QPointF trailingTop = rightToLeft ? rect.topLeft() : rect.topRight();
    const QPointF leadingBottom = rightToLeft ? rect.bottomRight() : rect.bottomLeft();
    QLinearGradient base(leadingTop, trailingBottom);
    base.setColorAt(0, StudioPalette::backgroundGradientStart.resolve(look));
    base.setColorAt(0.5, StudioPalette::backgroundGradientMid.resolve(look));
    base.setColorAt(1, StudioPalette::backgroundGradientEnd.resolve(look));
    painter.fillRect(rect, base);
    // "Fully clear" between the glows is the cyan at zero alpha then the violet at zero alpha, so
    // neither tint drifts towards grey on its way out.
    QLinearGradient glow(trailingTop, leadingBottom);
    const QColor cyan = StudioPalette::backgroundCyanGlow.resolve(look);
    const QColor violet = StudioPalette::backgroundVioletGlow.resolve(look);
    QColor cyanClear = cyan, violetClear = violet;
    cyanClear.setAlpha(0);
    violetClear.setAlpha(0);
    glow.setColorAt(0, cyan);
    glow.setColorAt(0.5, cyanClear);
    glow.setColorAt(0.5000001, violetClear);
    glow.setColorAt(1, violet);
    painter.fillRect(rect, glow);
}

void paintStudioCard(QPainter& painter, const QRectF& rect, double cornerRadius, Appearance look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, rect, cornerRadius, kCardShadow.resolve(look));
    const QPainterPath shape = continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius);
    painter.fillPath(shape, StudioPalette::cardFill.resolve(look));
    painter.setPen(QPen(StudioPalette::cardStroke.resolve(look), 1));
    painter.drawPath(shape);
    painter.restore();
}

StudioBackground::StudioBackground(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StudioBackground::paintEvent(QPaintEvent* event) {
    const double dpr = devicePixelRatioF();
    const Appearance look = appearanceOf(this);
    const QString key = QStringLiteral("%1x%2@%3:%4:%5")
                            .arg(width())
                            .arg(height())
                            .arg(dpr)
                            .arg(look == Appearance::dark)
                            .arg(isRightToLeft());
    if (key != cacheKey_) {
        cache_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        cache_.setDevicePixelRatio(dpr);
        QPainter p(&cache_);
        paintStudioBackground(p, QRectF(rect()), look, isRightToLeft());
        cacheKey_ = key;
    }
    QPainter painter(this);
    const QRect area = event->rect();
    painter.drawImage(area, cache_, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

ShadowUnderlay::ShadowUnderlay(QWidget* target, double cornerRadius, AdaptiveShadow shadow)
    : QWidget(target->parentWidget()), target_(target), cornerRadius_(cornerRadius), shadow_(shadow) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    follow();
}

void ShadowUnderlay::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void ShadowUnderlay::follow() {
    if (target_ == nullptr) {
        hide();
        return;
    }
    if (target_->parentWidget() != parentWidget()) setParent(target_->parentWidget());
    const double reach = shadowMargin(shadow_.radius);
    const QRect shadowRect = QRectF(target_->geometry())
                                 .translated(shadow_.offset)
                                 .adjusted(-reach, -reach, reach, reach)
                                 .toAlignedRect();
    setGeometry(shadowRect);
    setVisible(target_->isVisible() && parentWidget() != nullptr);
    stackUnder(target_);
}

bool ShadowUnderlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::ZOrderChange:
                follow();
                break;
            case QEvent::PaletteChange:
                update();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShadowUnderlay::paintEvent(QPaintEvent*) {
    if (target_ == nullptr) return;
    QPainter painter(this);
    const QRectF shape = QRectF(target_->geometry()).translated(-QPointF(geometry().topLeft()));
    paintShadow(painter, shape, cornerRadius_, shadow_.resolve(appearanceOf(target_)));
}

StudioCard::StudioCard(double cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {
    ensureUnderlay();
}

void StudioCard::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    if (underlay_ != nullptr) underlay_->setCornerRadius(radius);
    update();
}

void StudioCard::ensureUnderlay() {
    if (underlay_ == nullptr && parentWidget() != nullptr) {
        underlay_ = new ShadowUnderlay(this, cornerRadius_, kCardShadow);
        // The underlay lives with the parent; it must not outlive its target.
        connect(this, &QObject::destroyed, underlay_, &QObject::deleteLater);
    }
}

bool StudioCard::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) ensureUnderlay();
    return QWidget::event(event);
}

void StudioCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(this);
    const QPainterPath shape =
        continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_);
    painter.fillPath(shape, StudioPalette::cardFill.resolve(look));
    painter.setPen(QPen(StudioPalette::cardStroke.resolve(look), 1));
    painter.drawPath(shape);
}

}  // namespace zantoro::views
