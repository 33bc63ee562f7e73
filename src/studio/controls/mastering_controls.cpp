/*
 * Connects the inspector's controls with the store, the player and the playback feed. Edits go
 * through the commands object; once the published options have changed, followOptionsChange()
 * schedules the delayed write-back into the song's library entry, a prewarm of the live curve, and
 * either a preview update or just a new gain. The end of a gesture commits the preview and flushes
 * the write-back, which lands in syncTrackOptions(). The curve look-ups in the second half only
 * read the store and its caches, going from the best match to weaker ones.
 */
#include "studio/controls/mastering_controls.h"

#include "studio/library/waveform_display.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

// Members are initialized in the header's declaration order, so store_, runtime_, player_ and the
// callbacks are ready before the write-back, the preview and the waveform that use them. Keep it
// that way when adding members. The waveform takes isExportFlowActive_ from the member because the
// field in `dependencies` has been moved from by then.
MasteringControls::MasteringControls(Dependencies dependencies, Events events)
    : store_(dependencies.store),
      runtime_(dependencies.runtime),
      player_(dependencies.player),
      feed_(dependencies.feed),
      text_(std::move(dependencies.text)),
      localization_(dependencies.localization),
      isExportFlowActive_(std::move(dependencies.isExportFlowActive)),
      events_(std::move(events)),
      writeBack_(runtime_.scheduler,
                 [this](const MasteringOptions& options, const Uuid& id, bool schedulePersist) {
                     syncTrackOptions(options, id, schedulePersist);
                 }),
      preview_(std::make_unique<MasteringControlPreview>(
          MasteringControlPreview::Dependencies{runtime_, store_, player_},
          MasteringControlPreview::Events{[this](bool resumePlayback, bool refreshExactWaveform) {
              reloadLivePreview(resumePlayback, refreshExactWaveform);
          }})),
      waveform_(std::make_unique<LiveWaveformRefresh>(
          LiveWaveformRefresh::Dependencies{
              runtime_, store_, player_,
              [this](const Uuid& id) { return feed_.masteredHydrationTasks.count(id) > 0; },
              isExportFlowActive_, std::move(dependencies.exactRender),
              std::move(dependencies.prepareExactRender)},
          LiveWaveformRefresh::Events{[this] { applyLoudnessMatchGain(); }})) {
    // Without a look-up the key itself serves as the text, so text_ can be called later without a
    // check.
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
}

MasteringControls::~MasteringControls() = default;

const AppLocalization& MasteringControls::localization() const {
    return localization_ ? *localization_ : AppLocalization::shared();
}

MasteringControlCommands& MasteringControls::commands() {
    // Built on first use and then kept, so the localization chosen at that moment stays in use.
    // Its events lead back here: two of them reload the preview and commit the change, the others
    // are passed on to the owner.
    if (!commands_)
        commands_ = std::make_unique<MasteringControlCommands>(
            MasteringControlCommands::Dependencies{store_, localization()},
            MasteringControlCommands::Events{
                [this] { tell(events_.userEdited); }, [this] { tell(events_.optionsAssigned); },
                [this] { reloadPreviewForSourceSwitch(); }, [this] { commitMasteringControlChange(); },
                [this](BannerMessage banner) { tell(events_.notice, std::move(banner)); },
                [this](std::function<void(bool)> saved) { tell(events_.notesStored, std::move(saved)); }});
    return *commands_;
}

// --- Control commands ---

bool MasteringControls::canEditMasteringSettings() const {
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function of the same name.
    return zantoro::canEditMasteringSettings(store_.selectedTrack());
}

bool MasteringControls::switchPreviewToMasteredForControlChange() {
    return zantoro::switchPreviewToMasteredForControlChange(store_);
}

void MasteringControls::setMasteringOption(double MasteringOptions::*field, double value) {
    // The pointer to member says which number to change, so one method serves each option of type
    // double.
    commands().setMasteringOption(field, value);
}

