#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zantoro {

// Progress of one track through import and mastering. The index is the stage number that mastering
// progress reports carry: stage number n means case n.
enum class RenderStage {
    idle = 0,
    uploading = 1,
    analyzing = 2,
    mastering = 3,
    encoding = 4,
    ready = 5,
    failed = 6
};

inline constexpr std::array<RenderStage, 7> allRenderStages{
    RenderStage::idle,     RenderStage::uploading, RenderStage::analyzing, RenderStage::mastering,
    RenderStage::encoding, RenderStage::ready,     RenderStage::failed};

std::string_view rawValue(RenderStage stage);  // equal to the case name
std::optional<RenderStage> renderStageFromRawValue(std::string_view text);
inline int stageNumber(RenderStage stage) {
    return static_cast<int>(stage);
}
// No value outside 0...6.
std::optional<RenderStage> renderStageFromNumber(int64_t number);

}  // namespace zantoro
