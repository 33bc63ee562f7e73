#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/analysis/source_analysis.h"

namespace zantoro {

// Octave bands of the tonal balance, centre frequencies in Hz; a band spans centre / sqrt 2 ... centre x
// sqrt 2. The 1 kHz band is the reference every other band is read against.
inline constexpr std::array<double, 9> kOctaveBandCentresHz = {31.25, 62.5, 125,  250, 500,
                                                               1000,  2000, 4000, 8000};
inline constexpr size_t kReferenceOctaveBand = 5;

// Mean-square mid level of each octave band in dB relative to the 1 kHz band (so two signals compare
// without matching their loudness first). Empty when the analysis holds no spectrum or the 1 kHz band
// is silent.
std::vector<double> octaveBandLevelsDb(const SourceAnalysis& analysis);

// A full-range mix's broad octave-band contour against its 1 kHz band (flat to slightly raised lows, highs
// falling off), and how far under it a band must fall to count as deficient. The margin is wide, so that
// only a source that plainly lacks a band is called deficient: thin, band-limited or lo-fi sources, not
// dark or bright mixes.
inline constexpr std::array<double, 9> kFullRangeContourDb = {0, 3, 4, 3, 2, 0, -2, -5, -9};
inline constexpr double kDeficientMarginDb = 15;

struct DeficientBand {
    double centreHz = 0;
    double levelDb = 0;  // against the 1 kHz band
    double floorDb = 0;  // the full-range floor it falls under
    bool operator==(const DeficientBand&) const = default;
};

// The octave bands in which the source carries less than a full-range mix does: a band more than the
// margin under the contour, read against the 1 kHz band. The 1 kHz band itself is deficient when the
// other bands sit (by their median) more than the margin over the contour: then every band is read
// against a band the source barely fills, and only that band is named. In a deficient band the master's
// balance is set by what the chain adds (saturation harmonics, the limiter's gain movement) more than by
// the source, so its change there can exceed the range the versions keep elsewhere.
std::vector<DeficientBand> deficientOctaveBands(const SourceAnalysis& analysis);

// One line for the render's diagnostics, e.g. "The source carries little energy in the 31 Hz octave
// (-27.4 dB against 1 kHz; a full-range mix has at least -15.0 dB): the master's balance there is not held
// to the versions' +-3 dB."
std::string deficientBandNote(const DeficientBand& band);

}  // namespace zantoro
