#pragma once

#include <functional>
#include <string>

#include "localization/app_localization.h"
#include "model/master_track.h"
#include "model/mastering_delivery_preset.h"
#include "model/mastering_options.h"
#include "model/notice_records.h"

namespace zantoro {

// The inspector's edits of the selected track's controls: one value, the ambience depth, a delivery
// preset, the reset to the rendered master, the end of a gesture, and the track notes. Each edit is heard
// at once (the preview switches to the master) and changes the published options only when they really
// change. Main thread.
class MasteringControlCommands {
public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual const MasterTrack* selectedTrack() const = 0;
        virtual const MasteringOptions& publishedOptions() const = 0;
        // Switches the preview to the master without a reload; true when it was the original.
        virtual bool switchPreviewToMasteredForControlChange() = 0;
        // Assigns the published options (their observer runs) and refreshes the master-version buttons.
        virtual void assignOptions(const MasteringOptions& options) = 0;
        // Reloads the preview in place with an exact waveform (the source just switched, the options did
        // not).
        virtual void reloadPreviewForSourceSwitch() = 0;
        virtual bool loudnessMatchEnabled() const = 0;
        // Sets loudness match back to `enabled` and runs its observer with the value it replaced.
        virtual void restoreLoudnessMatch(bool enabled) = 0;
        // The end of a gesture (control preview update, write-back flush, settled reload).
        virtual void commitMasteringControlChange() = 0;
        virtual void showBanner(BannerMessage banner) = 0;
        // Finds the track (nullptr when it is gone).
        virtual const MasterTrack* libraryTrack(const Uuid& trackID) const = 0;
        // Stores the notes in the library and saves it now without audio; `done` learns whether the save
        // succeeded (after a failure the view model tells the user; nothing may announce the notes as
        // saved). Not called when the track is gone.
        virtual void storeNotesAndSave(const Uuid& trackID, const std::string& notes,
                                       std::function<void(bool saved)> done) = 0;
    };

    MasteringControlCommands(Host& host, const AppLocalization& localization)
        : host_(host), localization_(localization) {}

    bool canEditMasteringSettings() const;

    void setMasteringOption(double MasteringOptions::*field, double value);
    void setAmbienceDepth(double depth);
    void applyDeliveryPreset(MasteringDeliveryPreset preset);
    void resetControls();
    void saveTrackNotes(const std::string& notes, const Uuid& trackID);

private:
    // Steps shared by every edit: switch the preview to the master, assign when changed, else reload when the
    // source switched. Returns false when editing is not allowed.
    bool change(const std::function<MasteringOptions(const MasteringOptions&)>& edit,
                const std::function<bool(const MasteringOptions&, const MasteringOptions&)>& changes);

    Host& host_;
    const AppLocalization& localization_;
};

}  // namespace zantoro
