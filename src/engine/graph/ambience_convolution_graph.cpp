/*
 * Decides whether ambience is loud enough to use and writes the FFmpeg filter text that adds it.
 * The graph builder takes the send level only as a switch: no gain from it enters the text, so the
 * wet loudness rests on the impulse responses. The graph keeps a dry copy of the stereo input,
 * runs four mono convolutions, sums them by output side and adds the dry copy back.
 */
#include "engine/graph/ambience_convolution_graph.h"

#include <cmath>

#include "engine/graph/filter_graph_text.h"
#include "preview/natural_ambience_profile.h"

namespace zantoro {

double ambienceSendLevel(MasteringAmbienceStyle style, double ambienceDepth) {
    float g = 0.0f;
    // An infinite depth fails this test and gives 0, while a finite one above 100 counts as 100.
    if (std::isfinite(ambienceDepth) && ambienceDepth > 0)
        g = static_cast<float>(std::min(ambienceDepth, 100.0) / 100.0);
    if (!(g > 1e-4f)) return 0.0;
    return static_cast<double>(std::pow(g, 1.45f)) * naturalAmbienceProfile(style).wetGainScale;
}

std::optional<std::string> buildAmbienceConvolutionGraph(MasteringAmbienceStyle style,
                                                         const std::optional<AmbienceIRInputLabels>& labels,
                                                         std::string_view input, std::string_view output,
                                                         double ambienceDepth, std::string_view prefix,
                                                         double afirIrGain) {
    // A level above 0 can still be too low: depth 0.1 with a scale of 0.14 gives about 0.0000063,
    // so no graph is built.
    if (!(ambienceSendLevel(style, ambienceDepth) > kAmbienceUsedAbove) || !labels) return std::nullopt;
    const std::string p(prefix);
    const std::string afir =
        "afir=dry=1:wet=1:length=1:gtype=none:irfmt=mono:irgain=" + graphNumber(afirIrGain, 4);
    const std::string mono = std::string(kMonoFloatFormat);
    const std::string stereo = std::string(kStereoFloatFormat);
    const auto& l = *labels;
    // A link label can be read only once, so a signal needed twice goes through asplit.
    // normalize=0 makes amix add its inputs at full level instead of scaling them down.
    return joinGraphStatements({
        "[" + std::string(input) + "]" + stereo + ",asplit=2[" + p + "_dry][" + p + "_wet_input]",
        "[" + p + "_wet_input]asplit=2[" + p + "_left_split][" + p + "_right_split]",
        "[" + p + "_left_split]pan=mono|c0=c0[" + p + "_left_source]",
        "[" + p + "_right_split]pan=mono|c0=c1[" + p + "_right_source]",
        "[" + p + "_left_source]asplit=2[" + p + "_left_to_left_source][" + p + "_left_to_right_source]",
        "[" + p + "_right_source]asplit=2[" + p + "_right_to_left_source][" + p + "_right_to_right_source]",
        "[" + p + "_left_to_left_source][" + l.leftToLeft + "]" + afir + "[" + p + "_left_to_left]",
        "[" + p + "_left_to_right_source][" + l.leftToRight + "]" + afir + "[" + p + "_left_to_right]",
        "[" + p + "_right_to_left_source][" + l.rightToLeft + "]" + afir + "[" + p + "_right_to_left]",
        "[" + p + "_right_to_right_source][" + l.rightToRight + "]" + afir + "[" + p + "_right_to_right]",
        "[" + p + "_left_to_left][" + p + "_right_to_left]amix=inputs=2:duration=longest:normalize=0," +
            mono + "[" + p + "_wet_left]",
        "[" + p + "_left_to_right][" + p + "_right_to_right]amix=inputs=2:duration=longest:normalize=0," +
            mono + "[" + p + "_wet_right]",
        "[" + p + "_wet_left][" + p + "_wet_right]amerge=inputs=2," + stereo + "[" + p + "_wet]",
        "[" + p + "_dry][" + p + "_wet]amix=inputs=2:duration=longest:normalize=0," + stereo + "[" +
            std::string(output) + "]",
    });
}

}  // namespace zantoro
