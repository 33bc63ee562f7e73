/*
 * Writes the pack's base contour as a single firequalizer filter. The contour points are first
 * limited to the range from 0 Hz to Nyquist, then sorted and merged, because the filter needs
 * strictly rising frequencies; the finished list is then placed beside the delay and the window
 * options.
 */
#include "engine/graph/firequalizer_filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/graph/filter_graph_text.h"
#include "model/premium_finishing_pack.h"
#include "platform/number_format.h"

namespace zantoro {

std::string firequalizerGainEntries(int sampleRate, const PremiumFinishingPack& pack) {
    const auto& points = pack.baseContour.points;
    const double nyquist = sampleRate * 0.5;
    std::vector<std::pair<double, double>> entries;
    // Seeds the curve at 0 Hz, so entries.back() is valid from the first pass of the merge loop.
    entries.emplace_back(0.0, points.empty() ? 0.0 : points.front().gainDb);

    std::vector<std::pair<double, double>> mapped;
    mapped.reserve(points.size());
    for (const auto& point : points) {
        // NaN first: std::min(nyquist, NaN) would give the Nyquist frequency.
        double f = std::isnan(point.frequencyHz) ? 0.0 : std::min(nyquist, point.frequencyHz);
        // Negative frequencies move to 0 Hz, where they replace the seed entry.
        if (!(f >= 0)) f = 0;
        mapped.emplace_back(f, point.gainDb);
    }
    // A stable sort keeps points of equal frequency in pack order, which decides who wins the
    // merge. At 44100 Hz, points at 23000 and 30000 Hz both land on 22050, and the one listed
    // later in the pack sets the gain.
    std::stable_sort(mapped.begin(), mapped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // firequalizer refuses an entry whose frequency is not above the previous one ("unsorted frequency"),
    // and it reads the printed six decimals: frequencies that print alike are one entry too.
    auto sameFrequency = [](double a, double b) {
        return std::abs(a - b) <= 1e-9 || graphNumber(a, 6) == graphNumber(b, 6);
    };
    for (const auto& point : mapped) {
        if (sameFrequency(point.first, entries.back().first)) {
            entries.back() = point;
        } else {
            entries.push_back(point);
        }
    }
    // Holds the last gain up to Nyquist unless a point already sits there.
    if (!sameFrequency(entries.back().first, nyquist)) entries.emplace_back(nyquist, entries.back().second);

    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ";";
        text += "entry(" + graphNumber(entries[i].first, 6) + "," + graphNumber(entries[i].second, 6) + ")";
    }
    return text;
}

std::string firequalizerFilter(int sampleRate, int delaySamples, const PremiumFinishingPack& pack) {
    const auto& contour = pack.baseContour;
    std::string window = contour.windowFunction == "bartlett" ? "hann" : contour.windowFunction;
    int64_t accuracy = std::max<int64_t>(1, contour.accuracy);
    // Samples to seconds: 2048 samples at 48000 Hz print as 0.04266667. A rate of zero or less
    // gives no delay instead of a division by zero.
    double delay = sampleRate > 0 ? static_cast<double>(delaySamples) / sampleRate : 0.0;
    // The quotes around gain_entry are needed: the list contains commas and semicolons, which
    // would otherwise end the filter or the statement.
    return "firequalizer=gain_entry='" + firequalizerGainEntries(sampleRate, pack) + "'" +
           ":delay=" + graphNumber(delay, 8) + ":accuracy=" + formatInteger(accuracy) + ":wfunc=" + window +
           ":fixed=" + (contour.fixed ? "on" : "off") + ":zero_phase=" + (contour.zeroPhase ? "on" : "off") +
           ":scale=" + contour.scale + ":fft2=" + (contour.fft2 ? "on" : "off");
}

}  // namespace zantoro
