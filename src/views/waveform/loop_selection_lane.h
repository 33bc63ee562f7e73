#pragma once

// The 28-point strip above the waveform that shows the loop range between two handles and lets the user
// create, move and resize it by dragging. Reports through callbacks; never touches the player.
//
//   lane->setState({range, isActive, duration});
//   lane->setCallbacks({onEditingChange, onRangeChange});   // editing: true at a drag's start, false at its
//   end
//
// Always drawn left to right, also in right-to-left languages.
#include <QWidget>

#include <functional>
#include <optional>

#include "views/waveform/loop_lane_logic.h"

namespace zantoro::views {

struct LoopSelectionLaneState {
    PreviewLoopRange range;
    bool isActive = false;
    double duration = 0;
    bool operator==(const LoopSelectionLaneState&) const = default;
};

struct LoopSelectionLaneCallbacks {
    std::function<void(bool)> onEditingChange;
    std::function<void(PreviewLoopRange)> onRangeChange;
};

// The widget is larger than the lane by this margin on every side, so the handles (30 high over the
// 28-point lane) and the shadows are not cut off. Place it so that laneRect() lands where the lane goes.
inline constexpr int kLoopLaneOverflow = 8;

class LoopSelectionLane : public QWidget {
    Q_OBJECT
public:
    explicit LoopSelectionLane(QWidget* parent = nullptr);
    ~LoopSelectionLane() override;

    void setState(const LoopSelectionLaneState& state);
    const LoopSelectionLaneState& state() const { return state_; }
    void setCallbacks(LoopSelectionLaneCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    void setHandleWidth(double width);
    void setHandleHitWidth(double width);
    // Opacity of the whole lane while it comes and goes.
    void setRevealOpacity(double opacity);
    double handleWidth() const { return handleWidth_; }

    const std::optional<LoopDragState>& dragState() const { return dragState_; }
    // Ends a running drag (editing false) without reporting a range; the deck calls it before removing
    // the lane, so the player is never left muted.
    void cancelDrag() { endDrag(); }
    LoopLaneLayout layout() const;
    QRectF laneRect() const;  // the 28-point lane inside the widget

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void dragChanged(double startX, double currentX);
    void endDrag();

    LoopSelectionLaneState state_;
    LoopSelectionLaneCallbacks callbacks_;
    double handleWidth_ = 13;
    double handleHitWidth_ = 44;
    double revealOpacity_ = 1;
    std::optional<double> pressX_;
    std::optional<LoopDragState> dragState_;
};

}  // namespace zantoro::views
