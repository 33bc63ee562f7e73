#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "runtime/debounced_task.h"
#include "runtime/scheduler.h"
#include "studio/library/studio_records.h"

namespace zantoro {

// The live control values reach the selected track's library entry 220 ms after the last change, so a
// slider drag rewrites the entry, its metrics and its reference once per pause, not on every step. One
// slot: every change replaces it and restarts the wait; a flush applies it at once. Main thread.
class LiveOptionsWriteBack {
public:
    // Writes the options into the track (syncTrackOptions); `schedulePersist` asks for the debounced save.
    using Apply =
        std::function<void(const MasteringOptions& options, const Uuid& trackID, bool schedulePersist)>;

    static constexpr std::chrono::milliseconds kDelay{220};

    LiveOptionsWriteBack(Scheduler& scheduler, Apply apply);

    void schedule(const Uuid& trackID, const MasteringOptions& options);
    // Applies the slot when it still holds exactly {trackID, options}; a newer edit or a flush owns it
    // otherwise, and nothing happens.
    void applyPending(const LiveOptionsSelectionSync& expected, bool schedulePersist);
    // Applies a pending write-back now (before an import, a selection change, a save, an export ...).
    void flush(bool schedulePersist);

    const std::optional<LiveOptionsSelectionSync>& pending() const { return pending_; }
    bool isWaiting() const { return task_.isPending(); }

private:
    Apply apply_;
    DebouncedTask task_;
    std::optional<LiveOptionsSelectionSync> pending_;
};

}  // namespace zantoro
