/*
 * Converts render stages to and from text and number, relying on the enum values, the text table
 * and allRenderStages sharing one order.
 */
#include "model/render_stage.h"

namespace zantoro {

namespace {
constexpr std::array<std::string_view, 7> kRawValues{"idle",     "uploading", "analyzing", "mastering",
                                                     "encoding", "ready",     "failed"};
}

std::string_view rawValue(RenderStage stage) {
    return kRawValues[static_cast<size_t>(stage)];
}

std::optional<RenderStage> renderStageFromRawValue(std::string_view text) {
    for (auto stage : allRenderStages)
        if (rawValue(stage) == text) return stage;
    return std::nullopt;
}

std::optional<RenderStage> renderStageFromNumber(int64_t number) {
    // Checked before the cast, because -1 would turn into a huge index; 7 is the first number past
    // the end.
    if (number < 0 || number >= static_cast<int64_t>(allRenderStages.size())) return std::nullopt;
    return allRenderStages[static_cast<size_t>(number)];
}

}  // namespace zantoro