void MasteringControls::setAmbienceDepth(double depth) {
    commands().setAmbienceDepth(depth);
}

void MasteringControls::applyDeliveryPreset(MasteringDeliveryPreset preset) {
    commands().applyDeliveryPreset(preset);
}

void MasteringControls::resetControls() {
    commands().resetControls();
}

void MasteringControls::commitMasteringControlChange() {
    // The flush is handed over as a callback, which leaves its place relative to the waiting
    // preview update to commit(). Its `true` asks for a library save if the options changed
    // something.
    preview_->commit([this] { flushPendingLiveOptions(true); });
}

void MasteringControls::reloadPreviewForSourceSwitch() {
    // The playing state is read before the reload starts, so a running player is asked to resume
    // on the new source and a stopped one is not.
    feed_.reloadPreview(true, player_.isPlaying(), true, std::nullopt);
}

void MasteringControls::reloadLivePreview(bool resumePlayback, bool refreshExactWaveform) {
    // The exact live waveform renders from the whole master: after a relaunch only its opening is
    // resident, so the settled control change brings the rest in (its arrival refreshes the waveform).
    if (const MasterTrack* track = store_.selectedTrack(); track && refreshExactWaveform)
        feed_.beginAudioHydrationIfNeeded(*track, false);
    feed_.reloadPreview(true, resumePlayback, refreshExactWaveform, std::nullopt);
}

void MasteringControls::followOptionsChange(bool reloadSuppressed) {
    const std::optional<Uuid> selected = store_.selectedTrackID.get();
    // With no song selected the controls belong to none, so there is nothing to write back or
    // preview.
    if (!selected) return;
    // The id travels with the options. If the user selects another song before the delayed write
    // happens, these values still go to the song they were set for.
    scheduleLiveOptionsSelectionSync(*selected, store_.options.get());
    waveform_->schedulePrewarm();
    if (store_.previewSource.get() == PreviewSource::mastered && !reloadSuppressed)
        preview_->scheduleUpdate(player_.isPlaying());
    else
        applyLoudnessMatchGain();
}

void MasteringControls::applyLoudnessMatchGain() {
    // Reached from followOptionsChange() and from the live waveform's event, so the gain is
    // computed afresh each time instead of being kept here.
    player_.playbackState().setPlaybackGain(clampedPlaybackGain(feed_.loudnessMatchGain()));
    if (!player_.isPlaying()) player_.resetMeterReadouts();
}

// --- Live options write-back ---

void MasteringControls::scheduleLiveOptionsSelectionSync(const Uuid& id, const MasteringOptions& options) {
    writeBack_.schedule(id, options);
}

void MasteringControls::flushPendingLiveOptions(bool schedulePersist) {
    writeBack_.flush(schedulePersist);
}

const std::optional<LiveOptionsSelectionSync>& MasteringControls::pendingLiveOptionsSelectionSync() const {
    return writeBack_.pending();
}

void MasteringControls::syncTrackOptions(const MasteringOptions& options, const Uuid& id,
                                         bool schedulePersist) {
    // The write is delayed, so the song may have been removed from the library since it was
    // scheduled.
    const MasterTrack* track = store_.library.find(id);
    if (!track) return;
    TrackOptionsWriteBack written = trackWithLiveOptions(
        *track, options, StudioStore::completeClipIn(store_.originalClips, id),
        StudioStore::completeClipIn(store_.masteredClips, id), text_(kRenderedMasterReadyNoteKey));
    // Two results are kept apart: written.changed decides whether the library entry is replaced,
    // `changed` whether a save is due. If only the reference holds other options, the entry stays
    // untouched and a save is still asked for. If neither differs, nothing is written and no event
    // is sent, so repeating the call with the same options costs no save.
    bool changed = written.changed;
    if (auto reference = store_.audioReferences.find(id);
        reference != store_.audioReferences.end() && !(reference->second.options == options)) {
        reference->second.options = options;
        changed = true;
    }
    if (written.changed)
        store_.library.update(id, [&](MasterTrack& stored) { stored = std::move(written.track); });
    if (changed && schedulePersist) tell(events_.trackOptionsStored);
}

