#pragma once

#include <optional>
#include <vector>

#include "model/mastering_options.h"

namespace zantoro {

struct MasteredWaveformApproximation {
    std::vector<double> values;     // peak curve, same length as the input peak curve
    std::vector<double> rmsValues;  // RMS curve, same length as the RMS source
    double loudness = 0;            // LUFS
};

// The instant estimate of a master's waveform while a control moves: the peak and RMS curves of audio
// already at hand, bent by the difference between `options` and the options they were made with
// (`reference`; none for the unmastered source). An empty RMS curve takes the peak curve's place. No result
// for an empty peak curve. Negative and NaN curve values count as 0; options holding NaN bend nothing.
std::optional<MasteredWaveformApproximation> approximateMasteredWaveform(
    const std::vector<double>& values, const std::vector<double>& rmsValues, const MasteringOptions& options,
    const std::optional<MasteringOptions>& reference, std::optional<double> reportedLoudness,
    double curvesIntegratedLoudness);

}  // namespace zantoro
