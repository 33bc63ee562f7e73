#include "engine/graph/source_repair_graph.h"

#include <cmath>
#include <vector>

#include "engine/graph/filter_graph_text.h"
#include "engine/graph/filter_option_ranges.h"
#include "model/premium_finishing_pack.h"
#include "platform/number_format.h"

namespace zantoro {

namespace {
// adeclip takes whole numbers here; FFmpeg 5.1 refuses values outside its ranges.
std::string declipOption(int64_t value, OptionRange range) {
    return formatInteger(static_cast<int64_t>(range(static_cast<double>(value))));
}
}  // namespace

std::string buildSourceStageRepairGraph(bool declip, bool wideLowEnd, int renderSampleRate,
                                        std::string_view outputLabel, double preTrimDb,
                                        const PremiumFinishingPack& pack) {
    const auto& stage = pack.sourceStage;
    std::vector<std::string> statements;
    statements.push_back(labelledFilterChain(
        "0:a", "decoded", {aresampleFilter(std::nullopt), std::string(kStereoFloatFormat)}));
    std::string current = "decoded";

    std::vector<std::string> staging;
    if (preTrimDb < 0) staging.push_back("volume=" + graphNumber(preTrimDb, 4) + "dB");
    if (declip)
        staging.push_back("adeclip=w=" + declipOption(stage.declipWindow, filter_range::declipWindow) +
                          ":o=" + declipOption(stage.declipOverlap, filter_range::declipOverlap) +
                          ":a=" + declipOption(stage.declipArtifact, filter_range::declipArtifact) +
                          ":t=" + declipOption(stage.declipThreshold, filter_range::declipThreshold));
    if (!staging.empty()) {
        statements.push_back(labelledFilterChain(current, "staged", staging));
        current = "staged";
    }

    if (wideLowEnd) {
        statements.push_back("[" + current + "]asplit=2[repair_mid_src][repair_side_src]");
        statements.push_back("[repair_mid_src]pan=mono|c0=.5*FL+.5*FR[repair_mid]");
        statements.push_back("[repair_side_src]pan=mono|c0=.5*FL-.5*FR[repair_side]");
        statements.push_back(
            "[repair_side]highpass=f=" + graphNumber(filter_range::frequency(stage.lowEndSideHighpassHz), 1) +
            "[repair_side_hp]");
        statements.push_back(
            "[repair_mid][repair_side_hp]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[repair_ms]");
        statements.push_back("[repair_ms]stereotools=mode=ms>lr[repaired]");
        current = "repaired";
    }

    statements.push_back(labelledFilterChain(
        current, outputLabel, {aresampleFilter(renderSampleRate), std::string(kStereoFloatFormat)}));
    return joinGraphStatements(statements);
}

}  // namespace zantoro
