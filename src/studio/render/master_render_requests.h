#pragma once

// One way for every render of a master: the foreground master of a song, one background version, and an
// export's master pass. Each is a request (track, version, options, priority) whose options come from one
// rule; each running request holds a ticket from one counter; progress reports reach the main thread by
// one route and count only while their ticket is current; what each step of a render writes on its track
// (queued, progress, ready, failed) is built here. The sequence that runs a render from request to stored
// master, and the table of what differs between the kinds, are in master_render_coordinator.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mastering_service.h"
#include "model/dynamics_style.h"
#include "model/master_track.h"
#include "model/mastering_options.h"
#include "model/render_stage.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/main_executor.h"
#include "studio/library/studio_records.h"

namespace zantoro {

enum class RenderPriority {
    foreground,  // the song the user waits for (mastering, or the version on screen)
    background,  // the other versions, one at a time, below the window's priority
    exportPass,  // an export's fresh master
};

// When a stored master becomes the song's current one (asked when its file is written).
enum class BecomesCurrent {
    whenTheSongShowsItsVersion,  // the selected song's controls, or another song's own, name its version
    whenTheSelectedMasterPreviewShowsIt,  // the selected song, its mastered preview, that version
    always,                               // the render's options become the song's own
};
// What follows the store of a master on the song's preview and resident audio.
enum class AfterStore {
    refreshSelectedOrReleaseOther,  // the selected song's preview plays a current master; another song's
                                    // resident audio is released
    reloadSelectedWhenCurrent,      // the selected song's preview reloads when the master became current
};
// Whether the song's row and stage show the render's steps (queued, progress, ready, failed).
enum class TrackShowsSteps { always, whileTheVersionIsInView };

// What differs between the kinds of render (the table is in master_render_coordinator.cpp).
struct RenderPathRule {
    RenderPriority priority;
    std::optional<std::string_view> queuedNote;  // none: the caller names the step (an export's pass)
    std::string_view readyNote;
    std::string_view failedNote;
    bool writesMasterWaveforms;  // a version's waveforms are written when its file is recorded
    bool writesTrackOptions;     // an export keeps the options it rendered as the song's own
    BecomesCurrent becomesCurrent;
    AfterStore afterStore;
    TrackShowsSteps trackShowsSteps;
    bool savesAudioFiles;            // the library save after the store writes the audio files too
    bool rendersOtherVersionsAfter;  // the song's other versions are queued from the same source
};
const RenderPathRule& renderPathRule(RenderPriority priority);

struct MasterRenderRequest {
    Uuid trackID;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    MasteringOptions options;
    RenderPriority priority = RenderPriority::foreground;

    BackgroundMasterVersionRequest versionRequest() const { return {trackID, version}; }
};

// --- Options: one rule for every render ---

// What a render's options can come from.
struct RenderOptionSources {
    // The controls on screen, when the song is the selected one (they may hold a change not yet written
    // back into the library).
    std::optional<MasteringOptions> liveControls;
    MasteringOptions trackOptions;  // the library entry's options (of its current version)
    std::map<DynamicsStyle, MasteringOptions> versionOptions;              // the song's own per version
    std::map<DynamicsStyle, MasteringOptions> lastRenderedVersionOptions;  // each stored version's
    std::optional<MasteringOptions> lastRenderedOptions;                   // the current master's
};

// The request for a render of that priority. The song's master and an export's pass render what the
// user sees for the song: the controls while it is selected, else its stored options (the version is
// theirs). A background version renders the song's own settings of that version, else what it was last
// rendered with, else that version's defaults (`version` is required then).
MasterRenderRequest masterRenderRequest(const Uuid& trackID, RenderPriority priority,
                                        const RenderOptionSources& sources,
                                        std::optional<DynamicsStyle> version = std::nullopt);

// --- What a render writes on its track ---

// The track fields one step of a render writes. Present fields are written in this order (the order
// every path has always written them in).
struct TrackRenderWrite {
    std::optional<WaveformOverview> masteredWaveformValues;
    std::optional<WaveformOverview> masteredRMSWaveformValues;
    std::optional<RenderStage> stage;
    std::optional<double> progress;
    std::optional<MasterMetrics> metrics;
    std::optional<MasteringOptions> options;
    std::optional<MasteringOptions> lastRenderedOptions;
    std::optional<std::string> fileSize;
    std::optional<std::string> lastRenderNote;

