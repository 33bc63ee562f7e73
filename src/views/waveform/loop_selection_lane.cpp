/*
 * Draws the loop range as a strip with two handles and turns left-button drags into callbacks. A
 * press fixes the drag state, and each move asks updatedLoopRange() for a range and reports it.
 * The lane does not change its own range: the drawn one changes only when the new value comes back
 * through setState(). An editing callback with true opens a drag, and endDrag() or the destructor
 * closes it with false.
 */
#include "views/waveform/loop_selection_lane.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "views/look/shapes.h"
#include "views/look/studio_palette.h"

namespace zantoro::views {

namespace {
// Multiplies the colour's own alpha and does not replace it: 0.5 with a factor of 0.4 gives 0.2.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(c.alphaF() * a, 0.0, 1.0));
    return c;
}
}  // namespace

LoopSelectionLane::LoopSelectionLane(QWidget* parent) : QWidget(parent) {
    setLayoutDirection(Qt::LeftToRight);  // a timeline reads left to right in every language
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The extra room above and below the lane is for the handles and shadows, which reach past it.
    setFixedHeight(static_cast<int>(kLoopLaneHeight) + 2 * kLoopLaneOverflow);
}

LoopSelectionLane::~LoopSelectionLane() {
    // A lane removed during a drag must not leave the player muted.
    if (dragState_ && callbacks_.onEditingChange) callbacks_.onEditingChange(false);
}

QSize LoopSelectionLane::sizeHint() const {
    return QSize(400 + 2 * kLoopLaneOverflow, static_cast<int>(kLoopLaneHeight) + 2 * kLoopLaneOverflow);
}

// The lane without its overflow margin. Painting, hit testing and layout() all start from it, so
// they agree on where x = 0 lies.
QRectF LoopSelectionLane::laneRect() const {
    return QRectF(rect()).adjusted(kLoopLaneOverflow, kLoopLaneOverflow, -kLoopLaneOverflow,
                                   -kLoopLaneOverflow);
}

void LoopSelectionLane::setState(const LoopSelectionLaneState& state) {
    if (state == state_) return;
    state_ = state;
    update();
}

void LoopSelectionLane::setHandleWidth(double width) {
    handleWidth_ = width;
    update();
}

void LoopSelectionLane::setHandleHitWidth(double width) {
    // No repaint, as the grab zone is not drawn; it counts from the next press.
    handleHitWidth_ = width;
}

