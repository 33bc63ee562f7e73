#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zantoro {

// The analysed PCM is always 24 kHz; bin k of the 4096-point FFT stands for k x 5.859375 Hz.
inline constexpr int kAnalysisSampleRate = 24000;
inline constexpr double kAnalysisBinWidthHz = 24000.0 / 4096.0;

// What the analysis pass measures of the repaired source (mid = (L+R)/2, side = (L-R)/2).
struct SourceAnalysis {
    double crestFactorDb = 0;
    double bassRatio = 0;        // 20...140 Hz share of 20...12000 Hz mid power
    double lowMidRatio = 0;      // 140...450
    double mudRatio = 0;         // 180...380
    double presenceRatio = 0;    // 2200...4800
    double sibilanceRatio = 0;   // 5200...9800
    double brightnessRatio = 0;  // 4500...10000
    double mudCentroidHz = 280;
    double presenceCentroidHz = 3400;
    double sibilanceCentroidHz = 7200;
    double resonanceFrequencyHz = 4200;
    double resonancePeakiness = 1;
    double widthRatio = 0;
    double peakDb = -180;
    double integratedLufs = 0;

    // Mean-square mid level per bin (bins 0...2048, one-sided, window energy removed), so that a band's
    // mean-square level is the sum over its bins. Empty when no block was analysed. The corrective cuts
    // take their detection thresholds from it.
    std::vector<double> midMeanSquareSpectrum;

    bool operator==(const SourceAnalysis&) const = default;
};

// The figures of interleaved stereo float32 little-endian 24 kHz PCM (all but integratedLufs).
// Throws 204 "Unable to analyze audio data for <path>" below one whole frame, 205 "Unable to prepare
// audio analysis." when the FFT cannot be set up.
SourceAnalysis analyzeSpectrum(std::span<const uint8_t> pcm, std::string_view sourcePath);

// Strongest narrow peak of the summed spectrum in 2200...min(rate/2, 9000) Hz: (frequency, peakiness);
// (4200, 1) when none.
std::pair<double, double> spectralStatistics(std::span<const double> spectrum, double binWidthHz,
                                             double sampleRate);

// The last "I:" value of the EBU R128 meter's text; throws 205 "Unable to parse integrated LUFS.".
double parseIntegratedLufs(std::string_view meterText);

// Mean-square level (dB) of the analysed mid signal through a bandpass of centre frequency and Q;
// NaN when the analysis holds no spectrum.
double analysedBandLevelDb(const SourceAnalysis& analysis, double frequencyHz, double q);

// The analysis pass: the repair graph, then a split into the 24 kHz PCM branch "[analysis]" and the
// loudness meter "[lufs]". FFmpeg 5.1 refuses framelog=quiet; "verbose" prints only the summary at the
// default log level.
// A source shorter than the meter's 400 ms block is measured looped `loops` extra times (`frames` long at
// the work rate), so that its loudness is read like that of the same sound played on.
std::string sourceAnalysisGraph(std::string_view repairGraph, std::string_view workLabel, int loops = 0,
                                int64_t frames = 0);
// The 17 arguments of the analysis run (standard output: the PCM; standard error: the meter summary).
std::vector<std::string> sourceAnalysisArguments(std::string_view sourcePath, std::string_view graph);
// The complete record from the run's captured output.
SourceAnalysis sourceAnalysisFromOutput(std::span<const uint8_t> standardOutput,
                                        std::string_view standardError, std::string_view sourcePath);

}  // namespace zantoro