    bool empty() const;
    // One change per present field, in the order above (the foreground paths publish each on its own).
    std::vector<std::function<void(MasterTrack&)>> separateWrites() const;
};
void applyTrackRenderWrite(MasterTrack& track, const TrackRenderWrite& write);

// The texts of each path's steps (a key of the localisation tables; none: the caller's own text).
enum class RenderStep { queued, ready, failed };
std::optional<std::string_view> renderNoteKey(RenderPriority priority, RenderStep step);

using RenderTextLookup = std::function<std::string(std::string_view key)>;

// Queued: the busy stage, the first progress, and the path's queued note unless `note` is given.
TrackRenderWrite renderQueuedWrite(RenderPriority priority, double progress, const RenderTextLookup& text,
                                   std::optional<std::string> note = std::nullopt);
// A report of the engine: its stage (when it names one), its fraction, its text as it stands.
TrackRenderWrite renderProgressWrite(std::optional<RenderStage> stage, double progress, std::string message);
TrackRenderWrite renderFailedWrite(RenderPriority priority, const RenderTextLookup& text);

// A stored master, applied in two parts around the version's progress reaching 1.
struct RenderReadyWrites {
    TrackRenderWrite beforeProgress;  // waveforms, stage, progress
    TrackRenderWrite afterProgress;   // metrics, options, rendered options, size, note
};
struct RenderReadyInput {
    RenderPriority priority = RenderPriority::foreground;
    const MasterRenderResult* result = nullptr;
    MasteringOptions options;  // what the master was rendered with
    // The master is what the track now shows (a version switch during the store leaves it a stored
    // version only: then the track's own fields stay).
    bool isCurrent = true;
    // The controls still equal the rendered options (a change during the render empties the note).
    bool controlsUnchanged = true;
};
RenderReadyWrites renderReadyWrites(const RenderReadyInput& input, const RenderTextLookup& text);

// The renders under way, by ticket. Main thread only.
class MasterRenderTickets {
public:
    using Ticket = uint64_t;

    // A new render: its ticket replaces the track's earlier one of the same priority (and the one
    // background render's), whose late reports then change nothing.
    Ticket begin(const MasterRenderRequest& request);
    bool isCurrent(Ticket ticket) const { return running_.count(ticket) > 0; }
    // Ends a render however it ends (stored, failed, cancelled, its track removed); true when its ticket
    // was still current. When no foreground or export render is left, the ended handler runs.
    bool end(Ticket ticket);
    // Ends every render of that priority (a cancelled background loop).
    void endAll(RenderPriority priority);
    const MasterRenderRequest* request(Ticket ticket) const;
    // The track's current ticket of that priority.
    std::optional<Ticket> ticketOf(const Uuid& trackID, RenderPriority priority) const;
    // Foreground renders and export passes: the background versions wait while any runs.
    bool hasForegroundWork() const;
    void setEndedHandler(std::function<void()> handler) { ended_ = std::move(handler); }

private:
    std::map<Ticket, MasterRenderRequest> running_;
    Ticket last_ = 0;
    std::function<void()> ended_;
};

// The one progress route: the engine reports from its threads (the first one, often, from the caller's),
// each report is posted to the main thread and handed to `apply` only while the view model lives and the
// ticket is current.
using RenderProgressApply = std::function<void(int stage, const std::string& message, double fraction)>;
MasteringProgressCallback routeRenderProgress(MainExecutor& executor, Lifetime life,
                                              const MasterRenderTickets& tickets,
                                              MasterRenderTickets::Ticket ticket, RenderProgressApply apply);

}  // namespace zantoro
