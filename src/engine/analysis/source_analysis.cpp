/*
 * Measures a source for the mastering decisions: builds the arguments and filter graph of an
 * ffmpeg run, then reads its two outputs. The graph sends one branch to standard output as stereo
 * float samples and the other through a loudness meter that reports on standard error. The samples
 * are folded to mid and side, summed into one power spectrum and reduced to ratios, centroids, a
 * resonance peak and levels, while the loudness is parsed from the log. The normalised mid
 * spectrum is kept so that band levels can be worked out later without the samples.
 */
#include "engine/analysis/source_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "engine/analysis/analysis_fft_workspace.h"
#include "engine/analysis/stereo_float_frames.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/tool_run.h"
#include "platform/number_format.h"

namespace zantoro {

namespace {

constexpr int kBins = AnalysisFftWorkspace::binCount;

struct Band {
    double low;
    double high;
};

// The bands overlap (mud lies inside low mid, brightness crosses presence and sibilance), so their
// ratios need not add up to 1. Each lies within kTotal, which keeps every ratio at or below 1.
constexpr Band kTotal{20, 12000};
constexpr Band kBass{20, 140};
constexpr Band kLowMid{140, 450};
constexpr Band kMud{180, 380};
constexpr Band kPresence{2200, 4800};
constexpr Band kSibilance{5200, 9800};
constexpr Band kBrightness{4500, 10000};

bool inBand(int k, Band band) {
    double f = k * kAnalysisBinWidthHz;
    // Half-open, so a bin at exactly 140 Hz counts as low mid and not as bass too.
    return f >= band.low && f < band.high;
}

double bandPower(const std::vector<double>& s, Band band) {
    double sum = 0;
    for (int k = 0; k < kBins; ++k)
        if (inBand(k, band)) sum += s[k];
    return sum;
}

// Power-weighted mean frequency: equal power at 200 and 300 Hz gives 250. A band without power has
// no centre and takes the fallback.
double bandCentroid(const std::vector<double>& s, Band band, double fallback) {
    double weighted = 0, sum = 0;
    for (int k = 0; k < kBins; ++k) {
        if (!inBand(k, band)) continue;
        weighted += k * kAnalysisBinWidthHz * s[k];
        sum += s[k];
    }
    return sum > 0 ? weighted / sum : fallback;
}

}  // namespace

SourceAnalysis analyzeSpectrum(std::span<const uint8_t> pcm, std::string_view sourcePath) {
    // A frame is two 4-byte floats. Requiring one whole frame keeps the division by frames below
    // away from zero; the bytes of an incomplete last frame are ignored.
    if (pcm.size() < 8) throw analysisDataError(sourcePath);
    const size_t frames = pcm.size() / 8;
    auto workspace = AnalysisFftWorkspace::create();
    if (!workspace)
        throw masteringEngineError(std::string(engine_error_message::analysisPreparation),
                                   engine_error_code::analysisPreparationOrLufs);

    double sideSquares = 0, midSquares = 0, midPeak = 0;
    for (size_t i = 0; i < frames; ++i) {
        double l, r;
        readStereoFloatFrame(pcm.data(), i, l, r);
        double mid = (l + r) * 0.5, side = (l - r) * 0.5;
        sideSquares += side * side;
        midSquares += mid * mid;
        midPeak = std::max(midPeak, std::abs(mid));
    }

    const auto& window = analysisHannWindow();
    const size_t n = AnalysisFftWorkspace::fftSize;
    std::vector<double> spectrum(kBins, 0.0);
    // Grows along with the spectrum, so the normalisation at the end also holds for a short last
    // block, which covers just part of the window.
    double windowEnergy = 0;  // sum of w^2 over every analysed position
    auto fillBlock = [&](size_t start, size_t count) {
        auto real = workspace->real();
        // Clears what the previous block left, so a short last block is padded with zeros and not
        // with old samples.
        std::fill(real.begin(), real.end(), 0.0f);
        for (size_t j = 0; j < count; ++j) {
            double l, r;
            readStereoFloatFrame(pcm.data(), start + j, l, r);
            real[j] = static_cast<float>((l + r) * 0.5) * window[j];
            windowEnergy += static_cast<double>(window[j]) * window[j];
        }
        workspace->accumulatePowerSpectrum(spectrum);
    };
    size_t used = 0;
    for (size_t b = 0; b + n <= frames; b += n) {
        fillBlock(b, n);
        used = b + n;
    }
    // A remainder of at least half a block is analysed, a shorter one dropped. With n = 4096,
    // 10000 frames give two blocks and lose the last 1808. A source under half a block gets no
    // block at all: its ratios are 0, its centroids the fallbacks, and its stored spectrum stays
    // empty.
    if (frames - used >= n / 2) fillBlock(used, frames - used);

    SourceAnalysis a;
    double total = bandPower(spectrum, kTotal);
    // The floor makes the ratios of a silent source 0 instead of NaN.
    double divisor = std::max(total, 1e-12);
    a.bassRatio = bandPower(spectrum, kBass) / divisor;
    a.lowMidRatio = bandPower(spectrum, kLowMid) / divisor;
    a.mudRatio = bandPower(spectrum, kMud) / divisor;
    a.presenceRatio = bandPower(spectrum, kPresence) / divisor;
    a.sibilanceRatio = bandPower(spectrum, kSibilance) / divisor;
    a.brightnessRatio = bandPower(spectrum, kBrightness) / divisor;
    a.mudCentroidHz = bandCentroid(spectrum, kMud, 280);
    a.presenceCentroidHz = bandCentroid(spectrum, kPresence, 3400);
    a.sibilanceCentroidHz = bandCentroid(spectrum, kSibilance, 7200);
    auto [frequency, peakiness] = spectralStatistics(spectrum, kAnalysisBinWidthHz, kAnalysisSampleRate);
    a.resonanceFrequencyHz = frequency;
    a.resonancePeakiness = peakiness;

    double midRms = std::sqrt(midSquares / static_cast<double>(frames));
    // Peak and RMS share the same floor, so silence gives a crest factor of 0 dB and a peak of
    // -180 dB.
    a.crestFactorDb = 20.0 * std::log10(std::max(midPeak, 1e-9) / std::max(midRms, 1e-9));
    a.peakDb = 20.0 * std::log10(std::max(midPeak, 1e-9));
    double energy = sideSquares + midSquares;
    // Side energy as a share of the whole: 0 for mono, 0.5 for sound in one channel only, 1 when
    // the channels are exact opposites.
    a.widthRatio = sideSquares / (energy <= 1e-12 ? 1e-12 : energy);

    if (windowEnergy > 0) {
        // Parseval: the sum of |X_k|^2 over all n bins is n times the windowed energy; dividing by the
        // window's own energy gives the signal's mean square. Bins 1...2047 stand for two bins each.
        a.midMeanSquareSpectrum.resize(kBins);
        for (int k = 0; k < kBins; ++k) {
            // The first and last bins have no mirror image in the full transform, so they count
            // once. The finished entries add up to the mean square of the mid signal.
            double twoSided = (k == 0 || k == kBins - 1) ? 1.0 : 2.0;
            a.midMeanSquareSpectrum[k] = twoSided * spectrum[k] / (static_cast<double>(n) * windowEnergy);
        }
    }
    return a;
}

// Finds the bin that stands out most from the moving average around it, between 2200 Hz and the
// lower of 9000 Hz and half the sample rate. Returns its frequency and its ratio to that average,
// or 4200 Hz and 1 when nothing stands out.
std::pair<double, double> spectralStatistics(std::span<const double> spectrum, double binWidthHz,
                                             double sampleRate) {
    double upper = std::min(sampleRate * 0.5, 9000.0);
    std::vector<double> values;
    size_t firstBin = 0;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        double f = static_cast<double>(k) * binWidthHz;
        if (f >= 2200 && f < upper) {
            // The chosen bins are contiguous, so this first index is enough to turn a position in
            // values back into a frequency.
            if (values.empty()) firstBin = k;
            values.push_back(spectrum[k]);
        }
    }
    double sum = 0;
    for (double v : values) sum += v;
    if (values.empty() || !(sum > 0)) return {4200, 1};

