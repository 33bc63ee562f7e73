#include "views/controls/help_badge.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "views/controls/studio_label.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

StudioPopover::StudioPopover(QWidget* anchor) : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (anchor) {
        followLookOf(anchor);
        // Light or dark changes while it shows: the panel changes with the window.
        anchor->installEventFilter(this);
    }
}

void StudioPopover::followLookOf(const QWidget* anchor) {
    // A window takes no palette from its parent, and the palette of a widget inside the studio holds no
    // colour of its own (they are its window's, inherited): copied as it is, it would resolve to the
    // application's light palette. So every colour is copied one by one.
    const QPalette source = anchor->palette();
    QPalette copy;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            copy.setBrush(QPalette::ColorGroup(group), QPalette::ColorRole(role),
                          source.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role)));
    if (copy != palette() || copy.resolveMask() != palette().resolveMask()) setPalette(copy);
    if (layoutDirection() != anchor->layoutDirection()) setLayoutDirection(anchor->layoutDirection());
}

bool StudioPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange))
        followLookOf(parentWidget());
    return QFrame::eventFilter(watched, event);
}

void StudioPopover::showBeside(QWidget* anchor, Edge edge) {
    followLookOf(anchor);
    adjustSize();
    QPoint at;
    if (edge == Edge::trailing) {
        const bool rtl = anchor->layoutDirection() == Qt::RightToLeft;
        const QPoint local = rtl ? QPoint(-width() - 6, anchor->height() / 2 - height() / 2)
                                 : QPoint(anchor->width() + 6, anchor->height() / 2 - height() / 2);
        at = anchor->mapToGlobal(local);
    } else {
        // Under the anchor; above it only where the screen has no room below, so the panel never covers
        // the control that opened it (a window at the top of the screen has no room above).
        const int x = anchor->width() / 2 - width() / 2;
        at = anchor->mapToGlobal(QPoint(x, anchor->height() + 6));
        if (QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            const QPoint above = anchor->mapToGlobal(QPoint(x, -height() - 6));
            if (at.y() + height() - 1 > area.bottom() && above.y() >= area.top()) at = above;
        }
    }
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
}

void StudioPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = continuousRoundedRect(r, 14);
    painter.fillPath(path, StudioPalette::raisedControlFill.resolve(look));
    painter.setPen(QPen(StudioPalette::overlayStroke.resolve(look), 1));
    painter.drawPath(path);
}

void StudioPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

PlatformHelpBadge::PlatformHelpBadge(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(qtText("help.showPlatformReference"));
    setAccessibleName(qtText("help.showPlatformReference"));
    setFixedSize(20, 20);
    setVisible(false);
    connect(this, &QAbstractButton::clicked, this, &PlatformHelpBadge::toggle);
}

void PlatformHelpBadge::setHelpText(const QString& text) {
    helpText_ = text;
    setVisible(!text.isEmpty());
}

QSize PlatformHelpBadge::sizeHint() const {
    return QSize(20, 20);
}

void PlatformHelpBadge::toggle() {
    if (isPresented()) {
        popover_->close();
        return;
    }
    // The click that closed the popover (outside it, on this badge) must not open it again.
    if (QDateTime::currentMSecsSinceEpoch() - closedAtMs_ < 250) return;
    if (!popover_) {
        popover_ = new StudioPopover(this);
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(14, 14, 14, 14);
        auto* label =
            new StudioLabel(helpText_, studioFont(TextStyle::caption), LabelTone::primary, popover_);
        label->setWordWrap(true);
        label->setFixedWidth(320 - 28);
        label->setObjectName("helpText");
        layout->addWidget(label);
        connect(popover_, &StudioPopover::closed, this,
                [this] { closedAtMs_ = QDateTime::currentMSecsSinceEpoch(); });
    }
    if (auto* label = popover_->findChild<StudioLabel*>("helpText")) label->setText(helpText_);
    popover_->showBeside(this, StudioPopover::Edge::trailing);
}

void PlatformHelpBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(this);
    paintIcon(painter, QRectF(4, 4, 12, 12), "info.circle", SystemColor::secondaryLabel.resolve(look));
}

}  // namespace zantoro::views
