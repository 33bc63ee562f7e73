#include "engine/headroom_check.h"

#include <cmath>

#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/strict_number.h"
#include "engine/tool_run.h"

namespace zantoro {

std::vector<std::string> baseChainFilters(double inputGainDb, double highpassHz, int highpassPasses,
                                          const std::string& firFilter, double headroomDb) {
    std::vector<std::string> filters;
    filters.push_back("volume=" + graphNumber(inputGainDb, 6) + "dB");
    for (int i = 0; i < highpassPasses; ++i) filters.push_back("highpass=f=" + graphNumber(highpassHz, 1));
    if (!firFilter.empty()) {
        filters.push_back(firFilter);
        // The FIR hands on the reader's short frames; what follows it works sample by sample.
        filters.emplace_back(kLongFrames);
    }
    if (headroomDb > 0) filters.push_back("volume=" + graphNumber(-headroomDb, 6) + "dB");
    return filters;
}

double searchHeadroom(double startDb, double maxAutoHeadroomDb, const std::function<double(double)>& peakAt) {
    const auto clips = [&](double h) {
        const double peak = peakAt(h);
        return !(peak <= 0);  // NaN counts as clipping
    };
    double lo = startDb;
    double hi = maxAutoHeadroomDb > lo ? maxAutoHeadroomDb : lo;
    if (!clips(lo)) return lo;
    if (!(lo < hi)) return lo;
    if (clips(hi)) return hi;
    if (hi - lo <= 1) return hi;
    while (hi - lo > 1) {
        const double mid = std::floor((lo + hi) / 2);
        if (mid <= lo || mid >= hi) break;  // the midpoint no longer moves
        if (clips(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

double parsePeakLevel(std::string_view text) {
    constexpr std::string_view marker = "Peak level dB:";
    bool overall = false;
    std::optional<double> latest;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.empty()) continue;
        if (line.find("Overall") != std::string_view::npos) {
            overall = true;
            continue;
        }
        const size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + marker.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
            rest.remove_suffix(1);
        }
        if (const auto value = strictDouble(rest)) {
            if (overall) return *value;
            latest = *value;
        }
    }
    if (latest) return *latest;
    throw masteringEngineError(std::string(engine_error_message::peakLevel), 206);
}

double runPeakMeasurement(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                          const std::string& graph, std::string_view label, const ToolRunner& runner) {
    // Only the overall peak is read: the per-channel statistics astats would also keep cost a third of the
    // run.
    const std::string measuredGraph =
        graph + ";[" + std::string(label) + "]" +
        "astats=metadata=0:reset=0:measure_overall=Peak_level:measure_perchannel=none[measure]";
    // The peak is a measurement: read in long packets, the FIR's rounding moves it by far less than the
    // headroom's whole-decibel steps.
    const ToolOutput output =
        runner(ffmpeg, {"-hide_banner", kFilterThreads[0], kFilterThreads[1], "-nostats", "-nostdin",
                        kWavInputPacket[0], kWavInputPacket[1], "-i", source.string(), "-filter_complex",
                        measuredGraph, "-map", "[measure]", "-c:a", "pcm_f64le", "-f", "null", "-"});
    return parsePeakLevel(output.standardError + "\n" + output.standardOutput);
}

std::string headroomCandidateGraph(const HeadroomInputs& inputs, double headroomDb) {
    return inputs.repairGraph + ";" +
           labelledFilterChain("work", "base",
                               baseChainFilters(inputs.inputGainDb, inputs.highpassHz, inputs.highpassPasses,
                                                inputs.firFilter, headroomDb));
}

double measureMasteringHeadroom(const HeadroomInputs& inputs, const ToolRunner& runner) {
    // Gain, high-pass and FIR are all linear: each dB of extra attenuation lowers the peak by exactly one dB.
    // One run over the file at the starting headroom answers for every candidate of the search.
    const double start = inputs.startingHeadroomDb;
    const double peakAtStart = runPeakMeasurement(inputs.ffmpeg, inputs.source,
                                                  headroomCandidateGraph(inputs, start), "base", runner);
    return searchHeadroom(start, inputs.maxAutoHeadroomDb,
                          [&](double h) { return peakAtStart - (h - start); });
}

}  // namespace zantoro