// --- Notes ---

void MasteringControls::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    // The draft goes first, so whatever reacts to the save already finds no unsaved text for this
    // song.
    notesDrafts_.discard(trackID);
    commands().saveTrackNotes(notes, trackID);
}

std::optional<std::string> MasteringControls::trackNotesDraft(const Uuid& trackID) const {
    return notesDrafts_.draft(trackID);
}

void MasteringControls::keepTrackNotesDraft(const Uuid& trackID, std::string text) {
    const MasterTrack* track = store_.library.find(trackID);
    if (!track) return;  // the song is gone: nothing could ever be saved to it
    notesDrafts_.keep(trackID, std::move(text), track->notes);
}

void MasteringControls::discardTrackNotesDraft(const Uuid& trackID) {
    notesDrafts_.discard(trackID);
}

bool MasteringControls::storeTrackNotesDraftsForQuit() {
    bool changed = false;
    for (auto& [id, text] : notesDrafts_.takeAll()) {
        const MasterTrack* track = store_.library.find(id);
        // A draft whose song has left the library is dropped.
        if (!track) continue;
        std::string limited = limitedTrackNotes(text);
        // Compared after limiting, as only the limited text would be stored. If the stored notes
        // have the full 8000 characters and the draft is the same text with 5 more, the cut draft
        // equals them and no save is asked for.
        if (limited == track->notes) continue;
        store_.library.update(id, [&](MasterTrack& stored) { stored.notes = std::move(limited); });
        changed = true;
    }
    // Unlike saveTrackNotes(), this sends no event. The result is the only sign that the library
    // needs saving, so the caller must act on it.
    return changed;
}

// --- Settings presets ---

void MasteringControls::setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs) {
    // The two preset routes differ: options for the controls run through the commands like an
    // edit, while options for a named song go straight into its library entry.
    presetCommands_ = std::make_unique<SettingsPresetCommands>(
        SettingsPresetCommands::Dependencies{store_, clipboard, dialogs, localization()},
        SettingsPresetCommands::Events{
            [this](const MasteringOptions& options) { applyPresetOptions(options); },
            [this](const Uuid& trackID, const MasteringOptions& options) {
                applyPresetOptionsToTrack(trackID, options);
            },
            [this](BannerMessage banner) { tell(events_.notice, std::move(banner)); },
            [this](UserFacingError error) { tell(events_.problem, std::move(error)); }});
}

void MasteringControls::applyPresetOptions(const MasteringOptions& options) {
    tell(events_.userEdited);  // also when the preset matches the controls: the user chose it
    commands().applyOptions(options);
}

void MasteringControls::applyPresetOptionsToTrack(const Uuid& trackID, const MasteringOptions& options) {
    tell(events_.userEdited);
    // Skips the published controls and the delayed write-back, because the song named here need
    // not be the selected one. The entry is written at once, and a save is asked for only if
    // something changed.
    syncTrackOptions(options, trackID, true);
}

void MasteringControls::copySettings() {
    if (presetCommands_) presetCommands_->copySettings();
}

void MasteringControls::pasteSettings() {
    if (presetCommands_) presetCommands_->pasteSettings();
}

void MasteringControls::presentSavePresetPanel() {
    if (presetCommands_) presetCommands_->presentSavePresetPanel();
}

void MasteringControls::presentOpenPresetPanel() {
    if (presetCommands_) presetCommands_->presentOpenPresetPanel();
}

void MasteringControls::openSettingsPresetFile(const std::filesystem::path& file) {
    if (presetCommands_) presetCommands_->openPresetFile(file);
}

void MasteringControls::applySettingsPreset(const MasteringOptions& preset, SettingsPresetOrigin origin) {
    if (presetCommands_) presetCommands_->applySettingsPreset(preset, origin);
}

bool MasteringControls::isSettingsPresetPanelShowing() const {
    return presetCommands_ && presetCommands_->isPanelShowing();
}

