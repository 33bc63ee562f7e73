#pragma once

// studio/playback: the library's audio to the player, on the store and the library; below the view model.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/notice_records.h"
#include "model/playback_window_target.h"
#include "preview/audio_preview_engine.h"
#include "preview/playback_ahead.h"
#include "preview/playback_processing_mode.h"
#include "preview/preview_loop_range.h"
#include "runtime/cancellation.h"
#include "runtime/outcome.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/playback_window.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/library/waveform_display.h"
#include "studio/playback/pending_switches.h"
#include "studio/playback/transport_intents.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Everything between the library's audio files and the player for the selected track: which audio is in
// memory (whole clips and windows), the 16 s window loads, the streaming, hover and switch read-ahead, the
// opening and whole-track hydrations, the prioritized restore of the current master, and the generations
// that decide whether a result that arrives later is still wanted. One owner of "which request is
// newest": every transport action served here cancels what an earlier one left in flight.
//
// It reads and changes the studio's store (selection, controls, references, resident clips, the pending
// play request), owns the player's request handlers and loads the player itself. What belongs above it
// (telling the user, mastering, queueing versions, saving) it announces through its events. Main thread
// only; reads run on the pool.
class PlaybackFeed {
public:
    // What happened here that the studio above acts on. Wired once by the owner; an unset one is ignored.
    struct Events {
        // Something to tell in passing (a banner), or that must be seen (an alert).
        std::function<void(BannerMessage)> notice;
        std::function<void(UserFacingError)> problem;
        // The selected song's complete source is in memory and it waits for its master.
        std::function<void(const Uuid&)> sourceReadyForMastering;
        // Play asked for the selected song's master and its file is gone: it is to be mastered again.
        std::function<void(const Uuid&)> masterMissing;
        // The song's whole source was read (its versions can be made from it), or its master's whole file.
        std::function<void(const Uuid&, const Float32AudioClipPtr& source)> sourceRead;
        std::function<void(const Uuid&)> masterRestored;
        // A read changed the song in the library (to be saved).
        std::function<void()> libraryChanged;
        // Which master versions are on disk changed.
        std::function<void()> storedVersionsChanged;
        // The player got the selected song's audio (the waveform follows; `exact`: redraw it exactly), new
        // audio of it arrived, or what was drawn of it went.
        std::function<void(bool exact)> previewLoaded;
        std::function<void()> previewAudioArrived;
        std::function<void()> previewAudioDropped;
        // A switch of master version could not be read: the track goes back to the version it had.
        std::function<void(const Uuid&, DynamicsStyle)> versionSwitchUndone;
    };
    struct Dependencies {
        StudioStore& store;
        Runtime runtime;
        AudioPreviewEngine& player;
        LibraryFolders folders;
        StudioTextLookup text;
        StudioDiagnostics diagnostics;
        // Whether the selected song's version can be played now: on disk and not being made again (the
        // render side knows the latter). Unset: on disk.
        std::function<bool(DynamicsStyle)> isVersionReady;
    };
    PlaybackFeed(Dependencies dependencies, Events events);
    ~PlaybackFeed();
    PlaybackFeed(const PlaybackFeed&) = delete;
    PlaybackFeed& operator=(const PlaybackFeed&) = delete;

    static constexpr std::chrono::milliseconds kHoverPrefetchDelay{120};
    static constexpr double kSwitchWindowSeconds = 6.0;
    // A read ahead that failed is not started again for the same place sooner than this: the player asks at
    // every tick while it lacks the audio, and a file that cannot be read would be read at every one.
    static constexpr std::chrono::seconds kFailedReadAheadRetry{1};

    StudioStore& store() const { return store_; }

    // --- What the view model and its other features ask ---
    // The player's request handlers and its output-failure handler (installed once, at start-up).
    void installPlaybackWindowHandlers();
    Float32AudioClipPtr residentClip(const Uuid& id, PreviewSource source) const;
    bool hasHydrationTask(const Uuid& id) const;
    void bumpMasterVersionSelectionGeneration(const Uuid& id);
    uint64_t masterVersionSelectionGeneration(const Uuid& id) const;
    // The selection moves to `newID` (none: nothing selected): every load and read-ahead of the old one
    // goes; the new one's hydrations keep running.
    void leaveSelection(std::optional<Uuid> newID);
    // The track's audio changed (it is mastered again, exported, invalidated): everything read of it is
    // stale, and its generation moves on.
    void releaseTrackResources(const Uuid& id);
    // The track leaves the library.
    void forgetTrack(const Uuid& id);
    // Every read in flight that serves the track goes; those of other tracks keep running.
    void cancelReadsOf(const Uuid& id);
    // Only `keep`'s clips stay in memory (none: no clip stays), except sources the disk does not hold yet.
    void pruneResidentAudio(std::optional<Uuid> keep);

