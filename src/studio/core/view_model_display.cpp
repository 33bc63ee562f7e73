// What the binding shows that is the view model's own; the deck's curves are the controls' and the
// player's gain and processing the feed's.

#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"

namespace zantoro {

bool MasteringStudioViewModel::canExportSelectedTrack() const {
    return canExportTrack(selectedTrack(), isExportFlowActive.get());
}

bool MasteringStudioViewModel::isRenderedMasterCurrent(const MasterTrack& track) const {
    return store_.isRenderedMasterCurrent(track);
}

bool MasteringStudioViewModel::isRenderedMasterResident(const MasterTrack& track) const {
    return store_.isRenderedMasterResident(track);
}

Float32AudioClipPtr MasteringStudioViewModel::selectedPreviewClip() const {
    return store_.selectedPreviewClip();
}

std::optional<DynamicsStyle> MasteringStudioViewModel::currentMasterVersion(const Uuid& id) const {
    return store_.currentMasterVersion(id);
}

}  // namespace zantoro
