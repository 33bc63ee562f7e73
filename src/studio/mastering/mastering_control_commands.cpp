#include "studio/mastering/mastering_control_commands.h"

#include "studio/mastering/banner_spec.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

bool MasteringControlCommands::canEditMasteringSettings() const {
    return zantoro::canEditMasteringSettings(host_.selectedTrack());
}

bool MasteringControlCommands::change(
    const std::function<MasteringOptions(const MasteringOptions&)>& edit,
    const std::function<bool(const MasteringOptions&, const MasteringOptions&)>& changes) {
    if (!canEditMasteringSettings()) return false;
    const bool switched = host_.switchPreviewToMasteredForControlChange();
    const MasteringOptions current = host_.publishedOptions();
    const MasteringOptions proposed = edit(current);
    if (changes(current, proposed)) {
        host_.assignOptions(proposed);
    } else if (switched) {
        host_.reloadPreviewForSourceSwitch();
    }
    return true;
}

void MasteringControlCommands::setMasteringOption(double MasteringOptions::*field, double value) {
    change([&](const MasteringOptions& current) { return optionsWithValue(current, field, value); },
           [&](const MasteringOptions& current, const MasteringOptions&) {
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
    if (allowed) host_.commitMasteringControlChange();
}

void MasteringControlCommands::resetControls() {
    const MasterTrack* track = host_.selectedTrack();
    if (!canEditMasteringSettings() || !controlsDifferFromRenderedMaster(host_.publishedOptions(), track))
        return;
    const bool loudnessMatch = host_.loudnessMatchEnabled();
    const ControlsResetTarget target = controlsResetTarget(*track);
    const bool switched = host_.switchPreviewToMasteredForControlChange();
    if (host_.publishedOptions() != target.options) {
        host_.assignOptions(target.options);
    } else if (switched) {
        host_.reloadPreviewForSourceSwitch();
    }
    host_.restoreLoudnessMatch(loudnessMatch);
    host_.showBanner(makeBanner({controlsResetBannerKey(target), kControlsResetSymbol}, localization_));
}

void MasteringControlCommands::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    const MasterTrack* track = host_.libraryTrack(trackID);
    if (!track) return;
    const std::string limited = limitedTrackNotes(notes);
    if (limited == track->notes) return;
    host_.storeNotesAndSave(trackID, limited, [this](bool saved) {
        // A failed save is reported by the view model, never announced as saved.
        if (saved) host_.showBanner(makeBanner({kNotesSavedBannerKey, kNotesSavedSymbol}, localization_));
    });
}

}  // namespace zantoro