    // --- Master versions on disk (kept in memory: the player's tick asks every 0.05 s) ---
    std::set<DynamicsStyle> storedMasterVersions(const Uuid& id) const;
    void masterVersionAudioChanged(const Uuid& id, std::optional<DynamicsStyle> version);
    void masterVersionAudioFoundMissing(const Uuid& id);
    bool isFinishingPackAvailable(DynamicsStyle version) const;

    // --- The user's newest transport action (transport_intents.h) ---
    // The action takes the next intent number on the selected track and counts among the user's actions
    // (an import that lands later keeps out of the way). `target`: where the playhead is to go.
    uint64_t beginIntent(TransportAction action, std::optional<double> target, bool play,
                         bool followsPlayer = false);
    // Stop (pause, at the start of the play or where it is): no wish to play survives it; a load in
    // flight still lands, paused, at the place the user last asked for.
    void stopPlayback(bool returnToStart);
    // What the clip, landed for the track's source on screen, may do under the newest intent.
    TransportIntents::Landing landingOf(const Uuid& id, const Float32AudioClip& clip) const;
    // The selected track's resident audio of the source on screen is new: it goes into the player as the
    // newest intent wants it, or only stays in memory. True when it went into the player.
    bool landResidentAudio(bool refreshExactWaveform);
    // Whether a window landed for the track may take the place of its resident clip: never a complete one,
    // nor the clip the player holds unless the window goes into the player itself.
    bool mayReplaceResident(const Uuid& id, PreviewSource source, const Float32AudioClip& window) const;
    // A read of the audio a pending switch chose (its source, or its master version) failed, whichever
    // action's read it was: the part that waited for it is undone (the other part waits on), what plays
    // is named again, and the user is told why the switch did not happen. False when the read was not of
    // a pending switch's audio.
    bool undoFailedSwitch(const Uuid& id, PreviewSource source, const std::exception_ptr& error);
    // Where a switch made at `position` reads its audio: there, or at the start of the loop the player
    // plays in (the read then holds the whole loop).
    double switchReadStart(double position) const;
    // What the player plays next, round the loop it plays in (playback_ahead.h): every window asked for,
    // read ahead or taken by a switch is judged by it.
    PlaybackAhead playbackAhead() const;
    TransportIntents intents;
    // The switches of version and of source still waiting for their audio (pending_switches.h).
    PendingSwitches pendingSwitches;

    // --- What plays on while a switch waits for its audio ---
    // A switch is pending: until its audio is in, the audio heard before it (`source`, read through
    // `reference` as it was before the switch) keeps the player fed past the end of what is loaded.
    void keepHeardAudioFed(const Uuid& id, PreviewSource source, PersistedAudioReference reference);
    // What the audio heard now is read through: the heard audio's of a pending switch, else the current.
    std::optional<PersistedAudioReference> heardAudioReference(const Uuid& id) const;
    // The player nears the end of what is loaded while the switch's read is in flight: the heard audio's
    // next window is read (true), so that what plays never runs out into silence while the switch waits.
    bool feedHeardAudio(double time);
    void applyHeardAudioWindow(Outcome<HydratedPlaybackWindow> result, uint64_t intent);
    void stopFeedingHeardAudio();
    struct HeardAudio {
        Uuid trackID;
        PreviewSource source = PreviewSource::original;
        PersistedAudioReference reference;
        uint64_t intent = 0;  // the switch's: a newer action ends the feeding
    };
    std::optional<HeardAudio> heardAudio;
    AnyTaskHandle heardAudioTask;

