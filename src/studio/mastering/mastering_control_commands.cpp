/*
 * Carries out the user's edits on the studio store and tells the owner about them through events.
 * A control edit first switches the preview to the master, then works out the new options and
 * assigns them only if they differ. userEdited comes before the store changes and optionsAssigned
 * after it, so handlers can rely on that order. Notes take a separate path through the library and
 * are announced only once the owner reports them saved.
 */
#include "studio/mastering/mastering_control_commands.h"

#include "studio/mastering/banner_spec.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

bool switchPreviewToMasteredForControlChange(StudioStore& store) {
    if (store.previewSource.get() == PreviewSource::mastered) return false;
    // Raised before the assignment, because the preview source's observer has to find it raised to
    // skip its reload.
    auto raised = store.suppressPreviewReloadForPreviewSourceChange.raise();
    store.previewSource = PreviewSource::mastered;
    return true;
}

bool MasteringControlCommands::canEditMasteringSettings() const {
    return zantoro::canEditMasteringSettings(store_.selectedTrack());
}

void MasteringControlCommands::assign(const MasteringOptions& options) {
    tell(events_.userEdited);
    store_.options = options;
    tell(events_.optionsAssigned);
}

bool MasteringControlCommands::change(
    const std::function<MasteringOptions(const MasteringOptions&)>& edit,
    const std::function<bool(const MasteringOptions&, const MasteringOptions&)>& changes) {
    if (!canEditMasteringSettings()) return false;
    const bool switched = switchPreviewToMasteredForControlChange(store_);
    const MasteringOptions current = store_.options.get();
    const MasteringOptions proposed = edit(current);
    if (changes(current, proposed)) {
        assign(proposed);
    } else if (switched) {
        // No options were assigned, so optionsAssigned is not sent, and the reload suppressed
        // during the switch has to be requested here.
        tell(events_.switchedToMasterUnchanged);
    }
    // True means that editing was allowed, even if nothing changed; applyDeliveryPreset relies on
    // this.
    return true;
}

void MasteringControlCommands::setMasteringOption(double MasteringOptions::*field, double value) {
    change([&](const MasteringOptions& current) { return optionsWithValue(current, field, value); },
           [&](const MasteringOptions& current, const MasteringOptions&) {
               // Compares only the edited field, through valueChanges, so that a NaN counts as a
               // change.
               return valueChanges(current.*field, value);
           });
}

void MasteringControlCommands::setAmbienceDepth(double depth) {
    change([&](const MasteringOptions& current) { return optionsWithAmbienceDepth(current, depth); },
           [](const MasteringOptions& current, const MasteringOptions& proposed) {
               return current != proposed;
           });
}

void MasteringControlCommands::applyDeliveryPreset(MasteringDeliveryPreset preset) {
    const bool allowed =
        change([&](const MasteringOptions& current) { return optionsWithDeliveryPreset(current, preset); },
               [](const MasteringOptions& current, const MasteringOptions& proposed) {
                   return current != proposed;
               });
    // A preset already in place still ends the gesture (write-back flushed, settled reload).
    if (allowed) tell(events_.gestureEnded);
}

// Makes no editing check of its own, unlike change(); resetControls does the check before it calls
// this.
void MasteringControlCommands::applyOptions(const MasteringOptions& options) {
    const bool loudnessMatch = store_.loudnessMatchEnabled.get();
    const bool switched = switchPreviewToMasteredForControlChange(store_);
    if (store_.options.get() != options) {
        assign(options);
    } else if (switched) {
        tell(events_.switchedToMasterUnchanged);
    }
    // Written back last, so anything the observers and event handlers above did to the setting is
    // undone.
    store_.loudnessMatchEnabled = loudnessMatch;
}

void MasteringControlCommands::resetControls() {
    const MasterTrack* track = store_.selectedTrack();
    // The editing check refuses a null track, which is what makes the dereference below valid.
    if (!canEditMasteringSettings() || !controlsDifferFromRenderedMaster(store_.options.get(), track)) return;
    const ControlsResetTarget target = controlsResetTarget(*track);
    applyOptions(target.options);
    tell(events_.notice, makeBanner({controlsResetBannerKey(target), kControlsResetSymbol}, localization_));
}

void MasteringControlCommands::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    const MasterTrack* track = store_.library.find(trackID);
    if (!track) return;
    const std::string limited = limitedTrackNotes(notes);
    // Compares the shortened text, so typing past the limit of notes that are already full
    // triggers no save.
    if (limited == track->notes) return;
    tell(events_.userEdited);
    store_.library.update(trackID, [&](MasterTrack& stored) { stored.notes = limited; });
    // The callback captures this, so the commands object has to outlive the pending save.
    tell(events_.notesStored, [this](bool saved) {
        // A failed save is reported by the owner, never announced as saved.
        if (saved) tell(events_.notice, makeBanner({kNotesSavedBannerKey, kNotesSavedSymbol}, localization_));
    });
}

}  // namespace zantoro