    const long count = static_cast<long>(values.size());
    const long h = count - 1;
    // The averaging width grows with the bin count: 9 below 60 bins, a sixth of the count up to
    // 395, then 65. Setting the lowest bit keeps it odd, and so centred on its bin: 120 bins give
    // 20 | 1 = 21.
    long m;
    if (h < 59) {
        m = 9;
    } else if (h < 395) {
        m = (count / 6) | 1;
    } else {
        m = 65;
    }
    const long half = m / 2;

    double best = 1.0;
    long bestIndex = -1;
    for (long i = 0; i <= h; ++i) {
        double local = 0;
        // Positions past either end add nothing, while the divisor stays m.
        for (long t = 0; t < m; ++t) {
            long index = i - half + t;
            if (index >= 0 && index <= h) local += values[static_cast<size_t>(index)];
        }
        local /= static_cast<double>(m);
        double ratio = values[static_cast<size_t>(i)] / (local <= 1e-12 ? 1e-12 : local);
        // A bin of 10 among ones, with m = 9, has an average of 18 / 9 = 2 and scores 5. The
        // strict comparison lets the lowest frequency win a tie.
        if (ratio > best) {
            best = ratio;
            bestIndex = i;
        }
    }
    // Reached when no ratio exceeds 1, for example when all values are far below the 1e-12 floor
    // of the average.
    if (bestIndex < 0) return {4200, 1};
    return {static_cast<double>(firstBin + static_cast<size_t>(bestIndex)) * binWidthHz, best};
}

