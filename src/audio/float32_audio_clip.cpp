/*
 * Builds audio clips from sample buffers together with their waveforms, peak, RMS and loudness,
 * and derives smaller or converted copies of the samples when asked. fromBuffer measures the
 * buffer before moving it into a clip that is const from then on. The WAV image and the display
 * buffer are made on first use and kept, each behind its own lock, which is free while the copy is
 * being made. When a clip with much memory dies, its buffers go to an installed release function
 * instead of being freed on the spot.
 */
#include "audio/float32_audio_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio/audio_errors.h"
#include "audio/float32_wav.h"
#include "audio/integrated_loudness.h"
#include "audio/vector_kernels.h"

namespace zantoro {

namespace {

// Held while the release is called, so that replacing it waits for a call in progress.
std::mutex& clipMemoryReleaseLock() {
    // Never deleted, so a clip destroyed while the process's static objects are going away still
    // finds it.
    static auto* lock = new std::mutex;  // used until the very end of the process
    return *lock;
}

ClipMemoryRelease& installedClipMemoryRelease() {
    static auto* release = new ClipMemoryRelease;
    return *release;
}

}  // namespace

// The release runs with this lock held, so it must not install another release from the same
// thread: that would wait for itself.
void setLargeClipMemoryRelease(ClipMemoryRelease release) {
    std::lock_guard guard(clipMemoryReleaseLock());
    installedClipMemoryRelease() = std::move(release);
}

Float32AudioClip::Float32AudioClip(Properties properties) : p_(std::move(properties)) {}

Float32AudioClip::~Float32AudioClip() {
    // Counted before anything is moved out. The caches are read without their locks, since no
    // other thread may still use a clip that is being destroyed.
    std::size_t bytes = p_.pcmBuffer.sampleCount() * sizeof(float);
    if (canonicalFloat32WavDataCache_) bytes += canonicalFloat32WavDataCache_->size();
    if (liveDisplayPreviewBufferCache_)
        bytes += liveDisplayPreviewBufferCache_->sampleCount() * sizeof(float);
    // Small clips are simply freed by their members' own destructors.
    if (bytes < kLargeMemoryBytes) return;
    // Gathers the three owners into one object. The shared_ptr<void> made from it remembers the
    // real type, so the receiver frees everything by dropping its last reference.
    struct Memory {
        PcmBuffer samples;
        WavImage wavImage;
        std::shared_ptr<const PcmBuffer> displayBuffer;
    };
    // Whatever fails on the way, the memory is freed here as it would be without a release.
    try {
        std::shared_ptr<void> memory =
            std::make_shared<Memory>(Memory{std::move(p_.pcmBuffer), std::move(canonicalFloat32WavDataCache_),
                                            std::move(liveDisplayPreviewBufferCache_)});
        // `memory` is declared before the guard and therefore destroyed after it: without a
        // release the large buffers are freed once the lock is open again.
        std::lock_guard guard(clipMemoryReleaseLock());
        if (installedClipMemoryRelease()) installedClipMemoryRelease()(std::move(memory));
    } catch (...) {
    }
}

Float32AudioClipPtr Float32AudioClip::fromBuffer(PcmBuffer buffer, std::string fileExtension,
                                                 std::optional<double> totalDuration, bool isComplete) {
    Properties p;
    p.id = Uuid::random();
    const double bufferDuration = buffer.duration();
    p.availableStartTime = 0;
    p.availableDuration = bufferDuration;
    p.duration = bufferDuration;
    // A stated total can lengthen the clip but never make it shorter than the samples it holds;
    // NaN and infinity are ignored.
    if (totalDuration && std::isfinite(*totalDuration)) p.duration = std::max(bufferDuration, *totalDuration);
    p.isComplete = isComplete;
    WaveformAndLevels levels = waveformAndLevels(buffer, kBucketCount);
    if (!isComplete) {
        // The waveform covers only the loaded part, so it is squeezed into its share of the whole:
        // 30 of 120 seconds give 0.25, and the other three quarters stay zero. The 0.001 prevents
        // a division by zero.
        const double lengthFraction = bufferDuration / std::max(p.duration, 0.001);
        levels.waveformValues = cropWaveform(levels.waveformValues, 0, lengthFraction);
        levels.rmsWaveformValues = cropWaveform(levels.rmsWaveformValues, 0, lengthFraction);
    }
    p.waveformValues = std::move(levels.waveformValues);
    p.rmsWaveformValues = std::move(levels.rmsWaveformValues);
    p.samplePeakDbFS = levels.samplePeakDbFS;
    p.rms = levels.rms;
    p.integratedLufs = integratedLoudness(buffer);
    p.fileExtension = std::move(fileExtension);
    // Moved last, because all the measurements above read from `buffer`.
    p.pcmBuffer = std::move(buffer);
    return std::make_shared<const Float32AudioClip>(std::move(p));
}

WaveformAndLevels Float32AudioClip::waveformAndLevels(const PcmBuffer& buffer, int bucketCount) {
    WaveformAndLevels result;
    const uint64_t frames = buffer.frameLength();
    const uint32_t channels = buffer.channelCount();
    if (!buffer.hasFloatChannelData() || frames == 0 || channels == 0) return result;

    // With no more buckets than frames, each bucket has at least one frame.
    const uint64_t buckets = std::min<uint64_t>(static_cast<uint64_t>(std::max(bucketCount, 1)), frames);
    result.waveformValues.assign(static_cast<std::size_t>(buckets), 0.0);
    result.rmsWaveformValues.assign(static_cast<std::size_t>(buckets), 0.0);
    const std::size_t stride = buffer.stride();

    double totalSumOfSquares = 0.0;
    uint64_t totalCount = 0;
    float largestPeak = 0.0f;
    for (uint64_t h = 0; h < buckets; ++h) {
        // Integer arithmetic makes each bucket end where the next one starts, so no frame is lost
        // or counted twice: 10 frames in 4 buckets give 0-2, 2-5, 5-7 and 7-10, ends excluded.
        const uint64_t start = h * frames / buckets;
        const uint64_t end = (h + 1) * frames / buckets;
        const std::size_t count = static_cast<std::size_t>(end - start);
        float bucketPeak = 0.0f;
        float bucketSum = 0.0f;
        for (uint32_t c = 0; c < channels; ++c) {
            const float* samples = buffer.channelData(c) + static_cast<std::size_t>(start) * stride;
            float peak = maxMagnitude(samples, stride, count);
            float sum = sumOfSquares(samples, stride, count);
            // A result that is not finite counts as silence for this channel and bucket, so that
            // it cannot spoil the totals of the whole clip.
            if (!std::isfinite(peak)) peak = 0.0f;
            if (!std::isfinite(sum)) sum = 0.0f;
            bucketPeak = std::max(bucketPeak, peak);
            bucketSum += sum;
        }
        const uint64_t bucketCountOfSamples = static_cast<uint64_t>(count) * channels;
        const float meanSquare = bucketSum / static_cast<float>(std::max<uint64_t>(bucketCountOfSamples, 1));
        // Summed in double, since a float total over a long clip would swallow small additions.
        totalSumOfSquares += bucketSum;
        totalCount += bucketCountOfSamples;

        result.waveformValues[h] = (bucketPeak > 0.0f && std::isfinite(bucketPeak)) ? bucketPeak : 0.0;
        const float bucketRms = std::sqrt(std::max(meanSquare, 0.0f));
        result.rmsWaveformValues[h] = std::isfinite(bucketRms) ? bucketRms : 0.0;
        largestPeak = std::max(largestPeak, bucketPeak);
    }
    // Taken from the total sum and not from the buckets' RMS values, whose buckets can differ in
    // size by a frame.
    result.rms = std::sqrt(totalSumOfSquares / static_cast<double>(std::max<uint64_t>(totalCount, 1)));
    // A peak of 0.5 gives about -6.02 dB. Silence gets -120, as its logarithm would be minus
    // infinity.
    result.samplePeakDbFS = largestPeak > 0.0f ? 20.0 * std::log10(static_cast<double>(largestPeak)) : -120.0;
    return result;
}

// Despite the name no values are cut out: all of them are squeezed into the window from
// startFraction over lengthFraction, and the places outside it become zero. The number of values
// stays the same.
std::vector<double> cropWaveform(const std::vector<double>& values, double startFraction,
                                 double lengthFraction) {
    const std::size_t c = values.size();
    if (c == 0) return {};
    const double start = std::isnan(startFraction) ? 0.0 : std::clamp(startFraction, 0.0, 1.0);
    const double length =
        (std::isnan(lengthFraction) || lengthFraction <= 0.0) ? 0.0 : std::min(lengthFraction, 1.0);
    // A window this close to the whole range gives the values back unchanged.
    if (start <= 0.001 && length >= 0.998) return values;

    std::vector<double> result(c, 0.0);
    // A start of 1.0 would point behind the last value, so it is held at c - 1.
    const std::size_t s =
        std::min(static_cast<std::size_t>(std::floor(start * static_cast<double>(c))), c - 1);
    const std::size_t wanted = static_cast<std::size_t>(std::ceil(length * static_cast<double>(c)));
    // At least one place is filled, even for a length of zero, and never one past the end. 8
    // values with start 0.25 and length 0.5 give s = 2 and n = 4, so places 2 to 5 are filled.
    const std::size_t n = std::max<std::size_t>(1, std::min(c - s, wanted));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i * c / n;
        const std::size_t hi = std::min(std::max(lo + 1, (i + 1) * c / n), c);
        // Each place takes the largest value of its group, so short peaks survive the squeezing.
        // In the example above, place 2 gets the larger of values 0 and 1.
        double largest = values[lo];
        for (std::size_t j = lo + 1; j < hi; ++j) largest = std::max(largest, values[j]);
        result[s + i] = largest;
    }
    return result;
}

