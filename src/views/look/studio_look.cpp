#include "views/look/studio_look.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMainWindow>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "views/gallery/layout_check.h"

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
    // Rectangle by rectangle of the exposed region: a draw clipped to one rectangle is a straight copy,
    // where the bounding box clipped to a region of several goes through the raster engine's general
    // path, span by span.
    for (const QRect& area : event->region()) {
        painter.setClipRect(area);
        painter.drawImage(area, cache_, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
    }
}

ShadowUnderlay::ShadowUnderlay(QWidget* target, double cornerRadius, AdaptiveShadow shadow)
    : QWidget(target->parentWidget()), target_(target), cornerRadius_(cornerRadius), shadow_(shadow) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    follow();
}

namespace {

bool isScrollViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

}  // namespace

QWidget* ShadowUnderlay::chooseHost(QWidget** viewport) const {
    *viewport = nullptr;
    QWidget* parent = target_->parentWidget();
    if (!parent) return nullptr;
    const double reach = shadowMargin(shadow_.radius);
    const QRectF shadowRect = QRectF(target_->rect())
                                  .translated(shadow_.offset)
                                  .adjusted(-reach, -reach, reach, reach);
    // Where nothing has room, the highest ancestor takes it (the window cuts what is past its edge); never
    // a main window itself, whose content covers it.
    QWidget* highest = parent;
    for (QWidget* candidate = parent; candidate; candidate = candidate->parentWidget()) {
        if (qobject_cast<QMainWindow*>(candidate)) break;
        const QRectF inCandidate = shadowRect.translated(QPointF(target_->mapTo(candidate, QPoint(0, 0))));
        if (QRectF(candidate->rect()).contains(inCandidate)) return candidate;
        if (isScrollViewport(candidate) && !*viewport) *viewport = candidate;
        highest = candidate;
        if (candidate->isWindow()) break;
    }
    return highest;
}

void ShadowUnderlay::watchAncestors(QWidget* host) {
    for (const QPointer<QWidget>& widget : watched_)
        if (widget) widget->removeEventFilter(this);
    watched_.clear();
    // The target and every ancestor up to the host: scrolling moves the content, a layout moves a column,
    // and a new parent anywhere may offer more room.
    for (QWidget* widget = target_; widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        watched_.append(widget);
        if (widget == host) break;
    }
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
    QWidget* viewport = nullptr;
    QWidget* host = chooseHost(&viewport);
    if (!host) {
        hide();
        return;
    }
    viewport_ = viewport;
    if (host != parentWidget()) setParent(host);
    if (host != host_) {
        host_ = host;
        watchAncestors(host);
    }
    // Nothing beyond the window's content to draw on: past its edge the window cuts the shadow, as intended.
    allowOverflow(this, host->isWindow() || qobject_cast<QMainWindow*>(host->parentWidget()) != nullptr);
    const double reach = shadowMargin(shadow_.radius);
    const QRect shadowRect = QRectF(QRect(target_->mapTo(host, QPoint(0, 0)), target_->size()))
                                 .translated(shadow_.offset)
                                 .adjusted(-reach, -reach, reach, reach)
                                 .toAlignedRect();
    setGeometry(shadowRect);
    setVisible(target_->isVisible());
    // Just below the branch of the host that holds the target.
    QWidget* branch = target_;
    while (branch->parentWidget() && branch->parentWidget() != host) branch = branch->parentWidget();
    stackUnder(branch);
    update();
}

bool ShadowUnderlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ || watched_.contains(qobject_cast<QWidget*>(watched))) {
        switch (event->type()) {
            case QEvent::ParentChange:
                host_ = nullptr;  // the chain changed: look for room again
                follow();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                if (watched == target_ || event->type() != QEvent::ZOrderChange) follow();
                break;
            case QEvent::PaletteChange:
                if (watched == target_) update();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShadowUnderlay::paintEvent(QPaintEvent*) {
    if (target_ == nullptr || parentWidget() == nullptr) return;
    QPainter painter(this);
    if (viewport_) {
        // Scrolled content is cut at the viewport's top and bottom; so is its shadow.
        const QRect shown(viewport_->mapTo(parentWidget(), QPoint(0, 0)), viewport_->size());
        painter.setClipRect(QRect(0, shown.top() - y(), width(), shown.height()));
    }
    const QRectF shape =
        QRectF(QRect(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size())).translated(-QPointF(pos()));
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
