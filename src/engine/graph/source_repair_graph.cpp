#include "engine/graph/source_repair_graph.h"

#include <algorithm>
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

// m=s keeps the middle of each window, where the repair has signal on both sides, and leaves every other
// sample as it was. The default overlap-add method weights every sample by the sum of the windows, a ripple
// of about -20 dB at 50 % overlap on clean samples too. The order (a share of the window) also sets how many
// samples at each window edge the declipper leaves alone: edges the middle does not keep cost nothing.
std::string declipFilter(const PremiumFinishingPack& pack, double clippedFraction) {
    const auto& stage = pack.sourceStage;
    return "adeclip=w=" + declipOption(declipWindowMs(pack, clippedFraction), filter_range::declipWindow) +
           ":o=" + declipOption(stage.declipOverlap, filter_range::declipOverlap) +
           ":a=" + declipOption(stage.declipArtifact, filter_range::declipArtifact) +
           ":t=" + declipOption(stage.declipThreshold, filter_range::declipThreshold) + ":m=s";
}

// The declipper solves each window's clipped runs together, so its time grows with the cube of their
// length: from this share of frames on the clip level it dominates a render unless the window shrinks.
constexpr double kHeavilyClippedFraction = 0.05;
constexpr int64_t kHeavilyClippedWindowMs = 20;

// From the staged signal at `current`: the optional low-end narrowing, then the render rate.
void appendRepairTail(std::vector<std::string>& statements, std::string current, bool wideLowEnd,
                      int renderSampleRate, std::string_view outputLabel, const PremiumFinishingPack& pack) {
    const auto& stage = pack.sourceStage;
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
}
}  // namespace

std::string decodedSourceHead() {
    return labelledFilterChain("0:a", "decoded",
                               {aresampleFilter(std::nullopt), std::string(kStereoFloatFormat)});
}

int64_t declipWindowMs(const PremiumFinishingPack& pack, double clippedFraction) {
    const int64_t window = pack.sourceStage.declipWindow;
    return clippedFraction >= kHeavilyClippedFraction ? std::min(window, kHeavilyClippedWindowMs) : window;
}

std::string buildChannelDeclipGraph(int channel, double preTrimDb, double clippedFraction,
                                    const PremiumFinishingPack& pack) {
    std::vector<std::string> filters;
    if (preTrimDb < 0) filters.push_back("volume=" + graphNumber(preTrimDb, 4) + "dB");
    filters.push_back(channel == 0 ? "pan=mono|c0=c0" : "pan=mono|c0=c1");
    filters.push_back(declipFilter(pack, clippedFraction));
    return joinGraphStatements({decodedSourceHead(), labelledFilterChain("decoded", "declipped", filters)});
}

std::string buildJoinedRepairGraph(bool wideLowEnd, int renderSampleRate, std::string_view outputLabel,
                                   const PremiumFinishingPack& pack) {
    std::vector<std::string> statements = {
        "[0:a][1:a]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[staged]"};
    appendRepairTail(statements, "staged", wideLowEnd, renderSampleRate, outputLabel, pack);
    return joinGraphStatements(statements);
}

std::string buildSourceStageRepairGraph(bool declip, bool wideLowEnd, int renderSampleRate,
                                        std::string_view outputLabel, double preTrimDb,
                                        const PremiumFinishingPack& pack, double clippedFraction) {
    std::vector<std::string> statements;
    statements.push_back(decodedSourceHead());
    std::string current = "decoded";

    std::vector<std::string> staging;
    if (preTrimDb < 0) staging.push_back("volume=" + graphNumber(preTrimDb, 4) + "dB");
    if (declip) staging.push_back(declipFilter(pack, clippedFraction));
    if (!staging.empty()) {
        statements.push_back(labelledFilterChain(current, "staged", staging));
        current = "staged";
    }
    appendRepairTail(statements, current, wideLowEnd, renderSampleRate, outputLabel, pack);
    return joinGraphStatements(statements);
}

}  // namespace zantoro
