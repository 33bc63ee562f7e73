// What the binding shows that is the view model's own; the deck's curves are the controls' and the
// player's gain and processing the feed's.

#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"

namespace zantoro {

bool MasteringStudioViewModel::canExportSelectedTrack() const {
    return canExportTrack(store_.selectedTrack(), exportFlow_->isExportFlowActive().get());
}

}  // namespace zantoro