    // --- Transport entry points ---
    bool playbackWindowNeedsHydration(PreviewSource source, double time) const;
    void seekToReturnTarget(double time);
    PlaybackPreparationResult prepareSelectedTrackForPlayback();
    void seekPlayback(double time);
    void seekPlaybackToFraction(double fraction);
    void setLoopRange(std::optional<PreviewLoopRange> range, bool isLooping, bool startPlayback);
    // The loop key and the transport bar's loop button: with no loop, the 8 s loop around the playhead the
    // user sees, gone to from its start; a loop that plays is cleared; one that does not plays again (from
    // its start when the playhead is outside it). Playing or paused stays as it is.
    void toggleLoop();
    // A loop edit: `toStart` sends the playhead to the loop's start when the loop plays; `startsPlayback`:
    // it plays from there (a loop released on the waveform), else playing or paused stays as it is.
    void editLoop(std::optional<PreviewLoopRange> range, bool isLooping, bool toStart, bool startsPlayback);
    // Whether a loop that goes to its start reads the audio there first (loopFromStartWhenRead): the player
    // has none there, and no switch waits with the audio heard fed on.
    bool readsLoopStartFirst(const MasterTrack& track, double loopStart) const;
    // The loop plays from its start, where the player has no audio yet: the sound plays on where it is while
    // the audio there is read (or a window read ahead is taken) and cuts to the start when it is in.
    void loopFromStartWhenRead(const Uuid& id, const PreviewLoopRange& loop, bool play);
    // The loop setter has put the playhead at the loop's start, in audio the player holds: the restart as an
    // action of its own (playing when `play`).
    void restartLoopAt(double time, bool play);
    // A switch of the track waits for its audio while the audio heard before it is fed on.
    bool waitsInHeardAudio(const Uuid& id) const;
    // While a switch waits, the playhead moved (a loop sent it to its start): the audio heard plays there
    // (its window there is read when it does not hold it) and the chosen audio, read there, takes over
    // where the player is when it lands.
    void continueSwitchAt(const Uuid& id, double time, bool play);
    bool handleMissingCachedMaster(const Uuid& id, bool resumePlayback);
    void setPreviewSource(PreviewSource source);
    // A transport action served from what is in memory: the player goes to the time in the preview
    // source's resident audio (put into it when it holds other audio), playing when asked or already.
    void moveToResident(double time, bool play);

    // --- Playback windows: requests, prefetch, reading and applying ---
    double clampedPlaybackTime(double time, const MasterTrack* track) const;
    bool isPlaybackWindowCurrent(const HydratedPlaybackWindow& window, const Uuid& id,
                                 uint64_t generation) const;
    bool startPlaybackWindowHydration(double time, PreviewSource source, bool startAtTarget,
                                      bool resumePlayback, bool reportFailure, bool followsPlayer = false);
    bool adoptPrefetchedPlaybackWindow(const Uuid& id, PreviewSource source, bool play, double time);
    void handlePlaybackWindowRequest(double time);
    // The player's read ahead of what plays next: the read that serves it while it is under way, none when
    // none does (another read runs, or the audio is at hand).
    AudioPreviewEngine::ReadUnderWay handlePlaybackWindowPrefetchRequest(double time);
    void handlePlaybackWindowPreloadRequest(double time);
    void handlePlaybackRestartRequest(double time);
    void prefetchNextStreamingWindow();
    void prefetchStreamingWindow(const Float32AudioClipPtr& clip, const Uuid& id, PreviewSource source);
    void applyStreamingPlaybackWindowPrefetch(Outcome<HydratedPlaybackWindow> result,
                                              const PlaybackWindowPrefetchRequest& request);
    // The streaming window read ahead goes into the player where it plays, when it holds the playhead and
    // (looping) the loop. True when it did.
    bool adoptStreamingWindowAtThePlayhead(const Uuid& id, PreviewSource source);
    // The waveform's hover (none when the pointer leaves).
    void prefetchPlaybackWindow(std::optional<double> fraction);
    void cancelPlaybackPreparation(const Uuid& id);
    // A transport action served without a load: the load in flight is cancelled (it would land later
    // and move the playhead back). True when that load was to start playback.
    bool cancelPlaybackWindowLoad();
    // Where the transport of the track is headed, and whether it plays there: the target of a load still
    // in flight (a seek not heard yet), else the playhead; `sounding` when it is the playhead of audio
    // playing on.
    struct IntendedPlayhead {
        double time = 0;
        bool playing = false;
        bool sounding = false;
    };
    IntendedPlayhead intendedPlayhead(const Uuid& id);
    // The hover and streaming windows (and the streaming request) of the track; none: of every track.
    void dropPrefetchedPlaybackWindows(std::optional<Uuid> id);
    void applyHydratedPlaybackWindow(Outcome<HydratedPlaybackWindow> result,
                                     const PlaybackWindowApply& request);
    // `replacesHeld`: the window may take the place of the clip the player holds.
    void storeHydratedPlaybackWindow(const HydratedPlaybackWindow& window, const Uuid& id,
                                     bool replacesHeld = true);
    // A window reader for the pool: it holds copies of what it needs, never the view model.
    using PlaybackWindowReader =
        std::function<HydratedPlaybackWindow(const PersistedAudioReference&, PreviewSource, double start)>;
    PlaybackWindowReader playbackWindowReader() const;

