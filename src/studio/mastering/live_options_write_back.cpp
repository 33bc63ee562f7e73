/*
 * Holds the newest control values in one slot until the delay runs out or a flush takes them. Both
 * paths empty the slot before they call apply_, so a nested flush finds nothing to write twice.
 */
#include "studio/mastering/live_options_write_back.h"

namespace zantoro {

LiveOptionsWriteBack::LiveOptionsWriteBack(Scheduler& scheduler, Apply apply)
    : apply_(std::move(apply)), task_(scheduler) {}

void LiveOptionsWriteBack::schedule(const Uuid& trackID, const MasteringOptions& options) {
    pending_ = LiveOptionsSelectionSync{trackID, options};
    // The task carries its own copy of the values, which applyPending compares with the slot to
    // recognise a run that has been overtaken.
    task_.schedule(kDelay, [this, expected = *pending_] { applyPending(expected, true); });
}

void LiveOptionsWriteBack::applyPending(const LiveOptionsSelectionSync& expected, bool schedulePersist) {
    // A newer edit replaced the slot, or a flush emptied it: that one owns the write.
    if (!pending_ || pending_->trackID != expected.trackID || !(pending_->options == expected.options))
        return;
    LiveOptionsSelectionSync sync = std::move(*pending_);
    pending_.reset();
    task_.cancel();
    apply_(sync.options, sync.trackID, schedulePersist);
}

void LiveOptionsWriteBack::flush(bool schedulePersist) {
    task_.cancel();
    if (!pending_) return;
    LiveOptionsSelectionSync sync = std::move(*pending_);
    pending_.reset();
    apply_(sync.options, sync.trackID, schedulePersist);
}

}  // namespace zantoro
