#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_run.h"

namespace zantoro {

// The filters of the base chain from "work" to "base": input gain, the source stage's high-pass passes,
// the FIR contour (empty text: none) and, for a headroom above 0, the extra attenuation.
std::vector<std::string> baseChainFilters(double inputGainDb, double highpassHz, int highpassPasses,
                                          const std::string& firFilter, double headroomDb);

// The whole-dB bisection over candidate headrooms, from `startDb` up to `maxAutoHeadroomDb`. `peakAt`
// measures the base chain's sample peak (dBFS) for a headroom; a peak that is not a number counts as
// clipping. Ends also when the midpoint stops moving (a fractional maximum would otherwise measure the same
// candidate forever) and returns the upper bound.
double searchHeadroom(double startDb, double maxAutoHeadroomDb, const std::function<double(double)>& peakAt);

// Reads astats' overall peak: the first "Peak level dB:" after an "Overall" line, else the last one seen.
// Throws engine error 206.
double parsePeakLevel(std::string_view text);

// One astats run over the graph, measured at `label`.
double runPeakMeasurement(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                          const std::string& graph, std::string_view label,
                          const ToolRunner& runner = defaultToolRunner());

struct HeadroomInputs {
    std::filesystem::path ffmpeg;
    std::filesystem::path source;
    std::string repairGraph;  // ends in [work]
    std::string firFilter;    // empty: no FIR stage
    double inputGainDb = 0;
    double highpassHz = 0;
    int highpassPasses = 0;
    double startingHeadroomDb = 0;
    double maxAutoHeadroomDb = 0;
};

// The smallest extra attenuation that keeps the base chain at or below 0 dBFS: the whole-dB search over the
// peak measured once (the chain is linear, so a candidate's peak is the measured one minus its attenuation).
double measureMasteringHeadroom(const HeadroomInputs& inputs, const ToolRunner& runner = defaultToolRunner());

// The astats measurement graph for a headroom candidate (repair graph, base chain).
std::string headroomCandidateGraph(const HeadroomInputs& inputs, double headroomDb);

}  // namespace zantoro
