#pragma once

// The studio's state at the bottom of src/studio: the units above (the playback feed, the render, the
// controls, the view model's façade) read and change it here; it knows none of them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/notice_records.h"
#include "model/preview_source.h"
#include "platform/uuid.h"
#include "runtime/published.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/studio_records.h"
#include "studio/store/track_store.h"

namespace zantoro {

struct PendingPreviewSwitch {
    Uuid trackID;
    PreviewSource heard = PreviewSource::original;
    PreviewSource chosen = PreviewSource::mastered;
    std::optional<DynamicsStyle> version;  // a switch of master version
    // The version the master had before the switch: the one heard when `heard` is the master, and the one
    // the version buttons keep marked until the chosen one is heard (or back to, when it cannot be read).
    std::optional<DynamicsStyle> heardVersion;
    bool operator==(const PendingPreviewSwitch&) const = default;
};

// What the studio knows and shows, one owner for every unit: the library and its selection, the live
// controls, the audio references and the resident clips, the pending play request and the renders'
// bookkeeping of the master versions. The published members are the ones views bind to; an assignment
// runs the same observers as one made in code. Plain state and reads of it; what follows a change is the
// units' work. Main thread only.
class StudioStore {
public:
    StudioStore() = default;
    StudioStore(const StudioStore&) = delete;
    StudioStore& operator=(const StudioStore&) = delete;

    // --- Published: the library, the selection and the live controls ---
    TrackStore library;
    Published<std::optional<Uuid>> selectedTrackID;
    Published<MasteringOptions> options;
    Published<PreviewSource> previewSource{PreviewSource::mastered};
    Published<bool> loudnessMatchEnabled{false};
    // The track whose play request waits for its audio (shown as preparing).
    Published<std::optional<Uuid>> preparingPlaybackTrackID;
    // A switch of source or master version whose audio is still being read: what the user hears plays
    // on meanwhile, and the picker shows the switch as pending, never as heard.
    Published<std::optional<PendingPreviewSwitch>> pendingPreviewSwitch;
    // The live previews of the mastered sound for options not rendered yet.
    Published<std::unordered_map<RealtimeMasteredPreviewKey, RealtimeMasteredPreview>>
        realtimeMasteredPreviews;
    // What the user is told: the banner that comes and goes, and the alert that waits for an answer;
    // and whether files are dragged over the window.
    Published<std::optional<BannerMessage>> banner;
    Published<std::optional<UserFacingError>> presentedError;
    Published<bool> isDropTargeted{false};
    // Raised around an assignment of previewSource by a unit that loads the player itself, so the
    // source's observer does not load it again.
    SuppressFlag suppressPreviewReloadForPreviewSourceChange;

    // --- Audio: where each track's files are, and what of them is in memory ---
    AudioReferenceMap audioReferences;
    // Only the selected track's audio stays resident (whole clips or windows).
    ClipMap originalClips;
    ClipMap masteredClips;
    // The clip the player holds, and whether a play request waits for audio still being read.
    std::optional<Uuid> loadedPreviewClipID;
    bool pendingPreviewPlayback = false;

    // --- The user's actions since launch: selections other than an import's own, edits of the current
    // song (controls, master version, preset, notes) and imports begun. An import that lands after a newer
    // action keeps out of the user's way. ---
    uint64_t userActions = 0;
    // --- Render bookkeeping: the master versions' state, written by the renders and the version queue ---
    Published<std::map<Uuid, std::set<DynamicsStyle>>> loadingMasterVersions;
    Published<std::map<Uuid, std::set<DynamicsStyle>>> failedMasterVersions;
    Published<std::map<BackgroundMasterVersionRequest, double>> backgroundMasterVersionProgress;
    // The version each track's foreground render makes (the background versions wait while one is set).
    Published<std::map<Uuid, BackgroundMasterVersionRequest>> foregroundMasterVersionRequests;
    // Counts every change of the versions' state, for views that compare one number.
    Published<uint64_t> masterVersionStateRevision{0};
    // Master versions whose last render could not reach its loudness target, per track (kept in memory:
    // a version rendered again replaces its entry).
    Published<std::map<Uuid, std::map<DynamicsStyle, MasterLoudnessShortfall>>> masterLoudnessShortfalls;

    // --- Reads ---
    const MasterTrack* selectedTrack() const;
    std::optional<size_t> selectedTrackIndex() const;
    Float32AudioClipPtr residentClip(const Uuid& id, PreviewSource source) const;
    // The selected track's resident clip of the preview source, if any.
    Float32AudioClipPtr selectedPreviewClip() const;
    // The version the track's current master is: its reference's when there is one, else the track's.
    std::optional<DynamicsStyle> currentMasterVersion(const Uuid& id) const;
    // A play request waits for the selected track's audio.
    bool isPreparingSelectedTrackPlayback() const;
    // A render of the track is under way.
    static bool isBusy(const MasterTrack& track);
    // The track's master was rendered with the options on screen (and is in memory).
    bool isRenderedMasterCurrent(const MasterTrack& track) const;
    bool isRenderedMasterResident(const MasterTrack& track) const;
    // The track's clip in `clips`: whatever is there (a window will do), or only a whole one.
    static const Float32AudioClip* anyClipIn(const ClipMap& clips, const Uuid& id);
    static const Float32AudioClip* completeClipIn(const ClipMap& clips, const Uuid& id);

    // --- Changes of the plain state ---
    // A request for one track never clears another track's waiting request (only that track's, or any
    // when none is named).
    void clearPreparingPlayback(std::optional<Uuid> id);
    void mergeAudioReference(const PersistedAudioReference& update, const Uuid& id);
    PersistedAudioReference mergeRestoredAudioReference(const PersistedAudioReference& restored,
                                                        const Uuid& id);
    // Applies a whole-track read to the track's current reference (never the reader's stale copy in its
    // place). Returns the rendered options of the current master.
    std::optional<MasteringOptions> applyHydratedReference(const HydratedPersistedAudio& hydrated,
                                                           const Uuid& id);
};

}  // namespace zantoro
