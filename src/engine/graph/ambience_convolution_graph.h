#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/mastering_ambience_style.h"

namespace zantoro {

// An extra ffmpeg input placed after the source input (the first one is input 1).
struct FFmpegAdditionalInput {
    std::filesystem::path url;
    std::vector<std::string> inputOptions;  // before its "-i"; empty for impulse responses

    bool operator==(const FFmpegAdditionalInput&) const = default;
};

// Stream specifiers of the four impulse-response inputs.
struct AmbienceIRInputLabels {
    std::string leftToLeft = "1:a";
    std::string leftToRight = "2:a";
    std::string rightToLeft = "3:a";
    std::string rightToRight = "4:a";

    bool operator==(const AmbienceIRInputLabels&) const = default;
};

struct AmbienceIRRenderInputs {
    std::vector<FFmpegAdditionalInput> inputs;  // left-to-left, left-to-right, right-to-left, right-to-right
    AmbienceIRInputLabels labels;

    bool operator==(const AmbienceIRRenderInputs&) const = default;
};

// The ambience's wet level for a style and depth (0...100): (depth/100)^1.45 x the style's wet-gain
// scale (0.14 natural room, wide hall included; 0.11 soft plate); 0 when depth / 100 is not above 0.0001 or
// the depth is not a finite number. Ambience is used when the level is above 1e-5.
double ambienceSendLevel(MasteringAmbienceStyle style, double ambienceDepth);
inline constexpr double kAmbienceUsedAbove = 1e-5;

// FFmpeg 5.1's afir with gtype=none doubles the wet signal; this IR gain brings it to unity.
inline constexpr double kFFmpeg51AfirUnityIrGain = 0.5;

// The true-stereo 2x2 convolution mixed with the dry signal, from the input label to the output label,
// label names derived from the prefix. Nothing when ambience is not used or the labels are absent.
// Each mix keeps the longest input (5.1's amix drops the tail of a first input that ends early), and
// the two mono wet sums say "mono" before amerge, which cannot negotiate unlabelled layouts in 5.1.
std::optional<std::string> buildAmbienceConvolutionGraph(MasteringAmbienceStyle style,
                                                         const std::optional<AmbienceIRInputLabels>& labels,
                                                         std::string_view input, std::string_view output,
                                                         double ambienceDepth, std::string_view prefix,
                                                         double afirIrGain = kFFmpeg51AfirUnityIrGain);

}  // namespace zantoro
