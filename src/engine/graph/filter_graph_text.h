#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// Filter graphs are text. Numbers in them never follow the process locale: graphNumber is "%.Nf" in
// the POSIX locale.
std::string graphNumber(double value, int decimals);

// "aresample=ochl=stereo:osf=flt" without a rate; with a rate the soxr resampler at the given precision,
// or at 28 when maximumPrecision is set.
std::string aresampleFilter(std::optional<int> sampleRate, int precision = 28, bool maximumPrecision = false);

// soxr at `precision` to `sampleRate`, working in single precision whatever comes in (as it does between
// float formats: a double input is rounded to float first, which the resampler's single-precision core did
// anyway at these precisions) and handing on `outputFormat` (flt, fltp or dbl), the one the next filter
// takes: FFmpeg would otherwise add a conversion of the whole oversampled stream of its own. The samples are
// those of aresampleFilter(sampleRate, precision) followed by a conversion to `outputFormat`.
std::string floatResampler(int sampleRate, int precision, std::string_view outputFormat);

// "[input]f1,f2,...[output]"; "anull" when there is no filter.
std::string labelledFilterChain(std::string_view input, std::string_view output,
                                const std::vector<std::string>& filters);

// Statements of one graph joined with ";".
std::string joinGraphStatements(const std::vector<std::string>& statements);

// The stereo float format every chain hands on.
inline constexpr std::string_view kStereoFloatFormat = "aformat=sample_fmts=flt:channel_layouts=stereo";
// FFmpeg 5.1's amerge cannot negotiate layouts of two unlabelled mono branches: each branch says mono.
inline constexpr std::string_view kMonoFloatFormat = "aformat=sample_fmts=flt:channel_layouts=mono";
// Long frames for a stretch of filters that work sample by sample: they give the same samples at any frame
// length, and pay their cost per frame far less often. After the FIR equalizer, which hands on the frames
// of FFmpeg's WAV reader (512 of float stereo).
inline constexpr std::string_view kLongFrames = "asetnsamples=n=8192:p=0";

}  // namespace zantoro
