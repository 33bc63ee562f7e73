/*
 * Answers questions about the studio's state and makes the few changes to it that follow a rule.
 * Reads start from an id, often the selected one, look up the track or its clip and come back null
 * or empty when a step finds nothing. Changes to the audio references keep one per track: the
 * first for an id is stored as it comes, and a later one is combined with it instead of taking its
 * place.
 */
#include "studio/store/studio_store.h"

namespace zantoro {

const MasterTrack* StudioStore::selectedTrack() const {
    const auto& id = selectedTrackID.get();
    return id ? library.find(*id) : nullptr;
}

std::optional<size_t> StudioStore::selectedTrackIndex() const {
    const auto& id = selectedTrackID.get();
    if (!id) return std::nullopt;
    return library.indexOf(*id);
}

Float32AudioClipPtr StudioStore::residentClip(const Uuid& id, PreviewSource source) const {
    const ClipMap& clips = source == PreviewSource::mastered ? masteredClips : originalClips;
    auto it = clips.find(id);
    return it == clips.end() ? nullptr : it->second;
}

Float32AudioClipPtr StudioStore::selectedPreviewClip() const {
    const MasterTrack* track = selectedTrack();
    return track ? residentClip(track->id, previewSource.get()) : nullptr;
}

std::optional<DynamicsStyle> StudioStore::currentMasterVersion(const Uuid& id) const {
    if (auto it = audioReferences.find(id); it != audioReferences.end()) return it->second.options.dynamics;
    if (const MasterTrack* track = library.find(id)) return track->options.dynamics;
    return std::nullopt;
}

bool StudioStore::isPreparingSelectedTrackPlayback() const {
    const auto& selected = selectedTrackID.get();
    // Both halves are needed: the id alone may belong to a track no longer selected, and the flag
    // alone names no track. With nothing selected the answer is no, even though two empty ids
    // would compare equal.
    return pendingPreviewPlayback && selected && preparingPlaybackTrackID.get() == selected;
}

bool StudioStore::isBusy(const MasterTrack& track) {
    switch (track.stage) {
        case RenderStage::uploading:
        case RenderStage::analyzing:
        case RenderStage::mastering:
        case RenderStage::encoding:
            return true;
        default:
            return false;
    }
}

bool StudioStore::isRenderedMasterCurrent(const MasterTrack& track) const {
    // The comparison is with the live controls, whichever track is passed. Moving a control away
    // from its rendered value makes the master out of date, and moving it back makes it current
    // again.
    return track.hasMasteredAudio && track.lastRenderedOptions && *track.lastRenderedOptions == options.get();
}

bool StudioStore::isRenderedMasterResident(const MasterTrack& track) const {
    return isRenderedMasterCurrent(track) && masteredClips.count(track.id);
}

void StudioStore::clearPreparingPlayback(std::optional<Uuid> id) {
    // While B waits, a call for A returns here and B's request stays; a call for B, or one without
    // an id, clears both members. When no track is marked, a named call still lowers the flag.
    if (id && preparingPlaybackTrackID.get() && preparingPlaybackTrackID.get() != id) return;
    pendingPreviewPlayback = false;
    preparingPlaybackTrackID = std::nullopt;
}

void StudioStore::mergeAudioReference(const PersistedAudioReference& update, const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) {
        audioReferences.emplace(id, update);
        return;
    }
    it->second = mergedAudioReference(it->second, update);
}

PersistedAudioReference StudioStore::mergeRestoredAudioReference(const PersistedAudioReference& restored,
                                                                 const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) return audioReferences.emplace(id, restored).first->second;
    it->second = mergedRestoredAudioReference(it->second, restored);
    return it->second;
}

std::optional<MasteringOptions> StudioStore::applyHydratedReference(const HydratedPersistedAudio& hydrated,
                                                                    const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) {
        audioReferences.emplace(id, hydrated.reference);
        return hydrated.restoredRenderedOptions;
    }
    return applyHydratedSource(it->second, hydrated.reference);
}

// The pointer is borrowed from the map, so it must not be kept past a change of that entry.
const Float32AudioClip* StudioStore::anyClipIn(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    return it != clips.end() ? it->second.get() : nullptr;
}

const Float32AudioClip* StudioStore::completeClipIn(const ClipMap& clips, const Uuid& id) {
    const Float32AudioClip* clip = anyClipIn(clips, id);
    return clip && clip->isComplete() ? clip : nullptr;
}

}  // namespace zantoro
