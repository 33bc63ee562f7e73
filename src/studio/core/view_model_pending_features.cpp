// What the core needs of the features built on top of it (playback windows, hydration, master versions).
// Each feature replaces its functions here with its own file.

#include <algorithm>
#include <cmath>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// --- Transport (pending play request) ---

bool MasteringStudioViewModel::isPreparingSelectedTrackPlayback() const {
    const auto& selected = selectedTrackID.get();
    return pendingPreviewPlayback && selected && preparingPlaybackTrackID.get() == selected;
}

void MasteringStudioViewModel::clearPreparingPlayback(std::optional<Uuid> id) {
    if (id && preparingPlaybackTrackID.get() && preparingPlaybackTrackID.get() != id) return;
    pendingPreviewPlayback = false;
    preparingPlaybackTrackID = std::nullopt;
}

// --- Playback windows ---

void MasteringStudioViewModel::cancelSwitchPlaybackWindowPrefetches(std::optional<Uuid>) {}
void MasteringStudioViewModel::prefetchSwitchPlaybackWindows(double) {}
std::optional<HydratedPlaybackWindow> MasteringStudioViewModel::takePrefetchedSwitchPlaybackWindow(
    const Uuid&, PreviewSource, std::optional<DynamicsStyle>, double) {
    return std::nullopt;
}

}  // namespace zantoro
