#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "engine/graph/ambience_convolution_graph.h"
#include "model/mastering_ambience_style.h"

namespace zantoro {

// A mono IEEE-float WAV (44-byte canonical header, rate below 1 written as 1), written atomically.
// An empty response gives a 44-byte file. Throws the file system's error.
void writeFloat32ImpulseResponse(std::span<const float> samples, int sampleRate,
                                 const std::filesystem::path& url);

// When the style and depth give ambience: the four responses of the ambience model at the render rate,
// written to
// <workDirectory>/natural-ambience-ir/{left-to-left,left-to-right,right-to-left,right-to-right}.wav, returned
// as ffmpeg inputs 1...4. Nothing (and no folder) otherwise. Throws the file system's errors.
std::optional<AmbienceIRRenderInputs> writeAmbienceImpulseResponses(
    const std::filesystem::path& workDirectory, int renderSampleRate, MasteringAmbienceStyle style,
    double ambienceDepth);

}  // namespace zantoro