// --- Live-preview cache look-ups ---

const RealtimeMasteredPreview* MasteringControls::cachedRealtimeMasteredPreview(
    const Uuid& trackID, const MasteringOptions& options) const {
    // The result points into the store's cache, or is nullptr when nothing matches. Use it before
    // the cache changes and do not keep it.
    return zantoro::cachedRealtimeMasteredPreview(store_.realtimeMasteredPreviews.get(), trackID, options);
}

const RealtimeMasteredPreview* MasteringControls::latestRealtimeMasteredPreview(
    const Uuid& trackID, DynamicsStyle dynamics) const {
    // Newest counted back from the cache's own clock, so the order holds when the sequence wraps.
    return zantoro::latestRealtimeMasteredPreview(store_.realtimeMasteredPreviews.get(), trackID, dynamics,
                                                  waveform_->cacheClock());
}

// --- The deck's curves ---

namespace {

// The version's stored overview, the track's own overview for its current version, then a complete
// resident master.
std::vector<double> versionOverview(const MasterTrack& track, DynamicsStyle version,
                                    const AudioReferenceMap& references, const ClipMap& masters, bool rms) {
    // A reference without a usable curve for this version does not end the search; the next source
    // is tried.
    if (auto reference = references.find(track.id); reference != references.end()) {
        const auto& map = rms ? reference->second.masteredVersionRMSWaveformValues
                              : reference->second.masteredVersionWaveformValues;
        if (auto it = map.find(version); it != map.end() && isUsableWaveform(it->second))
            return it->second.toDoubles();
    }
    const auto& own = rms ? track.masteredRMSWaveformValues : track.masteredWaveformValues;
    // The track has one mastered overview, and it belongs to the style in its own options. For
    // another version it would show the wrong curve.
    if (version == track.options.dynamics && isUsableWaveform(own)) return own.toDoubles();
    if (const Float32AudioClip* clip = StudioStore::completeClipIn(masters, track.id))
        return rms ? clip->rmsWaveformValues() : clip->waveformValues();
    // Empty means that no source had a curve. displayChain() then falls back, and
    // isWaveformLoading() goes on to look for a running read.
    return {};
}

}  // namespace

std::vector<double> MasteringControls::masteredWaveformValues(const MasterTrack& track,
                                                              DynamicsStyle version) const {
    return versionOverview(track, version, store_.audioReferences, store_.masteredClips, false);
}

std::vector<double> MasteringControls::masteredRMSWaveformValues(const MasterTrack& track,
                                                                 DynamicsStyle version) const {
    return versionOverview(track, version, store_.audioReferences, store_.masteredClips, true);
}

namespace {

// Accessors for one kind of curve, so that displayChain() is written once and serves both peak and
// RMS.
struct OverviewFields {
    const WaveformOverview& (*original)(const MasterTrack&);
    const WaveformOverview& (*mastered)(const MasterTrack&);
    const std::vector<double>& (*clip)(const Float32AudioClip&);
    const std::vector<double>& (*preview)(const RealtimeMasteredPreview&);
};

// The reference return types are spelled out because a deduced type would be a plain value, and
// such a lambda does not convert to these function pointers.
const OverviewFields kPeakFields{
    [](const MasterTrack& t) -> const WaveformOverview& { return t.waveformValues; },
    [](const MasterTrack& t) -> const WaveformOverview& { return t.masteredWaveformValues; },
    [](const Float32AudioClip& c) -> const std::vector<double>& { return c.waveformValues(); },
    [](const RealtimeMasteredPreview& p) -> const std::vector<double>& { return p.values; }};
const OverviewFields kRMSFields{
    [](const MasterTrack& t) -> const WaveformOverview& { return t.rmsWaveformValues; },
    [](const MasterTrack& t) -> const WaveformOverview& { return t.masteredRMSWaveformValues; },
    [](const Float32AudioClip& c) -> const std::vector<double>& { return c.rmsWaveformValues(); },
    [](const RealtimeMasteredPreview& p) -> const std::vector<double>& { return p.rmsValues; }};

}  // namespace

