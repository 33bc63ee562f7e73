#include "studio/saving/track_removal.h"

#include "localization/app_localization.h"

namespace zantoro {

TrackRemoval::TrackRemoval(Dependencies dependencies, Events events)
    : store_(dependencies.store),
      saves_(dependencies.saves),
      text_(std::move(dependencies.text)),
      events_(std::move(events)) {
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
}

void TrackRemoval::removeTrack(const Uuid& id) {
    const MasterTrack* it = store_.library.find(id);
    if (!it) return;
    if (StudioStore::isBusy(*it)) {
        if (events_.notice)
            events_.notice(BannerMessage{Uuid::random(), text_("banner.waitBeforeRemoving"), "hourglass"});
        return;
    }
    const size_t index = *store_.library.indexOf(id);
    const MasterTrack removed = *it;
    const bool wasSelected = store_.selectedTrackID.get() == id;
    const std::optional<Uuid> next = selectionAfterRemoving(wasSelected, index);

    if (events_.trackLeaving) events_.trackLeaving(id);
    store_.audioReferences.erase(id);
    store_.realtimeMasteredPreviews.mutate([&](auto& previews) {
        std::erase_if(previews, [&](const auto& entry) { return entry.first.trackID == id; });
    });

    if (wasSelected && events_.selectedTrackLeaving) events_.selectedTrackLeaving();
    store_.library.remove(id);
    if (wasSelected) store_.selectedTrackID = next;
    // The audio goes only once a manifest without the track is on disk: a kill or a failed save before
    // that would otherwise bring the song back without its audio. Its files are written to the deletion
    // journal before that save, so a start after a kill in between finishes the removal.
    saves_.deleteAudioOnceUnnamed(id);
    saves_.save(false, store_.library.get().empty());
    if (events_.notice)
        events_.notice(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(text_("banner.removedFromLibrary"), {{"track", removed.name}}),
            "trash.fill"});
}

std::optional<Uuid> TrackRemoval::selectionAfterRemoving(bool wasSelected, size_t index) const {
    if (!wasSelected) return store_.selectedTrackID.get();
    const auto& tracks = store_.library.get();
    if (index + 1 < tracks.size()) return tracks[index + 1].id;
    if (index >= 1 && index - 1 < tracks.size()) return tracks[index - 1].id;
    return std::nullopt;
}

}  // namespace zantoro
