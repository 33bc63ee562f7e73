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
#include "studio/playback/playback_feed.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/render/master_render_requests.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"
#include "studio/store/track_store.h"

namespace zantoro {

class ExportFlow;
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

// The studio's one view model: the library and its selection, the published controls, the resident
// audio and the player it feeds. Main thread only; time and threads only through the injected runtime.
// One instance per process: a second one would write the same library (the constructor refuses it).
//
// Each feature keeps its member functions in its own view_model_<feature>.cpp; the state below is grouped
// the same way. Later features add their state to their group and their functions in new files.
class MasteringStudioViewModel {
    // The studio's state, below every unit (made first: the names below refer into it).
    StudioStore store_;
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
    // Published state. Views read these and may assign to the bound ones (selectedTrackID, options,
    // previewSource, loudnessMatchEnabled, isDropTargeted, preparingPlaybackTrackID, presentedError,
    // banner, isExportFlowActive); an assignment runs the same observer as one made in code. The library's
    // tracks are in their store, which tells each change of a track. The names that refer into the
    // studio's store stay here while the views and the features move to the store itself.
    StudioStore& store() { return store_; }
    const StudioStore& store() const { return store_; }
    TrackStore& library = store_.library;
    Published<std::optional<Uuid>>& selectedTrackID = store_.selectedTrackID;
    Published<MasteringOptions>& options = store_.options;
    Published<PreviewSource>& previewSource = store_.previewSource;
    Published<bool>& loudnessMatchEnabled = store_.loudnessMatchEnabled;
    Published<bool> isDropTargeted{false};
    Published<std::optional<BannerMessage>> banner;
    Published<std::optional<UserFacingError>> presentedError;
    Published<std::optional<ExportProgressPresentation>> exportPresentation;
    Published<bool> isExportFlowActive{false};
    Published<std::optional<Uuid>>& preparingPlaybackTrackID = store_.preparingPlaybackTrackID;
    Published<std::unordered_map<RealtimeMasteredPreviewKey, RealtimeMasteredPreview>>&
        realtimeMasteredPreviews = store_.realtimeMasteredPreviews;
    Published<std::map<Uuid, std::set<DynamicsStyle>>> loadingMasterVersions;
    Published<std::map<Uuid, std::set<DynamicsStyle>>> failedMasterVersions;
    Published<std::map<BackgroundMasterVersionRequest, double>> backgroundMasterVersionProgress;
    Published<std::map<Uuid, BackgroundMasterVersionRequest>> foregroundMasterVersionRequests;
    Published<uint64_t> masterVersionStateRevision{0};
    Published<std::map<DynamicsStyle, MasterVersionButtonState>> masterVersionButtonStates;
    // Master versions whose last render could not reach its loudness target, per track (kept in memory:
    // a version rendered again replaces its entry).
    Published<std::map<Uuid, std::map<DynamicsStyle, MasterLoudnessShortfall>>> masterLoudnessShortfalls;

    // Runs after every change of a group (the views' adapter coalesces them per event-loop turn).
    using ChangeObserver = std::function<void(StudioChange)>;
    uint64_t observeChanges(ChangeObserver observer);
    void removeChangeObserver(uint64_t id);

    // ---------------------------------------------------------------------------------------------------
    // Start-up, observers, banner (view_model_startup.cpp)
    // The view model takes the player's publishedStateChanged; views follow the transport through
    // StudioChange::playback.
    AudioPreviewEngine& player() { return player_; }
    MasteringService& service() { return service_; }
    const LibraryFolders& folders() const { return folders_; }
    Runtime& runtime() { return runtime_; }

    void syncSelectionState();
    void showBanner(BannerMessage message);
    void dismissBanner();
    // Starts the player (unmuted). Without a usable sound card nothing plays: the player's reason is
    // shown in the banner, once for this press, and the next press tries the device afresh.
    void startPlayer();
    // After a play attempt that did not start: shows the player's last device error in the banner.
    void reportPlaybackStartFailure();
    // The shell calls this when the studio quits: the pending control write-back and the debounced save
    // reach the disk now instead of being lost, and no further version render starts.
    void flushPendingChanges();

