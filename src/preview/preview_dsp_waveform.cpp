#include "preview/preview_dsp_waveform.h"

#include <algorithm>
#include <new>

#include "platform/error.h"
#include "preview/denormal_guard.h"
#include "preview/open_mastering_preview_dsp.h"

namespace zantoro {

namespace {

void checkCancellation(const CancellationProbe& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

}  // namespace

PreviewDSPWaveform renderPreviewDSPWaveform(const Float32AudioClip& clip, const MasteringOptions& options,
                                            const std::optional<MasteringOptions>& baselineOptions,
                                            std::optional<double> loudness,
                                            const CancellationProbe& isCancelled) {
    checkCancellation(isCancelled);
    const std::shared_ptr<const PcmBuffer> display = clip.liveDisplayPreviewBuffer(isCancelled);
    checkCancellation(isCancelled);

    const double rms = clip.rms();
    const double peak = clip.samplePeakDbFS();
    const double lufs = clip.integratedLufs();

    std::optional<PcmBuffer> output;
    try {
        output = PcmBuffer::allocate(display->sampleRate(), display->channelCount(), display->frameLength(),
                                     display->isInterleaved());
    } catch (const std::bad_alloc&) {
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
    checkCancellation(isCancelled);

    WaveformAndLevels measured = Float32AudioClip::waveformAndLevels(*output, Float32AudioClip::kBucketCount);
    PreviewDSPWaveform result;
    result.integratedLufs = loudness.value_or(lufs);
    if (clip.isComplete()) {
        result.waveformValues = std::move(measured.waveformValues);
        result.rmsWaveformValues = std::move(measured.rmsWaveformValues);
    } else {
        const double d = std::max(0.001, clip.duration());
        const double start = clip.availableStartTime() / d;
        const double length = clip.availableDuration() / d;
        result.waveformValues = cropWaveform(measured.waveformValues, start, length);
        result.rmsWaveformValues = cropWaveform(measured.rmsWaveformValues, start, length);
    }
    return result;
}

}  // namespace zantoro
