#pragma once

#include <functional>
#include <string>

#include "localization/app_localization.h"
#include "model/master_track.h"
#include "model/mastering_delivery_preset.h"
#include "model/mastering_options.h"
#include "model/notice_records.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Switches the store's preview source to the master without the reload its observer would make; true when
// it was the original.
bool switchPreviewToMasteredForControlChange(StudioStore& store);

// The inspector's edits of the selected track's controls: one value, the ambience depth, a delivery
// preset, the reset to the rendered master, a whole set of options, and the track notes. Each edit is heard
// at once (the preview switches to the master) and changes the store's options only when they really
// change. Main thread.
class MasteringControlCommands {
public:
    struct Dependencies {
        StudioStore& store;
        const AppLocalization& localization;
    };
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // The user's edit is about to change the store (controls or notes): the newest action.
        std::function<void()> userEdited;
        // An edit assigned the store's options (their observer has run).
        std::function<void()> optionsAssigned;
        // The preview switched to the master and the options stayed: the preview reloads in place with
        // an exact waveform.
        std::function<void()> switchedToMasterUnchanged;
        // A delivery preset ended the gesture (control preview update, write-back flush, settled reload).
        std::function<void()> gestureEnded;
        std::function<void(BannerMessage)> notice;
        // The notes are in the library: it is to be saved now without audio, and `saved` told whether that
        // reached the disk (nothing may announce the notes as saved before).
        std::function<void(std::function<void(bool saved)> saved)> notesStored;
    };

    MasteringControlCommands(Dependencies dependencies, Events events)
        : store_(dependencies.store), localization_(dependencies.localization), events_(std::move(events)) {}

    bool canEditMasteringSettings() const;

    void setMasteringOption(double MasteringOptions::*field, double value);
    void setAmbienceDepth(double depth);
    void applyDeliveryPreset(MasteringDeliveryPreset preset);
    void resetControls();
    // Makes `options` the controls like an edit, keeping loudness match as it is (a preset, a reset).
    void applyOptions(const MasteringOptions& options);
    void saveTrackNotes(const std::string& notes, const Uuid& trackID);

private:
    // Steps shared by every edit: switch the preview to the master, assign when changed, else reload when the
    // source switched. Returns false when editing is not allowed.
    bool change(const std::function<MasteringOptions(const MasteringOptions&)>& edit,
                const std::function<bool(const MasteringOptions&, const MasteringOptions&)>& changes);
    void assign(const MasteringOptions& options);
    template <typename Event, typename... Args>
    void tell(const Event& event, Args&&... args) const {
        if (event) event(std::forward<Args>(args)...);
    }

    StudioStore& store_;
    const AppLocalization& localization_;
    Events events_;
};

}  // namespace zantoro
