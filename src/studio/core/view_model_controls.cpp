// The mastering controls as the inspector edits them: the controls unit (studio/controls) does the work;
// here it is wired to the view model and the binding's intents reach it.

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

MasteringControls::Events MasteringStudioViewModel::masteringControlsEvents() {
    MasteringControls::Events events;
    // Every user edit of a song's controls, notes or preset is the user's newest action.
    events.userEdited = [this] { ++store_.userActions; };
    events.optionsAssigned = [this] { masterVersions_->refreshMasterVersionButtonStates(); };
    events.notice = [this](BannerMessage message) { showBanner(std::move(message)); };
    events.problem = [this](UserFacingError error) { presentedError = std::move(error); };
    events.trackOptionsStored = [this] { saves_->scheduleSave(); };
    events.notesStored = [this](std::function<void(bool)> saved) {
        saves_->save(false, false, std::move(saved));
    };
    return events;
}

void MasteringStudioViewModel::flushPendingLiveOptionsSelectionSync(bool schedulePersist) {
    controls_->flushPendingLiveOptions(schedulePersist);
}

void MasteringStudioViewModel::scheduleWaveformApproximationPrewarm() {
    controls_->liveWaveform().schedulePrewarm();
}

void MasteringStudioViewModel::setMasteringOption(double MasteringOptions::*field, double value) {
    controls_->setMasteringOption(field, value);
}

void MasteringStudioViewModel::setAmbienceDepth(double depth) {
    controls_->setAmbienceDepth(depth);
}

void MasteringStudioViewModel::applyDeliveryPreset(MasteringDeliveryPreset preset) {
    controls_->applyDeliveryPreset(preset);
}

void MasteringStudioViewModel::resetControls() {
    controls_->resetControls();
}

void MasteringStudioViewModel::commitMasteringControlChange() {
    controls_->commitMasteringControlChange();
}

void MasteringStudioViewModel::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    controls_->saveTrackNotes(notes, trackID);
}

void MasteringStudioViewModel::keepTrackNotesDraft(const Uuid& trackID, std::string text) {
    controls_->keepTrackNotesDraft(trackID, std::move(text));
}

void MasteringStudioViewModel::discardTrackNotesDraft(const Uuid& trackID) {
    controls_->discardTrackNotesDraft(trackID);
}

void MasteringStudioViewModel::setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs) {
    controls_->setSettingsPresetServices(clipboard, dialogs);
}

void MasteringStudioViewModel::copySettings() {
    controls_->copySettings();
}

void MasteringStudioViewModel::pasteSettings() {
    controls_->pasteSettings();
}

void MasteringStudioViewModel::presentSavePresetPanel() {
    controls_->presentSavePresetPanel();
}

void MasteringStudioViewModel::presentOpenPresetPanel() {
    controls_->presentOpenPresetPanel();
}

void MasteringStudioViewModel::openSettingsPresetFile(const std::filesystem::path& file) {
    controls_->openSettingsPresetFile(file);
}

}  // namespace zantoro