    // --- Hydration of audio that is not resident ---
    bool beginAudioHydrationIfNeeded(const MasterTrack& track, bool playWhenReady);
    bool requestAudioHydration(const Uuid& id, bool playWhenReady);
    void applyHydratedAudio(Outcome<HydratedPersistedAudio> result, const Uuid& id, bool playWhenReady,
                            bool reportFailure);
    // The whole-track read of the track (started when none runs); none when nothing is to be read.
    std::optional<TaskHandle<HydratedPersistedAudio>> audioHydrationTask(const Uuid& id,
                                                                         bool* created = nullptr);
    bool startAudioPreviewHydration(const Uuid& id, const PersistedAudioReference& reference,
                                    PreviewSource source, bool playWhenReady);
    void applyPreviewSourceWindow(Outcome<HydratedPersistedSourceAudio> result, const Uuid& id,
                                  uint64_t generation);
    void applyPreviewMasterWindow(Outcome<HydratedPersistedMasterAudio> result, const Uuid& id,
                                  uint64_t generation);
    void refreshPreviewAfterHydratedWindow(const Uuid& id);
    void finishAudioPreviewHydration(const Uuid& id, uint64_t generation);
    // The track's complete source, resident or read from the library (a read the selection shares is
    // applied first); none when it cannot be had. The caller holds it: a selection that moves on
    // meanwhile does not take it away. Throws the read error.
    Task<Float32AudioClipPtr> awaitSourceAudio(Uuid id);
    // Loads the selected track's source from the library, then masters it if it is still selected.
    void masterSelectedTrackAfterSourceLoads(const Uuid& id);
    // The end of loading the source for mastering: masters it when it is ready and still selected.
    void finishLoadingSourceForMastering(const Uuid& id, bool ready, std::exception_ptr failure);

    // --- The prioritized restore of the current master's whole file ---
    bool startPrioritizedMasterRestore(const Uuid& id, bool playWhenReady);
    void applyPrioritizedMasterRestore(Outcome<HydratedPersistedMasterAudio> outcome, const Uuid& id,
                                       uint64_t generation, bool playWhenReady);

    // --- Switch windows: short windows around the playhead of every audio the user could switch to ---
    std::vector<PlaybackWindowTarget> switchPlaybackWindowTargets(const Uuid& id) const;
    // The player's tick while playing, and every step that moves the playhead or installs a window.
    void prefetchSwitchPlaybackWindows(double time);
    void storeSwitchPlaybackWindow(Outcome<HydratedPlaybackWindow> result, const PlaybackWindowTarget& target,
                                   uint64_t generation, double targetTime);
    // The stored window of the target when it covers the time (±0.15 s) and is still current (same
    // selection generation, the track still selected, the version's audio unchanged, a format the
    // source can play beside); none otherwise.
    std::optional<HydratedPlaybackWindow> takePrefetchedSwitchPlaybackWindow(
        const Uuid& id, PreviewSource source, std::optional<DynamicsStyle> version, double time);
    // Every switch entry of the track (none: of every track): tasks cancelled, requests and windows gone.
    void cancelSwitchPlaybackWindowPrefetches(std::optional<Uuid> id);
    void dropSwitchPlaybackWindow(const PlaybackWindowTarget& target);