    // ---------------------------------------------------------------------------------------------------
    // Selection, preview reload, resident audio (view_model_selection.cpp)
    const MasterTrack* selectedTrack() const;
    // The library track with this id, or null.
    const MasterTrack* libraryTrack(const Uuid& id) const;
    std::optional<size_t> selectedTrackIndex() const;
    static bool isBusy(const MasterTrack& track);
    // A song that is mastered when the user chooses it: its last render failed, or it is idle without a
    // master (imported while the user was busy elsewhere, or left so by a quit). Read from the song's own
    // state, which the library stores, so the rule holds after a restart.
    static bool awaitsMasterWhenChosen(const MasterTrack& track);
    void selectTrack(const Uuid& id);
    void flushPendingLiveOptionsSelectionSync(bool schedulePersist);
    void scheduleSelectionAudioActivation(std::optional<Uuid> id);
    void activateSelectionAudio(std::optional<Uuid> id);
    void scheduleResidentAudioPrune(std::optional<Uuid> expectedSelection);
    void pruneResidentAudio(std::optional<Uuid> expectedSelection);
    void releaseTrackResources(const Uuid& id);
    void reloadPreview(bool preservingPosition, std::optional<bool> resumePlayback, bool refreshExactWaveform,
                       std::optional<double> startTime);

    // ---------------------------------------------------------------------------------------------------
    // Library snapshots (view_model_snapshots.cpp)
    static constexpr std::chrono::milliseconds kLibrarySaveDelay{650};
    void scheduleLibrarySnapshotPersist();
    // Takes a snapshot of the library now and writes it on the library's serial file queue, off the main
    // thread, in order with the library's other file work. `completion` runs on the main thread when the
    // snapshot, or a newer one that took its place, is on disk (true) or failed (false); after a failure
    // the user is told (once until a save succeeds again), and callers must not announce the change as
    // saved. Each snapshot carries a generation: one that a newer snapshot would only repeat is skipped,
    // and none is written after a newer one.
    using LibrarySaveCompletion = std::function<void(bool saved)>;
    void persistLibrarySnapshot(bool writeAudioFiles, bool allowEmpty, LibrarySaveCompletion completion = {});
    // Snapshots taken and not yet answered.
    bool isLibrarySaveInFlight() const { return librarySaveGeneration_ > lastAnsweredLibrarySave_; }
    bool isLibrarySnapshotPending() const { return librarySnapshotPersistTask_.isPending(); }
    // The stored JSON of tracks this build cannot read. Their audio files must never be deleted.
    const std::vector<nlohmann::json>& carriedLibraryTracks() const { return carriedLibraryTracks_; }
    bool isHeldByCarriedTrack(const Uuid& id) const;

    // ---------------------------------------------------------------------------------------------------
    // Audio references (view_model_references.cpp)
    void mergeAudioReference(const PersistedAudioReference& update, const Uuid& id);
    bool isSourceAudioAvailable(const Uuid& id) const;
    // Applies a whole-track read to the track's current reference (never the reader's stale copy in its
    // place). Returns the rendered options of the current master.
    std::optional<MasteringOptions> applyHydratedReference(const HydratedPersistedAudio& hydrated,
                                                           const Uuid& id);

    // ---------------------------------------------------------------------------------------------------
    // Display reads (view_model_display.cpp); the deck's curves are the controls' (controls()), the
    // player's gain and processing and the resident clips the feed's (playbackFeed()), the rest the
    // store's (store()).
    bool canExportSelectedTrack() const;
    bool isPreparingPlayback() const { return isPreparingSelectedTrackPlayback(); }
    void bumpMasterVersionSelectionGeneration(const Uuid& id);
    uint64_t masterVersionSelectionGeneration(const Uuid& id) const;

    // ---------------------------------------------------------------------------------------------------
    // Import of audio files (view_model_import.cpp). Decoding and writing the source file run on the
    // library's audio queue; the track appears, is selected, saved, announced and mastered in one step on
    // the main thread when they are done.
    void presentImportPanel(FileDialogs& dialogs);
    bool isImportPanelShowing() const { return importPanelShowing_; }
    // True when an item names a file and its import was started; false when no item offers a file URL.
    bool handleDrop(const std::vector<DroppedItem>& items);
    void importAudio(const std::filesystem::path& file);
    // Imports still decoding (a library change is announced when this changes).
    int importsInProgress() const { return importsInProgress_; }
    // The studio quits: imports not yet decoded are dropped, and one decoding now removes what it wrote.
    void cancelImportsForQuit();