PcmBuffer makeRealtimeWaveformPreviewBuffer(const PcmBuffer& buffer, uint32_t maxFrames,
                                            const CancellationProbe& isCancelled) {
    const uint64_t frames = buffer.frameLength();
    const uint32_t channels = buffer.channelCount();
    if (frames == 0 || channels == 0 || !buffer.hasFloatChannelData())
        throw audio_errors::previewBufferAllocation();
    // A limit of zero is raised to one, so `target` is at least 1 and can be divided by below.
    const uint64_t limit = std::max<uint32_t>(maxFrames, 1);
    const uint32_t target = static_cast<uint32_t>(std::min(frames, limit));

    auto output = PcmBuffer::allocate(buffer.sampleRate(), channels, target, buffer.isInterleaved());
    if (!output || !output->hasFloatChannelData()) throw audio_errors::previewBufferAllocation();
    output->setFrameLength(target);

    // A buffer within the limit is copied whole, without asking isCancelled: interleaved samples
    // as one block, separate channels one by one.
    if (limit >= frames) {
        if (buffer.isInterleaved()) {
            std::memcpy(output->data(), buffer.data(),
                        sizeof(float) * static_cast<std::size_t>(frames) * channels);
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                std::memcpy(output->channelData(c), buffer.channelData(c),
                            sizeof(float) * static_cast<std::size_t>(frames));
            }
        }
        return std::move(*output);
    }

    // The strides let one loop serve interleaved and separate channels alike.
    const std::size_t inStride = buffer.stride();
    const std::size_t outStride = output->stride();
    std::vector<const float*> in(channels);
    std::vector<float*> out(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        in[c] = buffer.channelData(c);
        out[c] = output->channelData(c);
    }
    for (uint64_t i = 0; i < target; ++i) {
        // Asked at the first frame and then every 16384 output frames, which keeps the cost of the
        // probe small. An empty probe is skipped.
        if (i % 16384 == 0 && isCancelled && isCancelled()) throw CancellationError();
        // The input is divided into `target` adjoining groups, and the loudest frame of each is
        // kept, where taking every n-th frame would miss short peaks. Here 10 frames into 4 give
        // group 1 the frames 2 to 4.
        const uint64_t start = std::min(i * frames / target, frames - 1);
        const uint64_t end = std::max(start + 1, std::min((i + 1) * frames / target, frames));
        uint64_t chosen = start;
        // Starts below zero so that a silent frame can be chosen too; among equally loud frames
        // the first one wins.
        float loudest = -1.0f;
        for (uint64_t f = start; f < end; ++f) {
            float frameMagnitude = 0.0f;
            const std::size_t offset = static_cast<std::size_t>(f) * inStride;
            for (uint32_t c = 0; c < channels; ++c)
                frameMagnitude = std::max(frameMagnitude, std::fabs(in[c][offset]));
            if (frameMagnitude > loudest) {
                loudest = frameMagnitude;
                chosen = f;
            }
        }
        const std::size_t from = static_cast<std::size_t>(chosen) * inStride;
        const std::size_t to = static_cast<std::size_t>(i) * outStride;
        // One frame is copied for all channels, signs included, so the channels stay aligned in
        // time.
        for (uint32_t c = 0; c < channels; ++c) out[c][to] = in[c][from];
    }
    return std::move(*output);
}

