// Export of the selected track: the flow's rules live in ExportFlow; here it meets the view model.

#include "studio/core/view_model_live_controls.h"

namespace zantoro {

void MasteringStudioViewModel::setExportServices(FileDialogs& dialogs, ExportWrite write) {
    LiveControls& controls = liveControls();
    // A flow already under way keeps its dialogs until it ends: the shell sets them once, at start-up.
    controls.exportFlow = std::make_unique<ExportFlow>(
        runtime_, controls, service_, dialogs, controls.localization(), exportPresentation,
        isExportFlowActive, write ? ExportFlow::WriteExport(std::move(write)) : ExportFlow::defaultWrite());
}

ExportFlow* MasteringStudioViewModel::exportFlow() {
    return liveControls().exportFlow.get();
}

void MasteringStudioViewModel::exportSelectedTrack() {
    if (ExportFlow* flow = exportFlow()) flow->exportSelectedTrack();
}

void MasteringStudioViewModel::cancelExport() {
    if (ExportFlow* flow = exportFlow()) flow->cancelExport();
}

void MasteringStudioViewModel::resolveExportFormatSelection(std::optional<ExportFormat> format) {
    if (ExportFlow* flow = exportFlow()) flow->resolveExportFormatSelection(format);
}

void MasteringStudioViewModel::dismissCompletedExport() {
    if (ExportFlow* flow = exportFlow()) flow->dismissCompletedExport();
}

}  // namespace zantoro
