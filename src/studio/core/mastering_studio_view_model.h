#pragma once

// studio/core: the view model on top, which the Qt binding talks to; it wires the units below it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/float32_audio_clip.h"
#include "model/export_format.h"
#include "model/export_progress_presentation.h"
#include "model/master_track.h"
#include "model/master_version_button_state.h"
#include "model/notice_records.h"
#include "model/playback_window_target.h"
#include "model/premium_finishing_pack.h"
#include "preview/playback_processing_mode.h"
#include "preview/preview_loop_range.h"
#include "runtime/cancellation.h"
#include "runtime/debounced_task.h"
#include "runtime/outcome.h"
#include "runtime/published.h"
#include "runtime/task.h"
#include "studio/controls/mastering_controls.h"
#include "studio/export/export_flow.h"
#include "studio/import/track_import.h"
#include "studio/library/audio_import.h"
#include "studio/library/library_restore.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/master_versions.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/playback_window.h"
#include "studio/library/serial_work_queue.h"
#include "studio/library/studio_dependencies.h"
#include "studio/library/studio_records.h"
#include "studio/library/waveform_display.h"
#include "studio/mastering/settings_preset.h"
#include "studio/notices/studio_alerts.h"
#include "studio/playback/playback_feed.h"
#include "studio/render/background_master_versions.h"
#include "studio/render/first_master_queue.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/render/master_render_requests.h"
#include "studio/render/rendered_master_store.h"
#include "studio/saving/library_saves.h"
#include "studio/saving/track_removal.h"
#include "studio/selection/studio_selection.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"
#include "studio/store/track_store.h"

namespace zantoro {

struct ExportReport;

// Coarse groups of published state, for views that redraw per group rather than per property.
enum class StudioChange : uint32_t {
    library = 1u << 0,         // library (tracks, stages, progress, notes)
    selection = 1u << 1,       // selectedTrackID
    controls = 1u << 2,        // options, previewSource, loudnessMatchEnabled
    notices = 1u << 3,         // banner, presentedError
    playback = 1u << 4,        // preparingPlaybackTrackID, isDropTargeted, the player's transport
    masterVersions = 1u << 5,  // loading/failed versions, progress, revision, button states
    exportFlow = 1u << 6,      // exportPresentation, isExportFlowActive
    livePreview = 1u << 7,     // realtimeMasteredPreviews
};

// The studio's one view model: a façade over the store and the units below it. It makes the units, wires
// what each announces to the others (view_model_<unit>.cpp) and keeps the few intents the binding calls
// here; the binding reaches the units themselves through the accessors. Main thread only; time and threads
// only through the injected runtime. One instance per process: a second one would write the same library
// (the constructor refuses it).
class MasteringStudioViewModel {
    // The studio's state, below every unit (made first).
    StudioStore store_;
    // What the user is told, on the store (made next: every unit's notices and alerts reach it).
    std::unique_ptr<StudioAlerts> alerts_;
    // The streaming of the library's audio to the player, on the store; what it announces is wired in
    // playbackFeedEvents() (view_model_playback.cpp).
    std::unique_ptr<PlaybackFeed> playbackFeed_;
    PlaybackFeed::Events playbackFeedEvents();

public:
    explicit MasteringStudioViewModel(StudioDependencies dependencies);
    ~MasteringStudioViewModel();
    MasteringStudioViewModel(const MasteringStudioViewModel&) = delete;
    MasteringStudioViewModel& operator=(const MasteringStudioViewModel&) = delete;

    // ---------------------------------------------------------------------------------------------------
    // Published state is the store's: views read it there and may assign the bound members (selection,
    // options, preview source, loudness match, drop target, the play request, the alert, the banner); an
    // assignment runs the same observer as one made in code. The library's tracks tell each change of
    // a track.
    StudioStore& store() { return store_; }
    const StudioStore& store() const { return store_; }

    // Runs after every change of a group (the views' adapter coalesces them per event-loop turn).
    using ChangeObserver = std::function<void(StudioChange)>;
    uint64_t observeChanges(ChangeObserver observer);
    void removeChangeObserver(uint64_t id);

    // ---------------------------------------------------------------------------------------------------
    // Start-up and observers (view_model_startup.cpp)
    // The view model takes the player's publishedStateChanged; views follow the transport through
    // StudioChange::playback.
    AudioPreviewEngine& player() { return player_; }
    MasteringService& service() { return service_; }
    const LibraryFolders& folders() const { return folders_; }
    Runtime& runtime() { return runtime_; }

    // The banner and the alerts (studio/notices); Play starts the player through playbackFeed().
    StudioAlerts& alerts() { return *alerts_; }
    // The shell calls this when the studio quits: the pending control write-back, unsaved notes drafts and
    // the debounced save reach the disk now instead of being lost, and no further render starts.
    void flushPendingChanges();

    // ---------------------------------------------------------------------------------------------------
    // The selection (studio/selection; view_model_selection.cpp wires it): the song chosen, its controls
    // and preview source, its audio loaded once the choice settles. The sidebar's intent is below.
    StudioSelection& selection() { return *selection_; }
    const StudioSelection& selection() const { return *selection_; }
    void selectTrack(const Uuid& id) { selection_->selectTrack(id); }