WavImage Float32AudioClip::canonicalFloat32WavData() const {
    {
        std::lock_guard lock(canonicalFloat32WavDataLock_);
        if (canonicalFloat32WavDataCache_) return canonicalFloat32WavDataCache_;
    }
    // Always built from the buffer: reading the remembered file would cost a whole read and a comparison of
    // every sample to save one interleaving copy.
    WavImage image = float32WavData(p_.pcmBuffer);
    // The image was built without the lock, so two threads may both build one; the later one
    // replaces the earlier, made from the same samples.
    std::lock_guard lock(canonicalFloat32WavDataLock_);
    canonicalFloat32WavDataCache_ = image;
    return image;
}

std::shared_ptr<const PcmBuffer> Float32AudioClip::liveDisplayPreviewBuffer(
    const CancellationProbe& isCancelled) const {
    {
        std::lock_guard lock(liveDisplayPreviewBufferLock_);
        if (liveDisplayPreviewBufferCache_) return liveDisplayPreviewBufferCache_;
    }
    // A cancellation throws from here before the cache is touched, so the next call starts afresh.
    auto copy = std::make_shared<const PcmBuffer>(
        makeRealtimeWaveformPreviewBuffer(p_.pcmBuffer, kLiveDisplayMaxFrames, isCancelled));
    std::lock_guard lock(liveDisplayPreviewBufferLock_);
    // If another thread was faster, its buffer is kept and this copy dropped, so all callers share
    // the same one.
    if (!liveDisplayPreviewBufferCache_) liveDisplayPreviewBufferCache_ = std::move(copy);
    return liveDisplayPreviewBufferCache_;
}

}  // namespace zantoro