    // ---------------------------------------------------------------------------------------------------
    // Foreground mastering of the selected track (view_model_mastering.cpp)
    void masterSelectedTrack();
    // Masters a track from its complete resident source with the options the render rule gives it.
    void masterTrack(const Uuid& id);
    void updateForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request, const Uuid& id);
    bool isForegroundRenderRunning(const Uuid& id) const {
        return renders_->tickets().ticketOf(id, RenderPriority::foreground).has_value();
    }
    // Every render's sequence from request to stored master (foreground masters, the background
    // versions, export passes) and its bookkeeping.
    MasterRenderCoordinator& renders() { return *renders_; }
    // Every render under way, by ticket.
    MasterRenderTickets& renderTickets() { return renders_->tickets(); }
    // What a render of the track's master can take its options from (see masterRenderRequest).
    RenderOptionSources renderOptionSources(const Uuid& id) const;

    // ---------------------------------------------------------------------------------------------------
    // Storing rendered masters (view_model_rendered_masters.cpp)
    // Writes the master's file and records it; false when the file could not be written (logged).
    bool persistRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& id,
                               const MasteringOptions& options, std::optional<DynamicsStyle> version,
                               bool makesCurrentMaster);
    // The same with the file written on the library's audio queue. When the write is done, on the main
    // thread: a track removed meanwhile loses the file and keeps nothing in memory; otherwise
    // `becomesCurrent` decides, then, whether the master becomes the track's current one, the records are
    // updated and `done` runs (while the view model lives).
    using MasterStoreOutcome = zantoro::MasterStoreOutcome;
    void persistRenderedMasterInBackground(const Float32AudioClipPtr& clip, const Uuid& id,
                                           const MasteringOptions& options,
                                           std::optional<DynamicsStyle> version,
                                           std::function<bool()> becomesCurrent,
                                           std::function<void(MasterStoreOutcome)> done);
    void refreshPreviewAfterMastering(const Uuid& id);

    // ---------------------------------------------------------------------------------------------------
    // Track removal (view_model_removal.cpp)
    void removeTrack(const Uuid& id);
    std::optional<Uuid> selectionAfterRemoving(bool wasSelected, size_t index) const;
    // Removes the track's files on the library's audio queue, after any write queued before it.
    void deletePersistedAudio(const Uuid& id);
    // The one way a removed track's files go: once a library snapshot taken from now on, which no longer
    // names the track, is on disk. A failed or refused save keeps them (the library on disk still names
    // the song); a later save that is written takes them.
    void deleteAudioOnceUnnamed(const Uuid& id);
    // Files written for a track after its removal: they go with the removal's files, or at once when a
    // save without the track is already on disk.
    void deleteAudioWrittenAfterRemoval(const Uuid& id);
    bool isAudioAwaitingUnnamedSave(const Uuid& id) const { return audioAwaitingUnnamedSave_.count(id) > 0; }

    // Runs `job` on the library's audio queue (one job at a time, in order).
    void submitLibraryAudioWork(std::function<void()> job, std::string label);

    // ---------------------------------------------------------------------------------------------------
    // Mastering controls, live preview, live-options write-back, settings presets and notes: the
    // controls unit does the work (view_model_controls.cpp); these are the binding's intents.
    MasteringControls& controls() { return *controls_; }
    const MasteringControls& controls() const { return *controls_; }
    void setMasteringOption(double MasteringOptions::*field, double value);
    void setAmbienceDepth(double depth);
    void applyDeliveryPreset(MasteringDeliveryPreset preset);
    void resetControls();
    void commitMasteringControlChange();
    void saveTrackNotes(const std::string& notes, const Uuid& trackID);
    void keepTrackNotesDraft(const Uuid& trackID, std::string text);
    void discardTrackNotesDraft(const Uuid& trackID);
    void setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs);
    void copySettings();
    void pasteSettings();
    void presentSavePresetPanel();
    void presentOpenPresetPanel();
    void openSettingsPresetFile(const std::filesystem::path& file);
    // ---------------------------------------------------------------------------------------------------
    // Master versions: availability, buttons and switching (view_model_master_versions.cpp); the
    // background queue (view_model_version_queue.cpp); one background render and the scheduler loop
    // (view_model_version_render.cpp).
    MasterVersionAvailability masterVersionAvailability(DynamicsStyle version) const;
    std::optional<double> masterVersionProgress(DynamicsStyle version) const;
    // The versions whose file is on disk (looked up once, then kept in memory).
    std::set<DynamicsStyle> persistedMasterVersions(const Uuid& id) const;
    // A version's file was written or removed (none: the track's files went): the next look-up reads
    // the disk again, and a switch window of that version is dropped.
    void masterVersionAudioChanged(const Uuid& id, std::optional<DynamicsStyle> version);
    bool isMasterVersionQueued(DynamicsStyle version, const Uuid& id) const;
    bool controlsDifferFromRenderedMaster() const;
    void selectMasterVersion(DynamicsStyle version);
    // The selected track's selected version fell short of its loudness target when it was last rendered.
    std::optional<MasterLoudnessShortfall> selectedMasterLoudnessShortfall() const;
    // Keeps what a stored render of `version` reached: a shortfall, or none when it met its target.
    void recordMasterLoudnessOutcome(const Uuid& id, DynamicsStyle version, double targetLufs,
                                     const MasterRenderResult& result);
    bool canPrepareBackgroundMasterVersions(const Uuid& id) const;
    // Queues the track's missing versions with its resident source when that is complete.
    void enqueueBackgroundMasterVersions(const Uuid& id);
    std::vector<DynamicsStyle> availableMasterVersionsInPriorityOrder(const Uuid& id) const;
    std::set<DynamicsStyle> activeRequestVersions(const Uuid& id) const;
    std::vector<Uuid> tracksWithBackgroundWork() const;
    std::optional<BackgroundMasterVersionRequest> nextBackgroundMasterVersionRequest();
    std::optional<std::pair<BackgroundMasterVersionRequest, Float32AudioClipPtr>>
    takeNextBackgroundMasterVersionRequest();
    void dropQueuedMasterVersion(DynamicsStyle version, const Uuid& id);
    void updateBackgroundWorkSourceClip(const Float32AudioClipPtr& clip, const Uuid& id);
    void markBackgroundMasterVersionFailed(const BackgroundMasterVersionRequest& request,
                                           const std::string& description);
    bool isForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) const;
    void markForegroundMasterVersionTrackFailed(const BackgroundMasterVersionRequest& request);
    MasteringOptions masterVersionRenderOptions(DynamicsStyle version, const Uuid& id) const;
    // Background renders hold back while a foreground render (mastering or an export's pass) runs or
    // stores its master; its end lets them go on.
    bool isForegroundMasteringActive() const;
    void resumeBackgroundMasterVersionsAfterForeground();
    // Loads the whole file of the track's current master version (view_model_master_restore.cpp).
    bool startPrioritizedMasterRestore(const Uuid& id, bool playWhenReady);

    std::map<Uuid, BackgroundMasterVersionWork> backgroundMasterVersionWork;
    std::optional<BackgroundMasterVersionRequest> activeBackgroundMasterVersionRequest;
    AnyTaskHandle backgroundMasterVersionRenderTask;
    bool shouldRestartBackgroundMasterVersionSchedulerAfterCancellation = false;

    // ---------------------------------------------------------------------------------------------------
    // Export of the selected track (view_model_export.cpp). The flow needs the shell's save dialog; until
    // it has one the export commands do nothing. `write` replaces the engine's file write (tests).
    using ExportWrite = std::function<ExportReport(
        const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
        const MasteringOptions& options, const PremiumFinishingPack& pack)>;
    void setExportServices(FileDialogs& dialogs, ExportWrite write = nullptr);
    void exportSelectedTrack();
    // The overlay's buttons: cancel and close; a format (nothing: none); done.
    void cancelExport();
    void resolveExportFormatSelection(std::optional<ExportFormat> format);
    void dismissCompletedExport();
    ExportFlow* exportFlow();

    // ---------------------------------------------------------------------------------------------------
    // Transport and loading (view_model_playback.cpp): the playback feed does the work; these are the
    // operations the views and the other features call.
    PlaybackFeed& playbackFeed() { return *playbackFeed_; }
    const PlaybackFeed& playbackFeed() const { return *playbackFeed_; }
    bool playbackWindowNeedsHydration(PreviewSource source, double time) const;
    void seekToReturnTarget(double time);
    PlaybackPreparationResult prepareSelectedTrackForPlayback();
    // What Play says when the preparation found nothing to play: a song whose first master is still being
    // made has its original, which the source picker plays; anything else has no audio to play.
    BannerMessage playbackUnavailableBanner() const;
    void seekPlayback(double time);
    void seekPlaybackToFraction(double fraction);
    void setLoopRange(std::optional<PreviewLoopRange> range, bool isLooping, bool startPlayback);
    void setPreviewSource(PreviewSource source);
    // The waveform's hover (none when the pointer leaves).
    void prefetchPlaybackWindow(std::optional<double> fraction);
    // True when the track's complete source is resident, now or after reading it from the library (the
    // read is applied first); false when it is not and nothing could be read. Throws the read error.
    Task<bool> awaitSourceAudio(Uuid id);
    // Loads the selected track's source from the library, then masters it if it is still selected.
    void masterSelectedTrackAfterSourceLoads(const Uuid& id);

    // ---------------------------------------------------------------------------------------------------
    // Operations the core calls, kept in the files of the features they belong to (the pending play
    // request is the transport's).
    bool isPreparingSelectedTrackPlayback() const;
    void clearPreparingPlayback(std::optional<Uuid> id);
    bool beginAudioHydrationIfNeeded(const MasterTrack& track, bool playWhenReady);
    void cancelBackgroundMasterVersions(const Uuid& id);
    void refreshMasterVersionButtonStates();
    void enqueueRestoredMasterVersions();
    void scheduleBackgroundMasterVersionRender();
    void scheduleWaveformApproximationPrewarm();
    void setMasterVersionProgress(std::optional<double> fraction,
                                  const BackgroundMasterVersionRequest& request);
    void enqueueBackgroundMasterVersions(const Uuid& id, const Float32AudioClipPtr& sourceClip);

    // ---------------------------------------------------------------------------------------------------
    // Plain state, grouped by feature. Public so the features' files and tests can reach it; views use
    // the published state above.

    // Resident audio and references (the store's).
    ClipMap& originalClips = store_.originalClips;
    ClipMap& masteredClips = store_.masteredClips;
    AudioReferenceMap& audioReferences = store_.audioReferences;
    std::optional<Uuid>& loadedPreviewClipID = store_.loadedPreviewClipID;
    bool& pendingPreviewPlayback = store_.pendingPreviewPlayback;

    // Suppress flags: raised around one assignment so that assignment's observer skips a side effect.
    SuppressFlag& suppressPreviewReloadForPreviewSourceChange =
        store_.suppressPreviewReloadForPreviewSourceChange;
    SuppressFlag suppressPreviewReloadForOptionsChange;
    SuppressFlag suppressOptionsSideEffectsForSelectionSync;
    SuppressFlag suppressPreviewSourceSideEffectsForSelectionSync;

    // Playable preview source of a track for a requested source.
    static PreviewSource playablePreviewSource(const MasterTrack& track, PreviewSource requested);

