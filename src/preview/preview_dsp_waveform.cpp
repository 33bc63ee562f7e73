/*
 * Runs a clip through the mastering preview DSP offline to get the waveform and the loudness of
 * what the listener would hear. The waveform comes from processing the clip's display buffer in
 * one pass. The loudness comes from the clip's own PCM, processed whole when short and sampled in
 * excerpts when long, unless the caller already has a figure. Each DSP is built for a single run,
 * so no filter or follower state passes between runs, and cancellation leaves by exception.
 */
#include "preview/preview_dsp_waveform.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "audio/integrated_loudness.h"
#include "platform/error.h"
#include "preview/denormal_guard.h"
#include "preview/open_mastering_preview_dsp.h"

namespace zantoro {

namespace {

void checkCancellation(const CancellationProbe& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

// Excerpts for the loudness of what the DSP plays: long enough for several loudness blocks each, after a
// lead-in that lets the limiter's and the dynamics' followers settle as in playback.
constexpr double kLoudnessExcerptSeconds = 2.0;
// These frames are processed and then thrown away, so the settling of a newly built DSP is not
// measured.
constexpr double kLoudnessLeadInSeconds = 0.5;
constexpr int kLoudnessExcerptCount = 6;

// Runs a fresh DSP over frames [from, from + count) of `input` into `output` at `at` (both planar or
// interleaved as they are).
void processFrames(const PcmBuffer& input, uint64_t from, uint64_t count, PcmBuffer& output, uint64_t at,
                   const MasteringOptions& options, const std::optional<MasteringOptions>& baselineOptions,
                   const OpenPreviewSourceAnalysis& analysis, const CancellationProbe& isCancelled) {
    const uint32_t channels = input.channelCount();
    OpenMasteringPreviewDSP dsp(options, baselineOptions, analysis, static_cast<int>(channels),
                                input.sampleRate());
    std::vector<const float*> in(channels);
    std::vector<float*> out(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        // Offsets count frames, so they are scaled by the stride to land on the same channel's
        // sample in interleaved data too.
        in[c] = input.channelData(c) + from * input.stride();
        out[c] = output.channelData(c) + at * output.stride();
    }
    dsp.processBuffer(in.data(), out.data(), static_cast<int64_t>(count), isCancelled, input.stride(),
                      output.stride());
}

PcmBuffer allocated(double sampleRate, uint32_t channels, uint64_t frames) {
    std::optional<PcmBuffer> buffer =
        PcmBuffer::allocate(sampleRate, channels, static_cast<uint32_t>(frames));
    if (!buffer || !buffer->hasFloatChannelData())
        throw Error(kRenderErrorDomain, 1, "Unable to allocate an in-memory render buffer.");
    // The length is set explicitly so that the whole allocated capacity counts as audio when the
    // buffer is measured.
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    return std::move(*buffer);
}

}  // namespace

// Returns an absolute measurement of the processed audio for a short clip. For a long one it
// estimates: the change in loudness over the excerpts is added to the clip's known integrated
// loudness, which spares processing all of it. A clip without usable samples or rate keeps its own
// figure; the negated rate test catches NaN as well.
double previewDSPLoudness(const Float32AudioClip& clip, const MasteringOptions& options,
                          const std::optional<MasteringOptions>& baselineOptions,
                          const CancellationProbe& isCancelled) {
    const PcmBuffer& source = clip.pcmBuffer();
    const uint32_t channels = source.channelCount();
    const uint64_t frames = source.frameLength();
    const double rate = source.sampleRate();
    if (frames == 0 || channels == 0 || !source.hasFloatChannelData() || !(rate > 0))
        return clip.integratedLufs();
    const OpenPreviewSourceAnalysis analysis{clip.integratedLufs(), clip.rms(), clip.samplePeakDbFS()};
    // Lives until the function returns, so it covers the DSP runs of both the short and the long
    // path.
    const DenormalGuard denormals;

    const auto excerpt = static_cast<uint64_t>(kLoudnessExcerptSeconds * rate);
    const auto leadIn = static_cast<uint64_t>(kLoudnessLeadInSeconds * rate);
    const uint64_t slot = excerpt + leadIn;
    // At 48 kHz a slot is 96,000 + 24,000 = 120,000 frames, so clips up to 720,000 frames, or 15
    // seconds, are processed whole. Passing this test also means a slot fits in the clip, which
    // keeps the unsigned `frames - slot` below from wrapping.
    if (frames <= slot * kLoudnessExcerptCount) {
        // Short: the whole clip, as it plays from its start.
        PcmBuffer output = allocated(rate, channels, frames);
        processFrames(source, 0, frames, output, 0, options, baselineOptions, analysis, isCancelled);
        return integratedLoudness(output);
    }

    // Long: each excerpt's stretch (lead-in included) runs through its own DSP; the excerpts are joined,
    // before and after, and measured.
    PcmBuffer before = allocated(rate, channels, excerpt * kLoudnessExcerptCount);
    PcmBuffer after = allocated(rate, channels, excerpt * kLoudnessExcerptCount);
    PcmBuffer stretch = allocated(rate, channels, slot);
    for (int i = 0; i < kLoudnessExcerptCount; ++i) {
        if (isCancelled && isCancelled()) throw CancellationError();
        // Evenly over the clip: the i-th of as many equal parts, the excerpt in its middle.
        const uint64_t centre = frames * static_cast<uint64_t>(2 * i + 1) / (2 * kLoudnessExcerptCount);
        // For 30 seconds at 48 kHz (1,440,000 frames) the first centre is 120,000, so the slot
        // starts at 60,000 and its kept excerpt at 84,000. The comparison before subtracting
        // guards the unsigned arithmetic at the clip's start, and the minimum keeps the slot
        // inside its end.
        const uint64_t start = std::min(centre > slot / 2 ? centre - slot / 2 : 0, frames - slot);
        processFrames(source, start, slot, stretch, 0, options, baselineOptions, analysis, isCancelled);
        const uint64_t at = static_cast<uint64_t>(i) * excerpt;
        for (uint32_t c = 0; c < channels; ++c) {
            const float* in = source.channelData(c);
            const float* processed = stretch.channelData(c);
            float* b = before.channelData(c);
            float* a = after.channelData(c);
            for (uint64_t f = 0; f < excerpt; ++f) {
                // Both copies skip the lead-in and take the same source frames, so the two
                // loudness figures differ by the processing and not by the choice of audio.
                b[(at + f) * before.stride()] = in[(start + leadIn + f) * source.stride()];
                a[(at + f) * after.stride()] = processed[(leadIn + f) * stretch.stride()];
            }
        }
    }
    const double unprocessed = integratedLoudness(before);
    const double processed = integratedLoudness(after);
    // Silence in the excerpts says nothing about the change: the clip's own figure.
    if (!(unprocessed > -119.0) || !(processed > -119.0) || !std::isfinite(clip.integratedLufs()))
        return processed > -119.0 ? processed : clip.integratedLufs();
    // If the excerpts go from -16 to -13 and the whole clip measures -18, the result is -15.
    return clip.integratedLufs() + (processed - unprocessed);
}

PreviewDSPWaveform renderPreviewDSPWaveform(const Float32AudioClip& clip, const MasteringOptions& options,
                                            const std::optional<MasteringOptions>& baselineOptions,
                                            std::optional<double> loudness,
                                            const CancellationProbe& isCancelled) {
    checkCancellation(isCancelled);
    const std::shared_ptr<const PcmBuffer> display = clip.liveDisplayPreviewBuffer(isCancelled);
    checkCancellation(isCancelled);

    // The levels given to the DSP are the clip's own, not ones measured on the display buffer, so
    // they match those previewDSPLoudness() uses.
    const double rms = clip.rms();
    const double peak = clip.samplePeakDbFS();
    const double lufs = clip.integratedLufs();

    std::optional<PcmBuffer> output;
    try {
        output = PcmBuffer::allocate(display->sampleRate(), display->channelCount(), display->frameLength(),
                                     display->isInterleaved());
    } catch (const std::bad_alloc&) {
        // A throwing allocation is folded into the empty result, so both kinds of failure reach
        // the caller as the same render error.
        output.reset();
    }
    if (!output) throw Error(kRenderErrorDomain, 1, "Unable to allocate an in-memory render buffer.");
    output->setFrameLength(display->frameLength());
    if (!display->hasFloatChannelData() || !output->hasFloatChannelData()) {
        throw Error(kRenderErrorDomain, 2, "The imported song is not available as floating-point PCM.");
    }

    const uint32_t channels = display->channelCount();
    const uint32_t frames = display->frameLength();
    if (frames > 0 && channels > 0) {
        // The same flush-to-zero as the audio thread, so the picture matches what plays.
        const DenormalGuard denormals;
        OpenMasteringPreviewDSP dsp(options, baselineOptions, OpenPreviewSourceAnalysis{lufs, rms, peak},
                                    static_cast<int>(channels), display->sampleRate());
        std::vector<const float*> in(channels);
        std::vector<float*> out(channels);
        for (uint32_t c = 0; c < channels; ++c) {
            in[c] = display->channelData(c);
            out[c] = output->channelData(c);
        }
        dsp.processBuffer(in.data(), out.data(), frames, isCancelled, display->stride(), output->stride());
    }
    // Asked once more before measuring, so that a run cancelled during processing does not go on
    // to yield a waveform.
    checkCancellation(isCancelled);

    WaveformAndLevels measured = Float32AudioClip::waveformAndLevels(*output, Float32AudioClip::kBucketCount);
    PreviewDSPWaveform result;
    // A supplied loudness skips the second, separate DSP pass over the clip's PCM; the display
    // output is used for the picture alone.
    result.integratedLufs =
        loudness ? *loudness : previewDSPLoudness(clip, options, baselineOptions, isCancelled);
    if (clip.isComplete()) {
        result.waveformValues = std::move(measured.waveformValues);
        result.rmsWaveformValues = std::move(measured.rmsWaveformValues);
    } else {
        // The crop works in fractions of the clip's duration: with 60 seconds available from 50 in
        // a 200 second song, start is 0.25 and length 0.3. The lower bound keeps a zero duration
        // from dividing.
        const double d = std::max(0.001, clip.duration());
        const double start = clip.availableStartTime() / d;
        const double length = clip.availableDuration() / d;
        result.waveformValues = cropWaveform(measured.waveformValues, start, length);
        result.rmsWaveformValues = cropWaveform(measured.rmsWaveformValues, start, length);
    }
    return result;
}

}  // namespace zantoro
