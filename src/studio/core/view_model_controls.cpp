// The mastering controls as the inspector edits them: the controls unit (studio/controls) does the work;
// here it is wired to the units around it; the binding calls the unit itself.

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

MasteringControls::Events MasteringStudioViewModel::masteringControlsEvents() {
    MasteringControls::Events events;
    // Every user edit of a song's controls, notes or preset is the user's newest action.
    events.userEdited = [this] { ++store_.userActions; };
    events.optionsAssigned = [this] { masterVersions_->refreshMasterVersionButtonStates(); };
    events.notice = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); };
    events.problem = [this](UserFacingError error) { alerts_->present(std::move(error)); };
    events.trackOptionsStored = [this] { saves_->scheduleSave(); };
    events.notesStored = [this](std::function<void(bool)> saved) {
        saves_->save(false, false, std::move(saved));
    };
    return events;
}

}  // namespace zantoro
