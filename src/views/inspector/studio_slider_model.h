#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/clock.h"
#include "runtime/scheduler.h"

namespace zantoro {

// Where the parts of a slider track sit for a given width (points, from the track's leading edge).
struct SliderTrackLayout {
    double width = 1;         // never below 1
    double position = 0;      // value position, 0...width
    double fillWidth = 14;    // the gradient capsule: at least 14 so it always shows
    double thumbCenter = 10;  // kept 10 pt inside either end
    double thumbLeft = 0;     // leading edge of the 20 pt thumb
};

// The behaviour of the studio slider without any drawing: the local value shown while the pointer is
// down, snapping, and the throttled writes to the model. While dragging, the model sees at most one write
// per commit interval; a newer value replaces the waiting trailing write but keeps its deadline, and the
// mouse-up writes at once. Time comes from the injected clock and scheduler so tests drive it exactly.
class StudioSliderModel {
public:
    static constexpr std::chrono::nanoseconds kInspectorCommitInterval{22'222'222};  // 1/45 s
    static constexpr double kDoubleClickResetDistance = 26;

    StudioSliderModel(const Clock& clock, Scheduler& scheduler);
    ~StudioSliderModel();
    StudioSliderModel(const StudioSliderModel&) = delete;
    StudioSliderModel& operator=(const StudioSliderModel&) = delete;

    void setRange(double lower, double upper);
    void setStep(double step) { step_ = step; }
    void setResetValue(std::optional<double> value) { resetValue_ = value; }
    void setCommitInterval(std::chrono::nanoseconds interval) { commitInterval_ = interval; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The model binding: the current model value and the write into it.
    void setModelAccess(std::function<double()> read, std::function<void(double)> write);
    void setOnEditingEnded(std::function<void()> action) { onEditingEnded_ = std::move(action); }

    double lower() const { return lower_; }
    double upper() const { return upper_; }
    double step() const { return step_; }
    std::optional<double> resetValue() const { return resetValue_; }
    bool isEnabled() const { return enabled_; }

    // The local value while the pointer is down, else the model value.
    double displayedValue() const;
    std::optional<double> interactiveValue() const { return interactiveValue_; }
    bool hasPendingCommit() const { return pendingCommit_.has_value(); }

    SliderTrackLayout trackLayout(double width) const;

    // Pointer reports of the hit area: x within 0...width, `ended` at mouse-up.
    void handlePointer(double x, double width, bool ended);
    // Second press of a double-click at x; resets when it lies within 26 pt of the thumb centre.
    void handleDoubleClick(double x, double thumbCenter);
    // Double tap on the thumb.
    void resetToResetValue();
    // The owner reports every change of the model value; a change far from the local value (another
    // command moved the option) drops the local value and the waiting write.
    void modelValueChanged(double modelValue);
    // The track went away: the waiting write is dropped, its value never written.
    void cancelPendingCommit();

    double snappedValue(double value) const;
    // Decimals a step needs: 0.05 -> 2, 0.1 -> 1, 0.25 -> 2, 1 -> 0.
    static int stepDecimals(double step);

private:
    void updateInteractiveValue(double value);
    void finishInteraction(double value);
    void commit(bool force, double value);

    const Clock& clock_;
    Scheduler& scheduler_;
    double lower_ = 0;
    double upper_ = 1;
    double step_ = 0;
    std::optional<double> resetValue_;
    std::chrono::nanoseconds commitInterval_ = kInspectorCommitInterval;
    bool enabled_ = true;
    std::function<double()> read_;
    std::function<void(double)> write_;
    std::function<void()> onEditingEnded_;

    std::optional<double> interactiveValue_;
    std::optional<Scheduler::TaskID> pendingCommit_;
    std::optional<double> lastWrittenValue_;
    std::optional<Clock::TimePoint> lastModelCommitTime_;  // none: the next write is never throttled
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zantoro
