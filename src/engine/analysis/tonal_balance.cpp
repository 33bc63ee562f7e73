/*
 * Reads a source's spectrum in nine octave bands against the 1 kHz band and names those far below
 * a full-range mix. Bin powers are summed per band and turned into relative dB, the levels are
 * held against the contour, and a deficient band can be worded as a line of text. An empty list of
 * levels passes through as no deficient bands.
 */
#include "engine/analysis/tonal_balance.h"

#include <algorithm>
#include <cmath>

#include "platform/number_format.h"

namespace zantoro {

std::vector<double> octaveBandLevelsDb(const SourceAnalysis& analysis) {
    const auto& spectrum = analysis.midMeanSquareSpectrum;
    if (spectrum.empty()) return {};
    std::vector<double> power;
    for (double centre : kOctaveBandCentresHz) {
        double sum = 0;
        for (size_t k = 0; k < spectrum.size(); ++k) {
            const double hz = static_cast<double>(k) * kAnalysisBinWidthHz;
            // The range is half open, so no bin lands in two bands. The 1 kHz band runs from 707.1
            // to 1414.2 Hz, bins 121 to 241.
            if (hz >= centre / std::sqrt(2.0) && hz < centre * std::sqrt(2.0)) sum += spectrum[k];
        }
        power.push_back(sum);
    }
    const double reference = power[kReferenceOctaveBand];
    // Written as a negation so that a NaN reference also returns empty.
    if (!(reference > 1e-20)) return {};
    std::vector<double> levels;
    for (double p : power) levels.push_back(10 * std::log10(std::max(p, 1e-20) / reference));
    return levels;
}

std::vector<DeficientBand> deficientOctaveBands(const SourceAnalysis& analysis) {
    const std::vector<double> levels = octaveBandLevelsDb(analysis);
    if (levels.empty()) return {};
    std::vector<double> overContour;
    for (size_t b = 0; b < levels.size(); ++b)
        if (b != kReferenceOctaveBand) overContour.push_back(levels[b] - kFullRangeContourDb[b]);
    std::sort(overContour.begin(), overContour.end());
    const size_t n = overContour.size();
    // Eight bands remain without the reference, so the median is the mean of the fourth and fifth.
    const double median = n % 2 ? overContour[n / 2] : 0.5 * (overContour[n / 2 - 1] + overContour[n / 2]);
    // If the others sit 20 dB over the contour, 1 kHz is reported at -20 dB with a floor of -15
    // dB.
    if (median > kDeficientMarginDb)
        return {{kOctaveBandCentresHz[kReferenceOctaveBand], -median, -kDeficientMarginDb}};
    std::vector<DeficientBand> bands;
    for (size_t b = 0; b < levels.size(); ++b) {
        // The floor follows the contour: -15 dB at 31.25 Hz, -24 dB at 8 kHz.
        const double floor = kFullRangeContourDb[b] - kDeficientMarginDb;
        if (b != kReferenceOctaveBand && levels[b] < floor)
            bands.push_back({kOctaveBandCentresHz[b], levels[b], floor});
    }
    return bands;
}

std::string deficientBandNote(const DeficientBand& band) {
    const double centre = band.centreHz;
    const std::string name =
        centre >= 1000 ? formatFixed(centre / 1000, 0) + " kHz" : formatFixed(std::floor(centre), 0) + " Hz";
    if (centre == kOctaveBandCentresHz[kReferenceOctaveBand])
        return "The source carries little energy in the 1 kHz octave (" + formatFixed(band.levelDb, 1) +
               " dB against the rest of its spectrum; a full-range mix has at least " +
               formatFixed(band.floorDb, 1) +
               " dB): the master's balance, read against that octave, is not held to the versions' +-3 dB.";
    return "The source carries little energy in the " + name + " octave (" + formatFixed(band.levelDb, 1) +
           " dB against 1 kHz; a full-range mix has at least " + formatFixed(band.floorDb, 1) +
           " dB): the master's balance there is not held to the versions' +-3 dB.";
}

}  // namespace zantoro