    // --- Loading clips into the player ---
    // Puts the selected track's clip of the preview source into the player (from `startTime`, else where
    // it is at the moment of the cut when `preservingPosition`, else 0), playing when asked, when it plays
    // now or when a play request waits; reads what is not resident.
    void reloadPreview(bool preservingPosition, std::optional<bool> resumePlayback, bool refreshExactWaveform,
                       std::optional<double> startTime);
    // Starts the player (unmuted). Without a usable sound card nothing plays: the player's reason is told,
    // once for this press, and the next press tries the device afresh.
    void startPlayer();
    void reportPlaybackStartFailure();
    void preparePlayerClips(const MasterTrack& track);
    // `time` none: from where the player is at the moment of the install.
    void loadClipIntoPlayer(const Float32AudioClipPtr& clip, bool play, std::optional<double> time);
    // The complete source in memory has no file on disk (yet): it must stay resident.
    bool residentSourceFileMissing(const Uuid& id) const;

    // --- What the player is given: the processing and loudness-match gain of a source ---
    PlaybackProcessingMode selectedTrackPlaybackProcessingMode() const;
    PlaybackProcessingMode playbackProcessingMode(PreviewSource source, const MasterTrack& track) const;
    MasteredClipLevels masteredClipLevelsOf(const MasterTrack& track) const;
    float loudnessMatchGain() const;
    float loudnessMatchGain(PreviewSource source, const MasterTrack& track) const;
    std::optional<double> masteredLoudness(const MasterTrack& track) const;

    // --- State (public for the view model's features and the tests) ---
    std::map<Uuid, AnyTaskHandle> audioHydrationTasks;
    std::map<Uuid, AnyTaskHandle> audioPreviewHydrationTasks;
    std::map<Uuid, AnyTaskHandle> masteredHydrationTasks;
    AnyTaskHandle playbackWindowHydrationTask;
    std::optional<PlaybackWindowApply> playbackWindowHydrationRequest;  // what the load above was asked
    AnyTaskHandle playbackWindowPrefetchTask;
    AnyTaskHandle streamingPlaybackWindowPrefetchTask;
    std::set<Uuid> suppressedPrioritizedMasterHydrationFailures;
    std::map<Uuid, uint64_t> masterVersionSelectionGenerations;
    std::optional<PlaybackWindowPrefetchRequest> streamingPlaybackWindowPrefetchRequest;
    std::optional<PrefetchedPlaybackWindow> prefetchedStreamingPlaybackWindow;
    std::optional<PrefetchedPlaybackWindow> prefetchedPlaybackWindow;
    // The last read ahead that failed, and when.
    struct FailedReadAhead {
        PlaybackWindowPrefetchRequest request;
        Clock::TimePoint at;
    };
    std::optional<FailedReadAhead> failedReadAhead;
    std::unordered_map<PlaybackWindowTarget, AnyTaskHandle> switchPlaybackWindowPrefetchTasks;
    std::unordered_map<PlaybackWindowTarget, PlaybackWindowPrefetchRequest>
        switchPlaybackWindowPrefetchRequests;
    std::unordered_map<PlaybackWindowTarget, PrefetchedPlaybackWindow> prefetchedSwitchPlaybackWindows;

private:
    Task<void> restoreCachedMaster(Uuid id, uint64_t generation, bool playWhenReady,
                                   std::function<HydratedPersistedMasterAudio()> load, Lifetime life);

    StudioStore& store_;
    Runtime runtime_;
    AudioPreviewEngine& player_;
    LibraryFolders folders_;
    StudioTextLookup text_;
    StudioDiagnostics diagnostics_;
    std::function<bool(DynamicsStyle)> isVersionReady_;
    Events events_;
    // The typed whole-track reads behind audioHydrationTasks (an entry counts only while it is the same
    // task as the public one).
    std::map<Uuid, TaskHandle<HydratedPersistedAudio>> audioHydrationReads_;
    // What is on disk per track (with the names it was looked up for), and which finishing packs are
    // installed (they do not change while the studio runs).
    struct StoredMasterVersions {
        std::map<DynamicsStyle, std::string> names;
        std::set<DynamicsStyle> present;
    };
    mutable std::map<Uuid, StoredMasterVersions> storedMasterVersions_;
    mutable std::map<DynamicsStyle, bool> finishingPacks_;

    // Last: the reads' continuations check it before touching the feed.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