namespace {

// The deck's curve for the selected track, with the fallbacks that keep something drawable on screen.
std::vector<double> displayChain(const MasteringControls& controls, const StudioStore& store,
                                 const OverviewFields& fields, bool rms) {
    const MasterTrack* track = store.selectedTrack();
    if (!track) return {};
    auto originalFallback = [&](bool evenAWindow) -> std::vector<double> {
        if (!fields.original(*track).empty()) return fields.original(*track).toDoubles();
        // With evenAWindow a clip that is only partly resident will do; without it the clip must
        // be complete, since the curve of a part would pass for the whole song.
        const Float32AudioClip* clip = evenAWindow
                                           ? StudioStore::anyClipIn(store.originalClips, track->id)
                                           : StudioStore::completeClipIn(store.originalClips, track->id);
        return clip ? fields.clip(*clip) : std::vector<double>{};
    };
    // No window here: an empty result lets isWaveformLoading(), which also asks for a complete
    // clip, report the read instead.
    if (store.previewSource.get() == PreviewSource::original) return originalFallback(false);
    const MasteringOptions& options = store.options.get();
    // While the rendered master matches the controls its own curve is the right one, so the live
    // cache is not asked. The original fills in until that curve can be read.
    if (store.isRenderedMasterCurrent(*track)) {
        auto values = rms ? controls.masteredRMSWaveformValues(*track, options.dynamics)
                          : controls.masteredWaveformValues(*track, options.dynamics);
        if (!values.empty()) return values;
        return originalFallback(false);
    }
    // The controls differ from the rendered master: the live curve, else the last rendered one.
    if (const auto* exact = controls.cachedRealtimeMasteredPreview(track->id, options))
        return fields.preview(*exact);
    // Keeps a curve on screen during a drag. Say the cache holds one for a value of 2 and the
    // slider is now at 3: the exact look-up misses, and this one still finds the curve for 2 as
    // long as the dynamics style is the same.
    if (const auto* latest = controls.latestRealtimeMasteredPreview(track->id, options.dynamics))
        return fields.preview(*latest);
    if (!fields.mastered(*track).empty()) return fields.mastered(*track).toDoubles();
    // Last resort, so even the curve of a partly resident original is better than an empty deck.
    return originalFallback(true);
}

}  // namespace

std::vector<double> MasteringControls::waveformDisplayValues() const {
    return displayChain(*this, store_, kPeakFields, false);
}

std::vector<double> MasteringControls::rmsWaveformDisplayValues() const {
    // The table and the flag must name the same kind: the flag picks the rendered master's curve,
    // the table the other sources. A mismatch would switch between peak and RMS from one fallback
    // to the next.
    return displayChain(*this, store_, kRMSFields, true);
}

// Loading means that there is nothing to show yet and a hydration task for the song is running.
// Without a task the answer is false even when no curve exists, so the deck does not show a wait
// that nothing will end.
bool MasteringControls::isWaveformLoading() const {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return false;
    if (store_.previewSource.get() == PreviewSource::mastered) {
        const bool hasValues = !masteredWaveformValues(*track, store_.options.get().dynamics).empty();
        if (hasValues) return false;
        // Which clip counts depends on the controls: if they match the rendered master, only that
        // master in full ends the loading state; if they differ, any clip the preview can use
        // does.
        if (store_.isRenderedMasterCurrent(*track)) {
            if (StudioStore::completeClipIn(store_.masteredClips, track->id)) return false;
        } else if (store_.selectedPreviewClip()) {
            return false;
        }
        return feed_.hasHydrationTask(track->id);
    }
    // Only the peak overview is looked at, and its state stands for the RMS curve too.
    if (!track->waveformValues.empty() || StudioStore::completeClipIn(store_.originalClips, track->id))
        return false;
    return feed_.hasHydrationTask(track->id);
}

}  // namespace zantoro
