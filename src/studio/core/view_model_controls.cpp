// The mastering controls as the inspector edits them: the throttled live preview, the live waveform, the
// delayed write-back into the library entry, the control commands and the settings presets.

#include "studio/core/view_model_live_controls.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

void MasteringStudioViewModel::LiveControlsDeleter::operator()(LiveControls* controls) const {
    delete controls;
}

MasteringStudioViewModel::LiveControls& MasteringStudioViewModel::liveControls() const {
    if (!liveControls_) liveControls_.reset(new LiveControls(const_cast<MasteringStudioViewModel&>(*this)));
    return *liveControls_;
}

MasteringControlPreview& MasteringStudioViewModel::masteringControlPreview() {
    return liveControls().preview;
}

LiveWaveformRefresh& MasteringStudioViewModel::liveWaveformRefresh() {
    return liveControls().waveform;
}

// --- Live waveform and control preview ---

void MasteringStudioViewModel::refreshLiveWaveform(bool refreshExact) {
    liveControls().waveform.refresh(refreshExact);
}

void MasteringStudioViewModel::cancelLiveWaveformRefresh() {
    liveControls().waveform.cancel();
}

void MasteringStudioViewModel::scheduleWaveformApproximationPrewarm() {
    liveControls().waveform.schedulePrewarm();
}

void MasteringStudioViewModel::scheduleMasteringControlPreviewUpdate(bool resumePlayback) {
    liveControls().preview.scheduleUpdate(resumePlayback);
}

void MasteringStudioViewModel::cancelMasteringControlPreviewTasks() {
    liveControls().preview.cancel();
}

void MasteringStudioViewModel::commitMasteringControlChange() {
    liveControls().preview.commit([this] { flushPendingLiveOptionsSelectionSync(true); });
}

// --- Live options write-back ---

void MasteringStudioViewModel::scheduleLiveOptionsSelectionSync(const Uuid& id,
                                                                const MasteringOptions& options) {
    liveControls().writeBack.schedule(id, options);
}

void MasteringStudioViewModel::flushPendingLiveOptionsSelectionSync(bool schedulePersist) {
    liveControls().writeBack.flush(schedulePersist);
}

const std::optional<LiveOptionsSelectionSync>& MasteringStudioViewModel::pendingLiveOptionsSelectionSync()
    const {
    return liveControls().writeBack.pending();
}

void MasteringStudioViewModel::syncTrackOptions(const MasteringOptions& options, const Uuid& id,
                                                bool schedulePersist) {
    if (const MasterTrack* track = library.find(id)) {
        TrackOptionsWriteBack written =
            trackWithLiveOptions(*track, options, residentCompleteClip(originalClips, id),
                                 residentCompleteClip(masteredClips, id), text_(kRenderedMasterReadyNoteKey));
        bool changed = written.changed;
        if (auto reference = audioReferences.find(id);
            reference != audioReferences.end() && !(reference->second.options == options)) {
            reference->second.options = options;
            changed = true;
        }
        if (written.changed)
            library.update(id, [&](MasterTrack& stored) { stored = std::move(written.track); });
        if (changed && schedulePersist) saves_->scheduleSave();
    }
}

// --- Control commands ---

bool MasteringStudioViewModel::canEditMasteringSettings() const {
    return zantoro::canEditMasteringSettings(selectedTrack());
}

bool MasteringStudioViewModel::switchPreviewToMasteredForControlChange() {
    if (previewSource.get() == PreviewSource::mastered) return false;
    auto raised = suppressPreviewReloadForPreviewSourceChange.raise();
    previewSource = PreviewSource::mastered;
    return true;
}

void MasteringStudioViewModel::setMasteringOption(double MasteringOptions::*field, double value) {
    liveControls().commands().setMasteringOption(field, value);
}

void MasteringStudioViewModel::setAmbienceDepth(double depth) {
    liveControls().commands().setAmbienceDepth(depth);
}

void MasteringStudioViewModel::applyDeliveryPreset(MasteringDeliveryPreset preset) {
    liveControls().commands().applyDeliveryPreset(preset);
}

void MasteringStudioViewModel::resetControls() {
    liveControls().commands().resetControls();
}

void MasteringStudioViewModel::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    trackNotesDrafts_.discard(trackID);
    liveControls().commands().saveTrackNotes(notes, trackID);
}

std::optional<std::string> MasteringStudioViewModel::trackNotesDraft(const Uuid& trackID) const {
    return trackNotesDrafts_.draft(trackID);
}

void MasteringStudioViewModel::keepTrackNotesDraft(const Uuid& trackID, std::string text) {
    const MasterTrack* track = libraryTrack(trackID);
    if (!track) return;  // the song is gone: nothing could ever be saved to it
    trackNotesDrafts_.keep(trackID, std::move(text), track->notes);
}

void MasteringStudioViewModel::discardTrackNotesDraft(const Uuid& trackID) {
    trackNotesDrafts_.discard(trackID);
}

// --- Settings presets ---

void MasteringStudioViewModel::setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs) {
    LiveControls& controls = liveControls();
    controls.presetCommands =
        std::make_unique<SettingsPresetCommands>(controls, clipboard, dialogs, controls.localization());
}

void MasteringStudioViewModel::copySettings() {
    if (auto& commands = liveControls().presetCommands) commands->copySettings();
}

void MasteringStudioViewModel::pasteSettings() {
    if (auto& commands = liveControls().presetCommands) commands->pasteSettings();
}

void MasteringStudioViewModel::presentSavePresetPanel() {
    if (auto& commands = liveControls().presetCommands) commands->presentSavePresetPanel();
}

void MasteringStudioViewModel::presentOpenPresetPanel() {
    if (auto& commands = liveControls().presetCommands) commands->presentOpenPresetPanel();
}

void MasteringStudioViewModel::openSettingsPresetFile(const std::filesystem::path& file) {
    if (auto& commands = liveControls().presetCommands) commands->openPresetFile(file);
}

void MasteringStudioViewModel::applySettingsPreset(const MasteringOptions& preset,
                                                   SettingsPresetOrigin origin) {
    if (auto& commands = liveControls().presetCommands) commands->applySettingsPreset(preset, origin);
}

bool MasteringStudioViewModel::isSettingsPresetPanelShowing() const {
    const auto& commands = liveControls().presetCommands;
    return commands && commands->isPanelShowing();
}

}  // namespace zantoro
