/*
 * Decides which options a render uses, what each of its steps changes on the track and which
 * renders still count. The path starts with a request, which gets a ticket when it begins; the
 * queued, progress, ready and failed steps are then built as partial writes, where an unset field
 * leaves the track's value alone. What differs between the kinds of render is looked up in the
 * rule for their priority. The table of running tickets is the shared state: progress is dropped
 * once its ticket no longer counts, and the end of the last ticket that is not background fires a
 * callback.
 */
#include "studio/render/master_render_requests.h"

#include <memory>

#include "localization/app_localization.h"
#include "studio/library/master_versions.h"

namespace zantoro {

namespace {

bool holdsBackTheQueue(RenderPriority priority) {
    return priority != RenderPriority::background;
}

}  // namespace

MasterRenderRequest masterRenderRequest(const Uuid& trackID, RenderPriority priority,
                                        const RenderOptionSources& sources,
                                        std::optional<DynamicsStyle> version) {
    // Here `version` is ignored: the style comes from the options themselves, so the request's
    // style and its options agree.
    if (priority != RenderPriority::background) {
        const MasteringOptions options = sources.liveControls.value_or(sources.trackOptions);
        return MasterRenderRequest{trackID, options.dynamics, options, priority};
    }
    const DynamicsStyle style = version.value_or(sources.trackOptions.dynamics);
    MasteringOptions chosen = masterVersionDefaults(style);
    // The first match wins: the version's own options, then those it was last rendered with, then
    // the track's last render if it had this style, else the style's defaults.
    if (auto own = sources.versionOptions.find(style); own != sources.versionOptions.end())
        chosen = own->second;
    else if (auto rendered = sources.lastRenderedVersionOptions.find(style);
             rendered != sources.lastRenderedVersionOptions.end())
        chosen = rendered->second;
    else if (sources.lastRenderedOptions && sources.lastRenderedOptions->dynamics == style)
        chosen = *sources.lastRenderedOptions;
    // Stored options may carry another style than the one they are filed under; the requested
    // style must win, or the request would name one version and render another.
    chosen.dynamics = style;
    return MasterRenderRequest{trackID, style, chosen, priority};
}

bool TrackRenderWrite::empty() const {
    return !masteredWaveformValues && !masteredRMSWaveformValues && !stage && !progress && !metrics &&
           !options && !lastRenderedOptions && !fileSize && !lastRenderNote;
}

// Each change copies its value, so the list stays usable after the write is gone. The order is
// fixed: waveforms first, then stage before progress, the note last.
std::vector<std::function<void(MasterTrack&)>> TrackRenderWrite::separateWrites() const {
    std::vector<std::function<void(MasterTrack&)>> writes;
    if (masteredWaveformValues)
        writes.push_back([v = *masteredWaveformValues](MasterTrack& t) { t.masteredWaveformValues = v; });
    if (masteredRMSWaveformValues)
        writes.push_back(
            [v = *masteredRMSWaveformValues](MasterTrack& t) { t.masteredRMSWaveformValues = v; });
    if (stage) writes.push_back([v = *stage](MasterTrack& t) { t.stage = v; });
    if (progress) writes.push_back([v = *progress](MasterTrack& t) { t.progress = v; });
    if (metrics) writes.push_back([v = *metrics](MasterTrack& t) { t.metrics = v; });
    if (options) writes.push_back([v = *options](MasterTrack& t) { t.options = v; });
    if (lastRenderedOptions)
        writes.push_back([v = *lastRenderedOptions](MasterTrack& t) { t.lastRenderedOptions = v; });
    if (fileSize) writes.push_back([v = *fileSize](MasterTrack& t) { t.fileSize = v; });
    if (lastRenderNote) writes.push_back([v = *lastRenderNote](MasterTrack& t) { t.lastRenderNote = v; });
    return writes;
}

void applyTrackRenderWrite(MasterTrack& track, const TrackRenderWrite& write) {
    for (const auto& change : write.separateWrites()) change(track);
}

std::optional<std::string_view> renderNoteKey(RenderPriority priority, RenderStep step) {
    const RenderPathRule& rule = renderPathRule(priority);
    switch (step) {
        case RenderStep::queued:
            return rule.queuedNote;
        case RenderStep::ready:
            return rule.readyNote;
        case RenderStep::failed:
            return rule.failedNote;
    }
    return std::nullopt;
}

// A given note wins even when it is an empty string. With neither a note nor a queued key in the
// rule, the track keeps the note it has.
TrackRenderWrite renderQueuedWrite(RenderPriority priority, double progress, const RenderTextLookup& text,
                                   std::optional<std::string> note) {
    TrackRenderWrite write;
    write.stage = RenderStage::uploading;
    write.progress = progress;
    if (note)
        write.lastRenderNote = std::move(*note);
    else if (const auto key = renderNoteKey(priority, RenderStep::queued))
        write.lastRenderNote = text(*key);
    return write;
}

// Without a stage only the progress and the note change.
TrackRenderWrite renderProgressWrite(std::optional<RenderStage> stage, double progress, std::string message) {
    TrackRenderWrite write;
    write.stage = stage;
    write.progress = progress;
    write.lastRenderNote = std::move(message);
    return write;
}

TrackRenderWrite renderFailedWrite(RenderPriority priority, const RenderTextLookup& text) {
    TrackRenderWrite write;
    write.stage = RenderStage::failed;
    write.progress = 0;
    // The key is used without a check, so a kind that can get here needs a failed note in its
    // rule.
    write.lastRenderNote = text(*renderNoteKey(priority, RenderStep::failed));
    return write;
}

// `input.result` must not be null. For a master that is not current, only stage and progress are
// set and `afterProgress` stays empty.
RenderReadyWrites renderReadyWrites(const RenderReadyInput& input, const RenderTextLookup& text) {
    const RenderPathRule& rule = renderPathRule(input.priority);
    const MasterRenderResult& result = *input.result;
    RenderReadyWrites writes;
    if (input.isCurrent && rule.writesMasterWaveforms && result.masteredClip) {
        writes.beforeProgress.masteredWaveformValues =
            WaveformOverview(result.masteredClip->waveformValues());
        writes.beforeProgress.masteredRMSWaveformValues =
            WaveformOverview(result.masteredClip->rmsWaveformValues());
    }
    writes.beforeProgress.stage = RenderStage::ready;
    writes.beforeProgress.progress = 1.0;
    // A master kept only as its version's file leaves what the track shows alone.
    if (!input.isCurrent) return writes;
    writes.afterProgress.metrics = result.metrics;
    if (rule.writesTrackOptions) writes.afterProgress.options = input.options;
    // Set even when the rule leaves the track's own options alone, so the track still records what
    // its master was made with.
    writes.afterProgress.lastRenderedOptions = input.options;
    writes.afterProgress.fileSize = result.masteredFileSize;
    // After a change of the controls the note is written as an empty string, which clears the old
    // one; leaving it unset would keep it.
    writes.afterProgress.lastRenderNote =
        input.controlsUnchanged
            ? AppLocalization::substitute(text(rule.readyNote), {{"engine", result.engineLabel}})
            : std::string();
    return writes;
}

// A new background render replaces any other, whatever its track; other kinds replace only the
// same kind on the same track. If background ticket 1 runs and another begins, 1 is dropped and
// the new one gets 2, so a late end(1) returns false and leaves 2 alone. Replacing does not call
// `ended_`, as the new render takes over.
MasterRenderTickets::Ticket MasterRenderTickets::begin(const MasterRenderRequest& request) {
    std::erase_if(running_, [&](const auto& entry) {
        const MasterRenderRequest& other = entry.second;
        if (other.priority != request.priority) return false;
        return request.priority == RenderPriority::background || other.trackID == request.trackID;
    });
    const Ticket ticket = ++last_;
    running_.emplace(ticket, request);
    return ticket;
}

bool MasterRenderTickets::end(Ticket ticket) {
    auto it = running_.find(ticket);
    if (it == running_.end()) return false;
    // Read before the erase, which invalidates the iterator.
    const bool heldBack = holdsBackTheQueue(it->second.priority);
    running_.erase(it);
    // Asked after the removal, so only the others count: with foreground tickets 3 and 4, ending 3
    // is silent and ending 4 calls `ended_`.
    if (heldBack && !hasForegroundWork() && ended_) ended_();
    return true;
}

void MasterRenderTickets::endAll(RenderPriority priority) {
    const bool heldBack = holdsBackTheQueue(priority);
    const size_t before = running_.size();
    std::erase_if(running_, [&](const auto& entry) { return entry.second.priority == priority; });
    // The size check keeps `ended_` silent when nothing was removed.
    if (heldBack && running_.size() != before && !hasForegroundWork() && ended_) ended_();
}

// The pointer reaches into the table: don't keep it past the ticket's end.
const MasterRenderRequest* MasterRenderTickets::request(Ticket ticket) const {
    auto it = running_.find(ticket);
    return it == running_.end() ? nullptr : &it->second;
}

std::optional<MasterRenderTickets::Ticket> MasterRenderTickets::ticketOf(const Uuid& trackID,
                                                                         RenderPriority priority) const {
    // At most one entry can match, since begin() drops an earlier one of the same track and kind.
    for (const auto& [ticket, request] : running_)
        if (request.trackID == trackID && request.priority == priority) return ticket;
    return std::nullopt;
}

bool MasterRenderTickets::hasForegroundWork() const {
    for (const auto& entry : running_)
        if (holdsBackTheQueue(entry.second.priority)) return true;
    return false;
}

// The executor and the tickets are held by address: the executor must outlive the returned
// callback.
MasteringProgressCallback routeRenderProgress(MainExecutor& executor, Lifetime life,
                                              const MasterRenderTickets& tickets,
                                              MasterRenderTickets::Ticket ticket, RenderProgressApply apply) {
    // Shared, so copies of the callback and reports still queued use one `apply` and keep it
    // alive.
    auto shared = std::make_shared<RenderProgressApply>(std::move(apply));
    MainExecutor* target = &executor;
    const MasterRenderTickets* running = &tickets;
    return [target, life, running, ticket, shared](int stage, const std::string& message, double fraction) {
        // The checks run inside the posted work because the ticket can end while a report waits.
        // `life` comes first: the tickets may be gone once it has ended.
        target->post([life, running, ticket, shared, stage, message, fraction] {
            // The tickets belong to the view model: alive as long as it is.
            if (!life.isAlive() || !running->isCurrent(ticket)) return;
            (*shared)(stage, message, fraction);
        });
    };
}

}  // namespace zantoro
