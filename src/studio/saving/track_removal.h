#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "model/notice_records.h"
#include "platform/uuid.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/saving/library_saves.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Removing a song from the library: the selection moves to its neighbour, what the store holds of it
// goes, the library is saved without it, and its files wait for that save (see
// LibrarySaves::deleteAudioOnceUnnamed). What other units keep of the song they drop on `trackLeaving`.
// Main thread only.
class TrackRemoval {
public:
    struct Events {
        std::function<void(BannerMessage)> notice;
        // The song leaves: its reads, queued versions, loudness outcomes and drafts go.
        std::function<void(const Uuid&)> trackLeaving;
        // The selected song leaves: its pending control edits land before it goes.
        std::function<void()> selectedTrackLeaving;
    };
    struct Dependencies {
        StudioStore& store;
        LibrarySaves& saves;
        StudioTextLookup text;
    };
    TrackRemoval(Dependencies dependencies, Events events);
    TrackRemoval(const TrackRemoval&) = delete;
    TrackRemoval& operator=(const TrackRemoval&) = delete;

    // A song being rendered is not removed: the user is asked to wait.
    void removeTrack(const Uuid& id);
    // The selection once the song at `index` is gone: the one after it, else the one before it.
    std::optional<Uuid> selectionAfterRemoving(bool wasSelected, size_t index) const;

private:
    StudioStore& store_;
    LibrarySaves& saves_;
    StudioTextLookup text_;
    Events events_;
};

}  // namespace zantoro
