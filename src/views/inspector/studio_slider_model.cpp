#include "views/inspector/studio_slider_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/number_format.h"

namespace zantoro {

StudioSliderModel::StudioSliderModel(const Clock& clock, Scheduler& scheduler)
    : clock_(clock), scheduler_(scheduler) {}

StudioSliderModel::~StudioSliderModel() {
    *alive_ = false;
    cancelPendingCommit();
}

void StudioSliderModel::setRange(double lower, double upper) {
    lower_ = lower;
    upper_ = upper;
}

void StudioSliderModel::setModelAccess(std::function<double()> read, std::function<void(double)> write) {
    read_ = std::move(read);
    write_ = std::move(write);
}

double StudioSliderModel::displayedValue() const {
    if (interactiveValue_) return *interactiveValue_;
    return read_ ? read_() : lower_;
}

SliderTrackLayout StudioSliderModel::trackLayout(double width) const {
    SliderTrackLayout layout;
    const double w = std::isfinite(width) ? std::max(1.0, width) : 1.0;
    double p = (displayedValue() - lower_) / (upper_ - lower_) * w;
    if (std::isnan(p)) p = 0;
    p = std::clamp(p, 0.0, w);
    layout.width = w;
    layout.position = p;
    layout.fillWidth = std::max(p, 14.0);
    layout.thumbCenter = std::min(w - 10, std::max(p, 10.0));
    layout.thumbLeft = std::min(w - 20, std::max(p - 10, 0.0));
    return layout;
}

void StudioSliderModel::handlePointer(double x, double width, bool ended) {
    double f = width > 1 ? x / width : x;
    if (!(f > 0)) f = 0;  // also a fraction that is not a number
    f = std::min(f, 1.0);
    const double v = lower_ + (upper_ - lower_) * f;
    if (ended)
        finishInteraction(v);
    else
        updateInteractiveValue(v);
}

void StudioSliderModel::updateInteractiveValue(double value) {
    const double s = snappedValue(value);
    if (interactiveValue_ && *interactiveValue_ == s) return;
    interactiveValue_ = s;
    commit(false, s);
}

void StudioSliderModel::finishInteraction(double value) {
    const double s = snappedValue(value);
    interactiveValue_ = s;
    commit(true, s);
    if (onEditingEnded_) onEditingEnded_();
    interactiveValue_.reset();
}

void StudioSliderModel::resetToResetValue() {
    if (!enabled_ || !resetValue_) return;
    finishInteraction(*resetValue_);
}

void StudioSliderModel::handleDoubleClick(double x, double thumbCenter) {
    const double distance = std::fabs(x - thumbCenter);
    if (!(distance <= kDoubleClickResetDistance)) return;  // a distance that is not a number never resets
    resetToResetValue();
}

void StudioSliderModel::modelValueChanged(double modelValue) {
    if (!interactiveValue_) return;
    // The echo of this slider's own latest write can arrive after the pointer has moved on (the owner
    // publishes once per event-loop turn); it is not another command's change.
    if (lastWrittenValue_ && *lastWrittenValue_ == modelValue) return;
    const double tolerance = std::max(0.000001, 0.51 * step_);
    if (std::fabs(*interactiveValue_ - snappedValue(modelValue)) > tolerance) {
        cancelPendingCommit();
        interactiveValue_.reset();
    }
}

void StudioSliderModel::cancelPendingCommit() {
    if (pendingCommit_) scheduler_.cancel(*pendingCommit_);
    pendingCommit_.reset();
}

double StudioSliderModel::snappedValue(double value) const {
    // A value that is not a number takes the lower bound: the model never receives a NaN from here.
    double c = value > lower_ ? value : lower_;
    c = std::min(upper_, c);
    if (!(step_ > 0)) return c;
    const double q = c / step_;
    double s = std::trunc(q + std::copysign(0.49999999999999994, q)) * step_;
    // Printing with the step's decimals and reading back lands on the value the text shows
    // (14 x 0.05 gives 0.7000000000000001, which reads back as 0.7). Locale-free on purpose.
    const int decimals = std::max(stepDecimals(step_), 0);
    if (auto readBack = parseDouble(formatFixed(s, decimals))) s = *readBack;
    s = s > lower_ ? s : lower_;
    return std::min(upper_, s);
}

int StudioSliderModel::stepDecimals(double step) {
    const std::string text = formatFixed(step, 6);
    // Split at "." with empty pieces dropped; the last piece without trailing zeros gives the count.
    std::string last;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        if (end > start) last = text.substr(start, end - start);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (!last.empty() && last.back() == '0') last.pop_back();
    return static_cast<int>(last.size());
}

void StudioSliderModel::commit(bool force, double value) {
    const Clock::TimePoint now = clock_.now();
    if (!force && lastModelCommitTime_) {
        const auto elapsed = now - *lastModelCommitTime_;
        if (elapsed < commitInterval_) {
            const auto remaining =
                std::chrono::duration<double, std::milli>(commitInterval_ - elapsed).count();
            const auto delay =
                std::chrono::milliseconds(std::max<int64_t>(1, static_cast<int64_t>(std::ceil(remaining))));
            cancelPendingCommit();
            std::weak_ptr<bool> alive = alive_;
            pendingCommit_ = scheduler_.after(delay, [this, alive, value] {
                auto guard = alive.lock();
                if (!guard || !*guard) return;
                pendingCommit_.reset();
                commit(true, value);
            });
            return;
        }
    }
    cancelPendingCommit();
    lastModelCommitTime_ = now;
    const double current = read_ ? read_() : std::nan("");
    if (write_ && (current != value || std::isnan(current) || std::isnan(value))) {
        lastWrittenValue_ = value;
        write_(value);
    }
}

}  // namespace zantoro
