#pragma once

// The render unit: every master's journey from request to stored master (the song's foreground master,
// one background version, an export's pass), written once. What differs between the three kinds is the
// rule table in master_render_coordinator.cpp; what happens when a render finishes after the user moved
// on (another song, other controls, the song removed, the store failed) is decided there and here only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "audio/float32_audio_clip.h"
#include "engine/mastering_service.h"
#include "model/notice_records.h"
#include "model/premium_finishing_pack.h"
#include "model/preview_source.h"
#include "model/render_stage.h"
#include "runtime/cancellation.h"
#include "runtime/published.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/library/studio_records.h"
#include "studio/render/master_render_requests.h"
#include "studio/render/rendered_master_store.h"
#include "studio/store/studio_store.h"
#include "studio/store/track_store.h"

namespace zantoro {

// What a render changes above the render unit, named by what happened. Wired once by the view model;
// an empty one is skipped.
struct MasterRenderEvents {
    // A version's progress, loading or failed mark changed: the version buttons follow.
    std::function<void()> versionStateChanged;
    // A master was stored and the track shows its outcome: the library is saved (with its audio files
    // when `withAudioFiles`).
    std::function<void(bool withAudioFiles)> masterStored;
    // A failure the track now shows: it is kept across a restart (a debounced save).
    std::function<void()> failureShown;
    // The stored master is what the selected song plays now: its preview is refreshed.
    std::function<void(const Uuid& trackID, RenderPriority priority)> selectedMasterChanged;
    // The render ended while another song was selected: the song's resident audio may go.
    std::function<void(const Uuid& trackID)> trackLeftBehind;
    // The song has a master: its other versions may be rendered from this source.
    std::function<void(const Uuid& trackID, const Float32AudioClipPtr& source)> versionsMayFollow;
    // No foreground render or request is left: the background versions may go on.
    std::function<void()> foregroundWorkEnded;
    // A foreground master failed: a play request waiting for it ends.
    std::function<void(const Uuid& trackID)> foregroundRenderFailed;
    std::function<void(BannerMessage banner)> tellUser;
    std::function<void(UserFacingError error)> alertUser;
    // An alert that a later one (the export's own failure) must not replace before it was seen; empty:
    // alertUser.
    std::function<void(UserFacingError error)> alertUserMustSee;
};

// The whole sequence of a render, for the three kinds. Main thread only.
class MasterRenderCoordinator {
public:
    // What the renders read and publish is the studio's store: the library, the selection, the controls,
    // the preview source, the audio references and the version bookkeeping the version buttons show.
    struct Inputs {
        Runtime& runtime;
        StudioStore& store;
        MasteringService& service;
        StudioTextLookup text;
        StudioDiagnostics diagnostics;
        // The versions whose file is on disk (a version already stored never counts as awaited).
        std::function<std::set<DynamicsStyle>(const Uuid&)> storedVersions;
        // Writes each master's file off the main thread and records it; the kind's "becomes current" rule
        // is asked when the file is written (a switch made meanwhile wins).
        RenderedMasterStore& masters;
        // The studio quits: a render its end stopped is not a failure.
        std::function<bool()> isQuitting;
    };

    MasterRenderCoordinator(Inputs inputs, MasterRenderEvents events);
    ~MasterRenderCoordinator();
    MasterRenderCoordinator(const MasterRenderCoordinator&) = delete;
    MasterRenderCoordinator& operator=(const MasterRenderCoordinator&) = delete;

    // --- The three kinds ---

    // The song's master from its complete source, with the options the render rule gives it. The caller
    // checked that the song is idle.
    void masterTrack(const Uuid& trackID, Float32AudioClipPtr source);
    // One background version (the version loop's one render). Throws CancellationError when the loop is
    // cancelled or the studio quits; `life` is the loop's.
    Task<void> renderVersion(BackgroundMasterVersionRequest request, Float32AudioClipPtr source,
                             Lifetime life);
    // An export's pass: a fresh master from `source` with `options`, stored as the track's current
    // master; the track says `queuedNote` first, then `passQueued` runs. `passProgress` follows each report
    // the track shows (the export's overlay). Answers the master, also when it could not be stored (the
    // export goes on with it); throws the engine's error after the track and the version button let go of the
    // pass. The caller checked that the track is idle and the source complete.
    using PassProgress = std::function<void(RenderStage stage, const std::string& message, double fraction)>;
    Task<Float32AudioClipPtr> renderExportPass(Uuid trackID, MasteringOptions options,
                                               PremiumFinishingPack pack, Float32AudioClipPtr source,
                                               std::string queuedNote, std::function<void()> passQueued,
                                               PassProgress passProgress);
    // An export that failed after its pass began (or in its write): the track says so.
    void showExportFailed(const Uuid& trackID);