void LoopSelectionLane::setRevealOpacity(double opacity) {
    // Affects painting only; the mouse handlers do not look at it.
    revealOpacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

LoopLaneLayout LoopSelectionLane::layout() const {
    // The values are matched by position, so their order must follow the fields of LoopLaneLayout.
    return LoopLaneLayout{laneRect().width(), handleWidth_, handleHitWidth_, state_.range, state_.duration};
}

void LoopSelectionLane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(revealOpacity_);
    const Appearance look = appearanceOf(this);
    const QColor cyan = SystemColor::cyan.resolve(look);
    const QColor mint = SystemColor::mint.resolve(look);
    const bool dragging = dragState_.has_value();
    const QRectF bounds = laneRect();
    // From here on x and y count from the lane's corner, as the values from loopLaneGeometry() do.
    p.translate(bounds.topLeft());

    // Track.
    const QRectF local(0, 0, bounds.width(), bounds.height());
    const QPainterPath track = continuousRoundedRect(local.adjusted(0.5, 0.5, -0.5, -0.5), 10);
    QLinearGradient trackFill(local.topLeft(), local.bottomLeft());
    trackFill.setColorAt(
        0, (dragging ? StudioPalette::loopLaneActiveFillTop : StudioPalette::loopLaneFillTop).resolve(look));
    trackFill.setColorAt(1, StudioPalette::loopLaneFillBottom.resolve(look));
    p.fillPath(track, trackFill);
    // The neutral outline is for a lane that is neither active nor dragged; a drag gives the
    // stronger cyan even when the loop is inactive.
    const QColor trackStroke = !state_.isActive && !dragging ? StudioPalette::controlStroke.resolve(look)
                                                             : withAlpha(cyan, dragging ? 0.46 : 0.24);
    p.setPen(QPen(trackStroke, 1));
    p.drawPath(track);

    // Span.
    const LoopLaneGeometry g = loopLaneGeometry(layout());
    // 20 high in the 28-point lane, so 4 points stay free above and below.
    const QRectF span(g.spanX, (bounds.height() - 20) / 2, g.spanWidth, 20);
    const bool active = state_.isActive;
    paintShadow(p, span, 7,
                ShadowSpec{withAlpha(cyan, active ? 0.22 : 0.08), active ? 10.0 : 4.0, QPointF()});
    const QPainterPath spanShape = continuousRoundedRect(span.adjusted(0.5, 0.5, -0.5, -0.5), 7);
    QLinearGradient spanFill(span.topLeft(), span.bottomLeft());
    spanFill.setColorAt(0, withAlpha(cyan, active ? 0.36 : 0.18));
    spanFill.setColorAt(1, withAlpha(mint, active ? 0.18 : 0.08));
    p.fillPath(spanShape, spanFill);
    p.setPen(QPen(withAlpha(cyan, active ? 0.66 : 0.42), 1));
    p.drawPath(spanShape);

    // Handles, 30 high over the 28-point lane.
    for (double left : {g.startHandleLeft, g.endHandleLeft}) {
        // The top comes to (28 - 30) / 2 = -1, so a handle stands one point out of the lane on
        // each side.
        const QRectF handle(left, (bounds.height() - 30) / 2, handleWidth_, 30);
        // Both shadows go down before the fill, which covers their inner part.
        paintShadow(p, handle, 5, ShadowSpec{QColor::fromRgbF(0, 0, 0, 0.28), 5, QPointF(0, 2)});
        paintShadow(p, handle, 5, ShadowSpec{withAlpha(cyan, 0.24), 8, QPointF()});
        QLinearGradient fill(handle.topLeft(), handle.bottomLeft());
        fill.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.98));
        fill.setColorAt(1, withAlpha(cyan, 0.94));
        p.fillPath(continuousRoundedRect(handle, 5), fill);
        QPainterPath grip;
        const QRectF gripRect(handle.center().x() - 0.75, handle.center().y() - 8, 1.5, 16);
        grip.addRoundedRect(gripRect, 0.75, 0.75);
        p.fillPath(grip, QColor::fromRgbF(0, 0, 0, 0.36));
    }
}

void LoopSelectionLane::dragChanged(double startX, double currentX) {
    const bool first = !dragState_;
    // startX counts only on the first call; later calls keep the state made from it.
    if (first) dragState_ = beginLoopDrag(startX, layout());
    if (first) {
        // Sent before the first range, so the receiver knows a drag is on when ranges start to
        // arrive.
        if (callbacks_.onEditingChange) callbacks_.onEditingChange(true);
        update();
    }
    // The layout is taken afresh, so a resize during the drag is followed. No range means nothing
    // is reported and the drag goes on.
    const auto range = updatedLoopRange(*dragState_, currentX, layout());
    if (range && callbacks_.onRangeChange) callbacks_.onRangeChange(*range);
}

// Can be called twice without harm: once the drag state is gone it returns before the callback, so
// a hide after the release sends no second false. The state is cleared first, so code run by the
// callback finds the lane idle.
void LoopSelectionLane::endDrag() {
    pressX_.reset();
    if (!dragState_) return;
    dragState_.reset();
    update();
    if (callbacks_.onEditingChange) callbacks_.onEditingChange(false);
}

void LoopSelectionLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !laneRect().contains(event->position())) {
        // A press in the overflow margin or with another button is passed on to the parent.
        event->ignore();
        return;
    }
    // Stored in lane coordinates, as loopLaneGeometry() counts from the lane's left edge.
    pressX_ = event->position().x() - kLoopLaneOverflow;
    dragState_.reset();
    // Reports a range on the press itself. On a handle the stored offset cancels out, so the edge
    // stays where it was until the pointer moves.
    dragChanged(*pressX_, *pressX_);
}

void LoopSelectionLane::mouseMoveEvent(QMouseEvent* event) {
    // The pointer may leave the lane during a drag; loopLanePointerTime() clamps it to the
    // timeline's ends.
    if (pressX_ && event->buttons().testFlag(Qt::LeftButton))
        dragChanged(*pressX_, event->position().x() - kLoopLaneOverflow);
}

void LoopSelectionLane::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button leaves the drag running.
    if (event->button() == Qt::LeftButton) endDrag();
}

void LoopSelectionLane::hideEvent(QHideEvent* event) {
    // A lane hidden in mid-drag may get no release, so the drag is closed here.
    endDrag();
    QWidget::hideEvent(event);
}

}  // namespace zantoro::views