private:
    // Start-up and observers (view_model_startup.cpp).
    void installObservers();
    void selectedTrackDidChange(const std::optional<Uuid>& old);
    void optionsDidChange();
    void previewSourceDidChange(PreviewSource old);
    void loudnessMatchDidChange(bool old);
    void persistPreviewSourceForSelectedTrack();
    void emitChange(StudioChange change);
    // One alert for what the restore could not read: manifests set aside, songs carried unread.
    void tellUserAboutRestoreProblems(const std::vector<std::filesystem::path>& paths,
                                      bool restoredFromBackup, size_t unreadableSongs);
    void sweepLeftoversOfAnInterruptedSession(bool libraryReadWhole);

    // Alerts that must be seen (view_model_alerts.cpp): a song that could not be saved says so before
    // anything else. While such an alert is shown, a newer alert waits and follows when it is dismissed;
    // an alert it replaces waits too, unless it says the same (`replacesShownAlert`).
    void presentAlertThatMustBeSeen(UserFacingError alert, bool replacesShownAlert = false);
    void presentedErrorDidSet(const std::optional<UserFacingError>& old);
    std::vector<Uuid> alertsThatMustBeSeen_;
    std::deque<UserFacingError> waitingAlerts_;
    bool arrangingAlerts_ = false;

    // Selection (view_model_selection.cpp).
    void leaveSelection(std::optional<Uuid> newID);
    // A song the user chose that awaits a master (see awaitsMasterWhenChosen): mastered when its selection
    // settles.
    std::optional<Uuid> masterOnActivation_;

    Runtime runtime_;
    MasteringService& service_;
    AudioPreviewEngine& player_;
    SettingsStore& settings_;
    LibraryFolders folders_;
    StudioDiagnostics diagnostics_;
    StudioTextLookup text_;

    std::vector<nlohmann::json> carriedLibraryTracks_;
    bool lastLibrarySaveFailed_ = false;
    // The audio folder could not be listed at launch: no save until it can (checked at each save).
    std::optional<std::filesystem::path> unlistableAudioFolder_;
    bool audioFolderReadable();
    // Snapshot generations: the latest taken (also read by the file queue, to skip a superseded one), the
    // latest answered, and the callers waiting for theirs.
    uint64_t librarySaveGeneration_ = 0;
    uint64_t lastAnsweredLibrarySave_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> latestLibrarySave_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<std::pair<uint64_t, LibrarySaveCompletion>> librarySaveCompletions_;
    // Removed tracks whose files wait for a written snapshot of at least this generation.
    std::map<Uuid, uint64_t> audioAwaitingUnnamedSave_;
    // The texts of unchanged tracks, kept from one save to the next (used on the file queue).
    std::shared_ptr<LibraryManifestTextCache> manifestTextCache_ =
        std::make_shared<LibraryManifestTextCache>();
    void finishLibrarySave(uint64_t generation, std::optional<LibrarySnapshotResult> result,
                           std::vector<std::string> diagnostics);

    std::map<uint64_t, ChangeObserver> changeObservers_;
    uint64_t lastChangeObserverID_ = 0;

    DebouncedTask bannerTask_;
    DebouncedTask librarySnapshotPersistTask_;
    DebouncedTask selectionAudioActivationTask_;
    DebouncedTask residentAudioPruneTask_;

    // Import, foreground mastering, stored masters.
    void finishImport(const std::filesystem::path& file, const Uuid& id, uint64_t actionsAtStart,
                      Outcome<DecodedImport> outcome);
    void recordRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& id,
                              const MasteringOptions& options, DynamicsStyle version,
                              const std::string& filename, bool makesCurrentMaster);

    bool importPanelShowing_ = false;
    int importsInProgress_ = 0;
    // The user's actions since launch: selections other than an import's own, edits of the current song
    // (controls, master version, preset, notes) and imports begun. An import that lands after a newer
    // action keeps out of the user's way: it is listed and announced, not selected.
    uint64_t userActions_ = 0;
    bool importIsSelecting_ = false;
    std::shared_ptr<std::atomic<bool>> importsCancelled_ = std::make_shared<std::atomic<bool>>(false);
    // The renders' one sequence (view_model_mastering.cpp wires its inputs and events). Made after the
    // published members it reads and writes.
    void wireRenderCoordinator();
    std::unique_ptr<MasterRenderCoordinator> renders_;
    // The library's audio writes and deletions, in order, off the main thread.
    SerialWorkQueue libraryAudioQueue_{runtime_.pool, WorkPriority::userInitiated, "library audio"};

    // The inspector's controls, on the store and the feed; what they announce is wired in
    // masteringControlsEvents() (view_model_controls.cpp).
    std::unique_ptr<MasteringControls> controls_;
    MasteringControls::Events masteringControlsEvents();

    // The export flow's questions about the view model (view_model_export.cpp), made on first use.
    struct LiveControls;
    struct LiveControlsDeleter {
        void operator()(LiveControls* controls) const;
    };
    LiveControls& liveControls() const;
    mutable std::unique_ptr<LiveControls, LiveControlsDeleter> liveControls_;
    // The commands' texts; nullptr: the application's shared localization.
    const AppLocalization* localization_ = nullptr;

    // Master versions.
    void switchToMasterVersion(DynamicsStyle version, const Uuid& id, const MasteringOptions& versionOptions);
    Task<void> runBackgroundMasterVersionScheduler(uint64_t loop, Lifetime life);
    // The loop whose handle is stored (an ending loop leaves a successor's handle alone).
    uint64_t backgroundSchedulerLoop_ = 0;
    bool isQuitting_ = false;  // set by flushPendingChanges(): the process ends next
    uint64_t lastBackgroundSchedulerLoop_ = 0;

    // Last: callbacks handed to the player and the runtime check it before touching the view model.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
