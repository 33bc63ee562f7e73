#pragma once

// studio/selection: the song the user chose and what follows it (the controls and the preview source it
// shows, its audio loaded once the choice settles, the others' audio let go); above the feed, the
// controls and the renders it drives, below the view model.

#include <functional>
#include <optional>

#include "model/master_track.h"
#include "model/notice_records.h"
#include "preview/audio_preview_engine.h"
#include "runtime/debounced_task.h"
#include "runtime/published.h"
#include "runtime/runtime.h"
#include "studio/controls/mastering_controls.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/library/studio_records.h"
#include "studio/playback/playback_feed.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The selection's rules and effects. It observes the store's selection, controls, preview source and
// loudness match from its construction (the owner makes it where those effects are to run among the
// store's other observers), loads the
// chosen song's audio after a short settle so quick reselection costs nothing, lets the audio of songs
// left behind go later, and announces what the studio above acts on. Main thread only.
class StudioSelection {
public:
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // The user chose another song: the library is saved after its usual delay.
        std::function<void()> selectionChosen;
        // The selected song's stored preview source changed: the library is saved now.
        std::function<void()> libraryChanged;
        // The selection's controls were brought in line with the selected song (after every selection
        // assignment) or the controls changed (the version buttons follow both).
        std::function<void()> selectionSynced;
        std::function<void()> optionsChanged;
        // Another song was chosen (the background versions wait for the new choice to settle).
        std::function<void()> selectionMoved;
        // The choice settled and its audio was asked for: the song's versions may be made.
        std::function<void(const Uuid&)> selectionSettled;
        // A chosen song that awaits its master (see awaitsMasterWhenChosen) settled with its source on
        // disk, or the selected one was chosen again: the selected song is to be mastered.
        std::function<void()> chosenSongAwaitsMaster;
        // What a song held in memory for the player was let go.
        std::function<void(const Uuid&)> trackReleased;
    };
    struct Dependencies {
        StudioStore& store;
        Runtime runtime;
        AudioPreviewEngine& player;
        PlaybackFeed& feed;
        MasteringControls& controls;
        StudioTextLookup text;
        // The song's source audio is in the library's folder (unset: it is).
        std::function<bool(const Uuid&)> isSourceAudioAvailable;
        // A foreground render of the song is under way (unset: none).
        std::function<bool(const Uuid&)> isForegroundRenderRunning;
    };

    // How long a choice must stand before its audio loads, and before the others' audio is let go.
    static constexpr std::chrono::milliseconds kAudioActivationDelay{35};
    static constexpr std::chrono::milliseconds kResidentAudioPruneDelay{900};

    StudioSelection(Dependencies dependencies, Events events);
    ~StudioSelection();
    StudioSelection(const StudioSelection&) = delete;
    StudioSelection& operator=(const StudioSelection&) = delete;

    // --- Rules, read from the song's own state (which the library stores, so they hold after a restart) ---
    // A song that is mastered when the user chooses it: its last render failed, or it is idle without a
    // master (imported while the user was busy elsewhere, or left so by a quit).
    static bool awaitsMasterWhenChosen(const MasterTrack& track);
    // The source a song can play for the one asked: the original only when it has one, else its master
    // when it has one.
    static PreviewSource playablePreviewSource(const MasterTrack& track, PreviewSource requested);

    // --- The user's choice ---
    // The pending control write-back reaches the song being left before the choice changes. Choosing the
    // song already selected masters it when it awaits its master (nothing else would).
    void selectTrack(const Uuid& id);
    // Brings the controls and the preview source in line with the selected song (none: the player stops).
    void syncSelectionState();
    // Loads the chosen song's audio now, if it is still the one chosen.
    void activateSelectionAudio(std::optional<Uuid> id);
    // Lets go of the resident audio and live previews of every song but `expectedSelection`, if that is
    // still the one chosen.
    void pruneResidentAudio(std::optional<Uuid> expectedSelection);
    // Everything held for the song's playback goes (its render was left behind).
    void releaseTrackResources(const Uuid& id);
    // A new master of the song was stored: the selected song's preview moves to it.
    void refreshPreviewAfterMastering(const Uuid& id);
    // What Play says when the preparation found nothing to play: a song whose first master is still being
    // made has its original, which the source picker plays; anything else has no audio to play.
    BannerMessage playbackUnavailableBanner() const;
    // Held around an assignment of the controls that loads the player itself (a version switch).
    [[nodiscard]] SuppressFlag::Raised holdPreviewReloadForOptionsChange() {
        return suppressPreviewReloadForOptionsChange_.raise();
    }

private:
    // The selected song `id` awaits its master, its source is on disk and no render of it runs.
    bool awaitsMasterNow(const Uuid& id) const;
    void selectedTrackDidChange(const std::optional<Uuid>& old);
    void previewSourceDidChange(PreviewSource old);
    void persistPreviewSourceForSelectedTrack();
    void leaveSelection(std::optional<Uuid> newID);
    void scheduleSelectionAudioActivation(std::optional<Uuid> id);
    void scheduleResidentAudioPrune(std::optional<Uuid> expectedSelection);
    static void tell(const std::function<void()>& event) {
        if (event) event();
    }
    static void tell(const std::function<void(const Uuid&)>& event, const Uuid& id) {
        if (event) event(id);
    }

    Dependencies deps_;
    Events events_;
    // Suppress flags: raised around one assignment so that assignment's observer skips a side effect.
    SuppressFlag suppressPreviewReloadForOptionsChange_;
    SuppressFlag suppressOptionsSideEffectsForSelectionSync_;
    SuppressFlag suppressPreviewSourceSideEffectsForSelectionSync_;
    // A song the user chose that awaits a master: mastered when its selection settles, unless its master
    // began meanwhile (then a failure of it is not followed by another attempt).
    std::optional<Uuid> masterOnActivation_;
    DebouncedTask audioActivationTask_;
    DebouncedTask residentAudioPruneTask_;
    // The store's observers this unit installed (the store outlives it; they go with it).
    Published<std::optional<Uuid>>::ObserverID selectionObserver_ = 0;
    Published<MasteringOptions>::ObserverID optionsObserver_ = 0;
    Published<PreviewSource>::ObserverID previewSourceObserver_ = 0;
    Published<bool>::ObserverID loudnessMatchObserver_ = 0;
    TrackStore::ObserverID libraryObserver_ = 0;
};

}  // namespace zantoro