    // --- Questions and bookkeeping the other units share ---

    RenderOptionSources optionSources(const Uuid& trackID) const;
    // A background version the user is looking at (selected song, mastered preview, that version, no
    // file yet): it renders like a foreground master and the track shows its steps.
    bool isVersionInView(const BackgroundMasterVersionRequest& request) const;
    // The version loop's steps before a render, on the track when the version is in view.
    void showVersionQueued(const BackgroundMasterVersionRequest& request, const std::string& note,
                           double progress);
    void markVersionInViewFailed(const BackgroundMasterVersionRequest& request);
    // None removes the entry; a number is stored clamped to 0...1.
    void setVersionProgress(std::optional<double> fraction, const BackgroundMasterVersionRequest& request);
    void setForegroundRequest(const BackgroundMasterVersionRequest& request);
    // Removes the track's foreground request only while it is still `request`.
    void endForegroundRequest(const BackgroundMasterVersionRequest& request);
    // Keeps what a stored render of `version` reached: a shortfall, or none when it met its target.
    void recordLoudnessOutcome(const Uuid& trackID, DynamicsStyle version, double targetLufs,
                               const MasterRenderResult& result);
    // One step written on a track, each field as its own change; nothing when it is gone.
    void applyWrite(const Uuid& trackID, const TrackRenderWrite& write);
    // A foreground render, an export's pass or a foreground request is under way.
    bool hasForegroundWork() const;

    MasterRenderTickets& tickets() { return tickets_; }
    const MasterRenderTickets& tickets() const { return tickets_; }

private:
    void runForeground(BackgroundMasterVersionRequest request, MasterRenderTickets::Ticket ticket,
                       Float32AudioClipPtr source, MasteringOptions options);
    void storeForeground(const BackgroundMasterVersionRequest& request, MasterRenderTickets::Ticket ticket,
                         const Float32AudioClipPtr& source, const MasteringOptions& options,
                         MasterRenderResult result);
    void completeForeground(const BackgroundMasterVersionRequest& request, const Float32AudioClipPtr& source,
                            const MasteringOptions& options, const MasterRenderResult& result,
                            MasterStoreOutcome outcome);
    void failForeground(const BackgroundMasterVersionRequest& request, MasterRenderTickets::Ticket ticket,
                        const std::exception_ptr& error);
    bool endForegroundTicket(const Uuid& trackID, MasterRenderTickets::Ticket ticket);
    void reportVersionProgress(const BackgroundMasterVersionRequest& request, bool inView, int stage,
                               const std::string& message, double fraction);
    void completeVersion(const BackgroundMasterVersionRequest& request, bool inView,
                         const MasteringOptions& options, const MasterRenderResult& result);
    void failVersion(const BackgroundMasterVersionRequest& request, bool inView,
                     const std::string& description);
    void clearLoading(const BackgroundMasterVersionRequest& request);
    // An export's step on its track as one change; the version buttons follow the track's stage.
    void applyPassWrite(const Uuid& trackID, const TrackRenderWrite& write);
    void reportPassProgress(const BackgroundMasterVersionRequest& request, const PassProgress& passProgress,
                            int stage, const std::string& message, double fraction);
    // Whether a stored master of the kind becomes the track's current one, asked when its file is written.
    bool becomesCurrent(RenderPriority priority, const Uuid& trackID, DynamicsStyle version) const;
    // The library is saved with the stored master.
    void announceStored(RenderPriority priority, const Uuid& trackID);
    // The song's preview and resident audio after the store (the kind's afterStore rule).
    void followStore(RenderPriority priority, const Uuid& trackID, bool current);
    void queueOtherVersions(RenderPriority priority, const Uuid& trackID, const Float32AudioClipPtr& source);
    void notify(const std::function<void()>& event) const;

    Inputs in_;
    MasterRenderEvents events_;
    MasterRenderTickets tickets_;

    // Last: posted work and progress reports check it before touching the coordinator.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
