/*
 * Wraps the progress callback of each render so that known stage numbers arrive with interface
 * text, then hands the render to the engine unchanged. Both render methods go through localized(),
 * which asks renderStageNoteKey for a key at every report. The stage number and the fraction pass
 * through untouched.
 */
#include "studio/mastering/localized_stage_notes.h"

#include <string>

namespace zantoro {

// The views point at string literals, so they stay valid after the call.
std::optional<std::string_view> renderStageNoteKey(int stage) {
    switch (stage) {
        case 1:
            return "renderNote.stage.preparing";
        case 2:
            return "renderNote.stage.analyzing";
        case 3:
            return "renderNote.stage.mastering";
        case 4:
            return "renderNote.stage.finishing";
        default:
            return std::nullopt;
    }
}

MasteringProgressCallback StageNoteLocalizingService::localized(MasteringProgressCallback progress) const {
    // An empty callback stays empty; once wrapped it would look set to the engine with nothing
    // behind it to call.
    if (!progress) return progress;
    // Reports come from the engine's threads; the text lookup may be used from any thread.
    return [progress = std::move(progress), localization = &localization_](int stage, const std::string& message,
                                                                           double fraction) {
        // The callback holds a pointer to the localization and not to this service, so the
        // localization must outlive every render that still reports.
        const std::optional<std::string_view> key = renderStageNoteKey(stage);
        progress(stage, key ? localization->text(*key) : message, fraction);
    };
}

std::future<MasterRenderResult> StageNoteLocalizingService::master(Float32AudioClipPtr source,
                                                                   MasteringOptions options,
                                                                   PremiumFinishingPack pack,
                                                                   MasteringProgressCallback progress) {
    return engine_.master(std::move(source), std::move(options), std::move(pack), localized(std::move(progress)));
}

std::future<MasterRenderResult> StageNoteLocalizingService::masterInBackground(
    Float32AudioClipPtr source, MasteringOptions options, PremiumFinishingPack pack,
    MasteringProgressCallback progress) {
    return engine_.masterInBackground(std::move(source), std::move(options), std::move(pack),
                                      localized(std::move(progress)));
}

}  // namespace zantoro