// Takes the word after "I:" on each line and keeps the last that parses, so a closing summary
// replaces running figures logged before it. A line such as "I: -14.2 LUFS" yields -14.2.
double parseIntegratedLufs(std::string_view text) {
    std::optional<double> result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        size_t at = line.find("I:");
        if (!line.empty() && at != std::string_view::npos) {
            std::string_view rest = line.substr(at + 2);
            size_t wordStart = rest.find_first_not_of(" \t");
            if (wordStart != std::string_view::npos) {
                size_t wordEnd = rest.find_first_of(" \t", wordStart);
                std::string_view word =
                    rest.substr(wordStart, wordEnd == std::string_view::npos ? std::string_view::npos
                                                                             : wordEnd - wordStart);
                if (auto value = parseDouble(word)) result = value;
            }
        }
        if (end == text.size()) break;
    }
    if (!result)
        throw masteringEngineError(std::string(engine_error_message::integratedLufs),
                                   engine_error_code::analysisPreparationOrLufs);
    return *result;
}

double analysedBandLevelDb(const SourceAnalysis& analysis, double frequencyHz, double q) {
    const auto& msd = analysis.midMeanSquareSpectrum;
    if (msd.empty() || !std::isfinite(frequencyHz) || !std::isfinite(q) || q <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    // The bandpass biquad (0 dB at its centre) the corrective cut detects with, evaluated on the
    // analysis grid.
    double centre = std::clamp(frequencyHz, 1.0, kAnalysisSampleRate * 0.5 - 1.0);
    double w0 = 2.0 * std::numbers::pi * centre / kAnalysisSampleRate;
    // Dividing by q is why a q of zero or less was refused above. The clamped centre keeps w0
    // strictly between 0 and pi, so alpha stays positive.
    double alpha = std::sin(w0) / (2.0 * q);
    double b0 = alpha, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * std::cos(w0), a2 = 1 - alpha;
    double sum = 0;
    for (size_t k = 0; k < msd.size(); ++k) {
        double w =
            2.0 * std::numbers::pi * static_cast<double>(k) * kAnalysisBinWidthHz / kAnalysisSampleRate;
        std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
        std::complex<double> hz = (b0 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
        // Weights each bin's mean square by the filter's power gain, so the sum is the mean square
        // the detector would see over the whole source. A sine of amplitude 0.5 at the centre
        // gives about 0.125, or -9 dB.
        sum += msd[k] * std::norm(hz);
    }
    // Matches the formula at its limit, as 1e-18 is -180 dB, and keeps the logarithm from a zero
    // sum.
    if (!(sum > 1e-18)) return -180.0;
    return 10.0 * std::log10(sum);
}

std::string sourceAnalysisGraph(std::string_view repairGraph, std::string_view workLabel, int loops,
                                int64_t frames) {
    // Only the loudness branch is repeated; the spectrum sees the source once. The value counts
    // extra passes, so 2 plays the audio three times, and size must cover the whole source in
    // samples per channel.
    const std::string loop =
        loops > 0 ? "aloop=loop=" + std::to_string(loops) + ":size=" + std::to_string(frames) + "," : "";
    return joinGraphStatements({
        std::string(repairGraph),
        "[" + std::string(workLabel) + "]asplit[analysis_src][lufs_src]",
        labelledFilterChain(
            "analysis_src", "analysis",
            {aresampleFilter(kAnalysisSampleRate, 24, false), std::string(kStereoFloatFormat)}),
        "[lufs_src]" + loop + "ebur128=framelog=verbose[lufs]",
    });
}

// The mapped labels must match those the graph ends in. Samples alone go to standard output; the
// null output exists to pull audio through the meter. Its report arrives in the log, so a quieter
// log level would leave parseIntegratedLufs nothing to find.
std::vector<std::string> sourceAnalysisArguments(std::string_view sourcePath, std::string_view graph) {
    return {"-hide_banner",
            kFilterThreads[0],
            kFilterThreads[1],
            "-nostats",
            "-nostdin",
            kWavInputPacket[0],
            kWavInputPacket[1],
            "-i",
            std::string(sourcePath),
            "-filter_complex",
            std::string(graph),
            "-map",
            "[analysis]",
            "-f",
            "f32le",
            "pipe:1",
            "-map",
            "[lufs]",
            "-f",
            "null",
            "/dev/null"};
}

SourceAnalysis sourceAnalysisFromOutput(std::span<const uint8_t> standardOutput,
                                        std::string_view standardError, std::string_view sourcePath) {
    // Fills everything but the loudness, which is added next. When both outputs are unusable, the
    // error about the samples is the one thrown.
    SourceAnalysis analysis = analyzeSpectrum(standardOutput, sourcePath);
    analysis.integratedLufs = parseIntegratedLufs(standardError);
    return analysis;
}

}  // namespace zantoro