    // ---------------------------------------------------------------------------------------------------
    // The library's saves and the files that follow them; removal; import (src/studio/saving, import).
    LibrarySaves& saves() { return *saves_; }
    TrackImport& imports() { return *imports_; }
    void removeTrack(const Uuid& id);
    void presentImportPanel(FileDialogs& dialogs);
    // True when an item names a file and its import was started; false when no item offers a file URL.
    bool handleDrop(const std::vector<DroppedItem>& items);
    void importAudio(const std::filesystem::path& file);

    // ---------------------------------------------------------------------------------------------------
    // Display reads (view_model_display.cpp); the deck's curves are the controls' (controls()), the
    // player's gain and processing and the resident clips the feed's (playbackFeed()), the rest the
    // store's (store()).
    bool canExportSelectedTrack() const;
    bool isPreparingPlayback() const { return store_.isPreparingSelectedTrackPlayback(); }

    // ---------------------------------------------------------------------------------------------------
    // Foreground mastering of the selected track (view_model_mastering.cpp)
    void masterSelectedTrack();
    bool isForegroundRenderRunning(const Uuid& id) const {
        return renders_->tickets().ticketOf(id, RenderPriority::foreground).has_value();
    }
    // Every render's sequence from request to stored master (foreground masters, the background
    // versions, export passes) and its bookkeeping.
    MasterRenderCoordinator& renders() { return *renders_; }
    // Songs imported together that did not take the selection: each is mastered in turn, without a click.
    FirstMasterQueue& firstMasters() { return *firstMasters_; }

    // ---------------------------------------------------------------------------------------------------
    // Stored masters (view_model_rendered_masters.cpp): the library's master files, written and recorded.
    RenderedMasterStore& renderedMasters() { return *renderedMasters_; }

    // ---------------------------------------------------------------------------------------------------
    // Mastering controls, live preview, live-options write-back, settings presets and notes: the binding
    // calls the controls unit (view_model_controls.cpp wires it).
    MasteringControls& controls() { return *controls_; }
    const MasteringControls& controls() const { return *controls_; }
    // Master versions (render/background_master_versions.h): availability, buttons, the background queue
    // and its loop; switching the selected song to a stored version is the intent below
    // (view_model_master_versions.cpp).
    MasterVersions& masterVersions() { return *masterVersions_; }
    const MasterVersions& masterVersions() const { return *masterVersions_; }
    void selectMasterVersion(DynamicsStyle version);

    // ---------------------------------------------------------------------------------------------------
    // Export of the selected track: the flow and its published state (the overlay, whether an attempt is
    // under way); view_model_export.cpp wires it. The flow needs the shell's save dialog (setServices);
    // until it has one the export commands do nothing.
    ExportFlow& exportFlow() { return *exportFlow_; }
    const ExportFlow& exportFlow() const { return *exportFlow_; }

    // ---------------------------------------------------------------------------------------------------
    // Transport and loading: the binding and the other features call the playback feed
    // (view_model_playback.cpp wires it).
    PlaybackFeed& playbackFeed() { return *playbackFeed_; }
    const PlaybackFeed& playbackFeed() const { return *playbackFeed_; }

private:
    // Start-up and observers (view_model_startup.cpp); the library's units (view_model_library.cpp).
    void makeLibraryUnits();
    void installObservers();
    void emitChange(StudioChange change);

    Runtime runtime_;
    MasteringService& service_;
    AudioPreviewEngine& player_;
    SettingsStore& settings_;
    LibraryFolders folders_;
    StudioDiagnostics diagnostics_;
    StudioTextLookup text_;

    std::map<uint64_t, ChangeObserver> changeObservers_;
    uint64_t lastChangeObserverID_ = 0;

    // The renders' one sequence (view_model_mastering.cpp wires its inputs and events). Made after the
    // published members it reads and writes.
    void wireRenderCoordinator();
    // The library's master files, below the render sequence (made first, gone last).
    void wireRenderedMasters();
    std::unique_ptr<RenderedMasterStore> renderedMasters_;
    std::unique_ptr<MasterRenderCoordinator> renders_;
    // The library's saves (with its audio queue), removal and import; made before the restore.
    std::unique_ptr<LibrarySaves> saves_;
    std::unique_ptr<TrackRemoval> removal_;
    std::unique_ptr<TrackImport> imports_;
    // The export's flow, on the store and the render unit (view_model_export.cpp wires it).
    void wireExportFlow();
    std::unique_ptr<ExportFlow> exportFlow_;

    // The inspector's controls, on the store and the feed; what they announce is wired in
    // masteringControlsEvents() (view_model_controls.cpp).
    std::unique_ptr<MasteringControls> controls_;
    MasteringControls::Events masteringControlsEvents();

    // The commands' texts; nullptr: the application's shared localization.
    const AppLocalization* localization_ = nullptr;

    // The master versions, on the store and the render unit (made right after the render unit;
    // view_model_master_versions.cpp wires them).
    void wireMasterVersions();
    // A switch to another master version could not be read: the track goes back to `version`, the one heard.
    void undoVersionSwitch(const Uuid& id, DynamicsStyle version);
    std::unique_ptr<MasterVersions> masterVersions_;

    // The first masters of imported songs, in turn (view_model_mastering.cpp wires them; made after the
    // export flow and the master versions it waits for).
    void wireFirstMasters();
    std::unique_ptr<FirstMasterQueue> firstMasters_;

    // The selection, on the store, the feed and the controls; made where its store observers run first
    // (installObservers), gone before the units it drives.
    void wireSelection();
    std::unique_ptr<StudioSelection> selection_;

    // Last: callbacks handed to the player and the runtime check it before touching the view model.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
