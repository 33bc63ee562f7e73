#include "preview/pcm_playback_state.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio/timeline_frames.h"

namespace zantoro {

namespace {

double startTimeOrZero(double t) {
    return (std::isfinite(t) && t >= 0) ? t : 0.0;
}

// Frames a buffer of the output list can hold.
int64_t capacityFrames(const OutputBuffer& b) {
    return static_cast<int64_t>(b.byteSize) /
           (4 * static_cast<int64_t>(std::max<uint32_t>(1, b.channelCount)));
}

int64_t strideOf(const OutputBuffer& b) {
    return std::max<uint32_t>(1, b.channelCount);
}

void zeroFill(OutputBufferList& list, int64_t from, int64_t count) {
    if (from < 0 || count < 1) return;
    for (uint32_t j = 0; j < list.count; ++j) {
        OutputBuffer& b = list.buffers[j];
        if (b.data == nullptr) continue;
        const int64_t bytesPerFrame = strideOf(b) * 4;
        const int64_t size = b.byteSize;
        const int64_t start = std::min(from * bytesPerFrame, size);
        const int64_t length = std::min(count * bytesPerFrame, size - start);
        if (length > 0) std::memset(reinterpret_cast<char*>(b.data) + start, 0, static_cast<size_t>(length));
    }
}

void zeroFill(OutputBufferList& list) {
    for (uint32_t j = 0; j < list.count; ++j) {
        OutputBuffer& b = list.buffers[j];
        if (b.data != nullptr && b.byteSize > 0) std::memset(b.data, 0, b.byteSize);
    }
}

// Nothing that is not a finite sample within -1...1 reaches the device, whatever the source held.
inline float safeOutput(float v) {
    if (!(std::fabs(v) <= FLT_MAX)) return 0.0f;
    return std::clamp(v, -1.0f, 1.0f);
}

// The input of look-ahead frames that no window holds: silence on every channel, read as frame 0.
constexpr float kSilentSample = 0.0f;
constexpr std::array<const float*, PCMPlaybackState::kMaximumInputChannels> silentChannels() {
    std::array<const float*, PCMPlaybackState::kMaximumInputChannels> channels{};
    for (const float*& channel : channels) channel = &kSilentSample;
    return channels;
}
constexpr std::array<const float*, PCMPlaybackState::kMaximumInputChannels> kSilentChannels = silentChannels();

double dbOrFloor(double value) {
    if (!std::isfinite(value) || value <= 1e-7) return -90.0;
    return std::clamp(20.0 * std::log10(value), -90.0, 6.0);
}

}  // namespace

struct PCMPlaybackState::RenderSnapshot {
    uint64_t generation = 0;
    const PcmBuffer* buffer = nullptr;
    std::array<const float*, kMaximumInputChannels> channels{};
    size_t stride = 1;
    int inputChannelCount = 0;
    int64_t loadedStartFrame = 0;
    int64_t loadedEndFrame = 0;
    int64_t timelineEndFrame = 0;
    bool reachedTimelineEnd = false;
    bool canRestartFromLoadedBeginning = false;
    int64_t stoppedFrame = 0;
    std::optional<LoopFrames> loopFrames;
    float playbackGain = 1.0f;
    RealtimeMasteringDSP* liveDSP = nullptr;
    int64_t currentFrame = 0;
    bool parked = false;
    uint64_t dspResetRequests = 0;
    // Something to play: playing, not muted, a buffer with samples. A block that stops clears it.
    bool active = false;
};

PCMPlaybackState::PCMPlaybackState() : renderCache_(std::make_unique<RenderSnapshot>()) {}

PCMPlaybackState::~PCMPlaybackState() = default;

// ---------------------------------------------------------------------------------------------------
// Geometry (lock held)

int64_t PCMPlaybackState::loadedStartFrameLocked(const PcmBuffer& buffer) const {
    return frameAtTime(startTimeOrZero(bufferStartTime_), buffer.sampleRate());
}

double PCMPlaybackState::timelineDurationLocked(const PcmBuffer& buffer) const {
    const double loadedEnd = timeAtFrame(
        loadedStartFrameLocked(buffer) + static_cast<int64_t>(buffer.frameLength()), buffer.sampleRate());
    if (timelineDuration_ && std::isfinite(*timelineDuration_) && *timelineDuration_ > 0) {
        return std::max(loadedEnd, *timelineDuration_);
    }
    return loadedEnd;
}

std::optional<LoopFrames> PCMPlaybackState::loopFrameRangeLocked(const PcmBuffer& buffer) const {
    return loopFrameRangeLocked(buffer, loopRange_);
}

std::optional<LoopFrames> PCMPlaybackState::loopFrameRangeLocked(
    const PcmBuffer& buffer, const std::optional<PreviewLoopRange>& range) const {
    const double D = timelineDurationLocked(buffer);
    const auto loop = normalizedLoopRange(range, D, 0.5);
    if (!loop) return std::nullopt;
    const double r = buffer.sampleRate();
    const int64_t T = std::max<int64_t>(1, frameAtTime(D, r));
    LoopFrames frames;
    frames.start = std::clamp<int64_t>(frameAtTime(loop->start, r), 0, T - 1);
    frames.end = std::min(std::max(frameAtTime(loop->end, r), frames.start + 1), T);
    return frames;
}

int64_t PCMPlaybackState::frameIndexLocked(double time, const PcmBuffer& buffer) const {
    const int64_t start = loadedStartFrameLocked(buffer);
    const int64_t last = start + std::max<int64_t>(static_cast<int64_t>(buffer.frameLength()) - 1, 0);
    return std::clamp(frameAtTime(time, buffer.sampleRate()), start, last);
}

int64_t PCMPlaybackState::frameIndex(double time, const PcmBuffer& buffer) const {
    std::lock_guard l(lock_);
    return frameIndexLocked(time, buffer);
}

// ---------------------------------------------------------------------------------------------------
// Render (audio thread)

bool PCMPlaybackState::makeRenderSnapshotLocked(RenderSnapshot& s) const {
    s.active = false;
    if (!playing_ || transientMuted_ || !buffer_) return false;
    const PcmBuffer& b = *buffer_;
    if (!b.hasFloatChannelData() || b.frameLength() == 0 || b.channelCount() == 0) return false;
    s.generation = renderStateGeneration_;
    s.buffer = &b;
    s.inputChannelCount = static_cast<int>(std::min(b.channelCount(), kMaximumInputChannels));
    for (int c = 0; c < s.inputChannelCount; ++c)
        s.channels[static_cast<size_t>(c)] = b.channelData(static_cast<uint32_t>(c));
    s.stride = b.stride();
    s.loadedStartFrame = loadedStartFrameLocked(b);
    s.loadedEndFrame = s.loadedStartFrame + static_cast<int64_t>(b.frameLength());
    const int64_t timelineFrames = frameAtTime(timelineDurationLocked(b), b.sampleRate());
    s.timelineEndFrame = timelineFrames;
    s.reachedTimelineEnd = timelineFrames <= 0 || s.loadedEndFrame >= timelineFrames;
    s.canRestartFromLoadedBeginning = s.reachedTimelineEnd && s.loadedStartFrame <= 0;
    s.stoppedFrame = s.reachedTimelineEnd ? 0 : std::max(s.loadedStartFrame, s.loadedEndFrame - 1);
    s.loopFrames = loopFrameRangeLocked(b);
    s.playbackGain = playbackGain_;
    s.liveDSP = liveDSP_.get();
    s.dspResetRequests = liveDSP_ ? liveDSP_->resetRequests : 0;
    s.currentFrame = currentFrame_;
    s.parked = parked_;
    s.active = true;
    return true;
}

int PCMPlaybackState::renderCallback(void* context, uint32_t frameCount, OutputBufferList& buffers) noexcept {
    static_cast<PCMPlaybackState*>(context)->render(frameCount, buffers);
    return 0;
}

void PCMPlaybackState::applyPendingWriteBackLocked() noexcept {
    if (!pendingWriteBack_.valid) return;
    pendingWriteBack_.valid = false;
    // The owner changed the state since the snapshot but kept the playhead where the render has it: the
    // block was played all the same, so the playhead goes on after it (a cut there plays on from it).
    if (followRender_ && followRender_->generation == pendingWriteBack_.generation &&
        renderStateGeneration_ != pendingWriteBack_.generation) {
        if (!buffer_) return;
        if (followRender_->intoWindow) {
            currentFrame_ = followedFrameLocked(pendingWriteBack_.frame, followRender_->previousRate);
        } else {
            // The same audio: the block's end as it would have landed before the change, a stop at the
            // track's end included.
            currentFrame_ = pendingWriteBack_.frame;
            if (!pendingWriteBack_.playing) playing_ = false;
        }
        return;
    }
    // A change of the owner's since the snapshot (a seek, a new window, a stop) wins over the block's end.
    if (renderStateGeneration_ != pendingWriteBack_.generation || buffer_.get() != pendingWriteBack_.buffer)
        return;
    currentFrame_ = pendingWriteBack_.frame;
    playing_ = pendingWriteBack_.playing;
    parked_ = pendingWriteBack_.parked;
}

void PCMPlaybackState::render(uint32_t frameCount, OutputBufferList& list) noexcept {
    renderStarts_.fetch_add(1);
    RenderSnapshot& s = *renderCache_;
    if (lock_.try_lock()) {
        applyPendingWriteBackLocked();
        makeRenderSnapshotLocked(s);
        // From here on the render plays the state as it is now: no block of an older one is to come.
        followRender_.reset();
        fallbackBuffer_ = s.active ? s.buffer : nullptr;
        fallbackDSP_ = s.active ? s.liveDSP : nullptr;
        fallbackAllowed_.store(s.active);
        lock_.unlock();
    } else if (!fallbackAllowed_.load()) {
        // The owner holds the lock and has freed what the last snapshot pointed to: silence this once.
        s.active = false;
    }
    // Otherwise the owner is changing the state right now: play on from the last snapshot, as advanced by
    // the blocks played from it, rather than wait; the change lands with the next block.
    if (!s.active) {
        zeroFill(list);
        clearLevels();
        renderEnds_.fetch_add(1);
        return;
    }

    const int64_t N = frameCount;
    int64_t f = s.currentFrame;
    int64_t w = 0;
    bool playingFlag = true;
    bool silenceTail = false;
    bool parkedFlag = s.parked;
    RealtimeMasteringDSP* dsp = s.liveDSP;
    const int64_t LS = s.loadedStartFrame;
    const int64_t LE = s.loadedEndFrame;
    const int64_t E = s.loopFrames ? std::min(LE, s.loopFrames->end) : LE;

    // The live DSP's output lags its input by its look-ahead (D frames), so it is fed the frame D ahead of
    // the playhead: what it plays at the playhead is the song there, as the plain path would, and a cut
    // between the two, a seek or a loop start keeps the song's position. Ahead of the playhead means as the
    // playhead will go: inside the loop, on through its end into its start. A frame ahead that no window
    // holds goes in as silence; at the song's end that is what follows, anywhere else the DSP starts afresh
    // (primed again at the playhead) once a window that holds it is in.
    const std::optional<LoopFrames> loop = s.loopFrames;
    auto lookAheadFrame = [&loop](int64_t at, int64_t k) {
        int64_t frame = at + k;
        if (loop && at >= loop->start && at < loop->end && frame >= loop->end)
            frame = loop->start + (frame - loop->start) % (loop->end - loop->start);
        return frame;
    };
    int64_t D = 0;
    if (dsp != nullptr) {
        // The owner's requests, in the order a reset then new targets: both only ever touch this thread's
        // DSP.
        if (dsp->resetsApplied != s.dspResetRequests) {
            dsp->resetSignal();
            dsp->resetsApplied = s.dspResetRequests;
        }
        if (const OpenPreviewSettings* targets = dsp->targets.take()) dsp->processor.updateTargets(*targets);
        D = dsp->processor.latencyFrames();
        if (dsp->fedSilenceAhead) {
            const int64_t ahead = lookAheadFrame(f, D);
            if (ahead >= LS && ahead < LE) dsp->resetSignal();
        }
    }

    while (w < N) {
        if (parkedFlag) {
            // Nothing to play until the window or the playhead changes: silence, playhead kept.
            silenceTail = true;
            break;
        }
        if (s.loopFrames) {
            const LoopFrames loop = *s.loopFrames;
            if (f < loop.start || f >= loop.end) {
                // Played through the loop end: the DSP goes on, so its look-ahead (the loop's last frames)
                // is heard and then the loop start, as if the loop were one continuous recording. Any other
                // way in is a jump: start afresh, primed from before the loop start.
                if (dsp && f != loop.end) dsp->resetSignal();
                f = loop.start;
            }
            if (f < LS || f >= LE) {
                // The loop start (or the part of the loop the playhead is in) is not loaded.
                if (dsp) dsp->resetSignal();
                playingFlag = false;
                f = loop.start;
                silenceTail = true;
                break;
            }
        } else if (f < LS) {
            // The window starts after the playhead: wait here in silence for the window that holds it.
            if (dsp) dsp->resetSignal();
            parkedFlag = true;
            silenceTail = true;
            break;
        } else if (f >= LE) {
            if (s.canRestartFromLoadedBeginning) {
                if (dsp) dsp->resetSignal();
                f = 0;
            } else {
                if (dsp) dsp->resetSignal();
                playingFlag = !s.reachedTimelineEnd;
                f = s.stoppedFrame;
                // At the end of a window that is not the track's end, wait for the next window in silence
                // (replaying the last frame every block would be a click train).
                parkedFlag = playingFlag;
                silenceTail = true;
                break;
            }
        }
        const int64_t c = std::min(N - w, E - f);
        if (c <= 0) {
            silenceTail = true;
            break;
        }
        const int64_t o = f - LS;

        if (dsp != nullptr) {
            OpenMasteringPreviewDSP& p = dsp->processor;
            const int K = std::min(std::max(1, s.inputChannelCount), p.channelCount());
            const float* const* in = s.channels.data();
            // Feeds timeline frame `frame` (silence where no window holds it).
            auto feed = [&](int64_t frame) {
                if (frame >= LS && frame < LE) {
                    p.processFrame(in, frame - LS, K, s.stride);
                    return;
                }
                if (frame < LS || frame < s.timelineEndFrame) dsp->fedSilenceAhead = true;
                p.processFrame(kSilentChannels.data(), 0, K, 1);
            };
            if (!dsp->primed) {
                // Pre-roll, output dropped: a look-ahead's worth of loaded frames before the playhead
                // (fewer at the start of the window) to settle the filters, then the look-ahead itself, the
                // D frames from the playhead on. The first frame heard is then the playhead's, processed
                // as in steady playback. At most a few hundred frames, once per reset.
                const int64_t lead = std::min<int64_t>(p.limiterBufferFrameCount(), o);
                for (int64_t i = o - lead; i < o; ++i) p.processFrame(in, i, K, s.stride);
                for (int64_t k = 0; k < D; ++k) feed(lookAheadFrame(f, k));
                dsp->primed = true;
            }
            const std::vector<float>& shaped = p.shapedFrame();
            if (K == 2 && list.count == 2 && list.buffers[0].data && list.buffers[1].data &&
                list.buffers[0].channelCount <= 1 && list.buffers[1].channelCount <= 1 &&
                capacityFrames(list.buffers[0]) >= w + c && capacityFrames(list.buffers[1]) >= w + c) {
                float* out0 = list.buffers[0].data;
                float* out1 = list.buffers[1].data;
                for (int64_t i = 0; i < c; ++i) {
                    feed(lookAheadFrame(f + i, D));
                    out0[w + i] = shaped[0];
                    out1[w + i] = shaped[1];
                }
            } else {
                for (int64_t i = 0; i < c; ++i) {
                    feed(lookAheadFrame(f + i, D));
                    for (uint32_t j = 0; j < list.count; ++j) {
                        OutputBuffer& b = list.buffers[j];
                        if (b.data == nullptr || w + i >= capacityFrames(b)) continue;
                        b.data[(w + i) * strideOf(b)] =
                            shaped[std::min<size_t>(j, static_cast<size_t>(K - 1))];
                    }
                }
            }
            if (s.playbackGain != 1.0f) {
                for (uint32_t j = 0; j < list.count; ++j) {
                    OutputBuffer& b = list.buffers[j];
                    if (b.data == nullptr) continue;
                    const int64_t end = std::min(w + c, capacityFrames(b));
                    const int64_t st = strideOf(b);
                    for (int64_t k = w; k < end; ++k) b.data[k * st] *= s.playbackGain;
                }
            }
        } else {
            const float gain = s.playbackGain;
            for (uint32_t j = 0; j < list.count; ++j) {
                OutputBuffer& b = list.buffers[j];
                if (b.data == nullptr) continue;
                const int channel = std::min<int>(static_cast<int>(j), s.inputChannelCount - 1);
                const float* src =
                    s.channels[static_cast<size_t>(channel)] + static_cast<size_t>(o) * s.stride;
                const int64_t end = std::min(w + c, capacityFrames(b));
                const int64_t st = strideOf(b);
                const size_t is = s.stride;
                if (gain == 1.0f) {
                    for (int64_t k = w; k < end; ++k)
                        b.data[k * st] = safeOutput(src[static_cast<size_t>(k - w) * is]);
                } else {
                    for (int64_t k = w; k < end; ++k) {
                        b.data[k * st] = safeOutput(src[static_cast<size_t>(k - w) * is] * gain);
                    }
                }
            }
        }
        w += c;
        f += c;
        // Played up to the loop's end: the next frame is the loop's start, also for a block that ends here.
        // A playhead left on the end frame would be taken over by a switch as the loop's last frame, and
        // that frame heard twice.
        if (s.loopFrames && f == s.loopFrames->end) f = s.loopFrames->start;
    }
    if (dsp != nullptr) {
        dsp->clipperShaveMeterDb.store(dsp->processor.clipperShaveMeterDb(), std::memory_order_relaxed);
        dsp->limiterGainReductionMeterDb.store(dsp->processor.limiterGainReductionMeterDb(),
                                               std::memory_order_relaxed);
    }

    accumulateLevels(list, w);
    if (silenceTail) zeroFill(list, w, N - w);

    // The next block goes on from here if it cannot take a fresh snapshot.
    s.currentFrame = f;
    s.parked = parkedFlag;
    s.active = playingFlag;
    pendingWriteBack_ = PendingWriteBack{true, s.generation, s.buffer, f, playingFlag, parkedFlag};
    if (beforeWriteBackHook_ != nullptr) beforeWriteBackHook_(beforeWriteBackContext_);
    if (lock_.try_lock()) {
        applyPendingWriteBackLocked();
        lock_.unlock();
    }
    renderEnds_.fetch_add(1);
}

void PCMPlaybackState::accumulateLevels(const OutputBufferList& list, int64_t frameCount) noexcept {
    float blockPeak = 0;
    double squares = 0;
    int64_t total = 0;
    if (frameCount > 0) {
        for (uint32_t j = 0; j < list.count; ++j) {
            const OutputBuffer& b = list.buffers[j];
            if (b.data == nullptr) continue;
            const int64_t m = std::min(frameCount * strideOf(b), static_cast<int64_t>(b.byteSize / 4));
            if (m <= 0) continue;
            float peak = 0;
            float sum = 0;
            for (int64_t k = 0; k < m; ++k) {
                const float v = b.data[k];
                peak = std::max(peak, std::fabs(v));
                sum += v * v;
            }
            blockPeak = std::max(blockPeak, peak);
            squares += sum;
            total += m;
        }
    }
    if (total <= 0) {
        clearLevels();
        return;
    }
    unsentLevels_.peak = std::max(unsentLevels_.peak, blockPeak);
    unsentLevels_.squares += squares;
    unsentLevels_.samples += total;
    publishLevels();
}

void PCMPlaybackState::clearLevels() noexcept {
    unsentLevels_ = LevelSums{};
    unsentLevels_.cleared = true;
    publishLevels();
}

void PCMPlaybackState::publishLevels() noexcept {
    // A full queue (nobody reading while the player is idle) keeps the sums here until there is room.
    if (levelQueue_.push(unsentLevels_)) unsentLevels_ = LevelSums{};
}

// ---------------------------------------------------------------------------------------------------
// Owner operations

void PCMPlaybackState::bumpGenerationLocked() {
    renderStateGeneration_ += 1;
    parked_ = false;
    followRender_.reset();
}

void PCMPlaybackState::bumpGenerationKeepingPlayheadLocked(double previousRate, bool intoWindow) {
    // Over several such changes the write-back still comes from the generation the first one left, in
    // that one's rate.
    RenderFollow follow = followRender_.value_or(RenderFollow{renderStateGeneration_, previousRate, false});
    follow.intoWindow = follow.intoWindow || intoWindow;
    bumpGenerationLocked();
    followRender_ = follow;
}

void PCMPlaybackState::resetLiveDSPLocked() {
    // Applied by the render before its next block with this DSP.
    if (liveDSP_) ++liveDSP_->resetRequests;
}

void PCMPlaybackState::reserveRetireCapacity() {
    // The retire list is the owner's alone (the render never touches it), so it may grow here, before the
    // lock is taken; under the lock a retire then only moves a pointer into reserved room.
    const std::size_t needed = retired_.size() + kMaximumRetiresPerOperation;
    if (retired_.capacity() < needed) retired_.reserve(std::max(needed, 2 * retired_.capacity()));
}

void PCMPlaybackState::retireLocked(std::shared_ptr<const void> object) {
    if (!object) return;
    retired_.push_back(Retired{std::move(object), renderStarts_.load()});
}

bool PCMPlaybackState::mayFreeLocked(const std::shared_ptr<const void>& retired,
                                     bool& renderFallbackRevoked) {
    const void* object = retired.get();
    if (object == nullptr || (object != fallbackBuffer_ && object != fallbackDSP_)) return true;
    // Still held by the live state or a slot: dropping this reference frees nothing. A slider move
    // retires such a reference to the live DSP every time.
    if (object == buffer_.get() || object == liveDSP_.get()) return true;
    for (const auto& slot : preparedSlots_) {
        if (slot && (object == slot->buffer.get() || object == slot->liveDSP.get())) return true;
    }
    // The render may fall back to its last snapshot, which holds this object: take that fallback away
    // first, then make sure no render is under way (one starting later sees the fallback gone). Until the
    // render takes a new snapshot, blocks that cannot take one play silence.
    if (!renderFallbackRevoked) {
        fallbackAllowed_.store(false);
        renderFallbackRevoked = true;
    }
    if (renderStarts_.load() != renderEnds_.load()) return false;
    fallbackBuffer_ = nullptr;
    fallbackDSP_ = nullptr;
    return true;
}

void PCMPlaybackState::drainRetired() {
    std::vector<Retired> freeing;
    freeing.reserve(retired_.size());  // allocated before the lock, like every owner-side allocation
    {
        std::lock_guard l(lock_);
        const uint64_t ended = renderEnds_.load();
        bool revoked = false;
        auto keep = std::partition(retired_.begin(), retired_.end(), [&](const Retired& r) {
            return r.stamp > ended || !mayFreeLocked(r.object, revoked);
        });
        std::move(keep, retired_.end(), std::back_inserter(freeing));
        retired_.erase(keep, retired_.end());
    }
    reserveRetireCapacity();
    if (freeing.empty() || !retiredRelease_) return;  // freed here, outside every lock
    std::vector<std::shared_ptr<const void>> objects;
    objects.reserve(freeing.size());
    for (Retired& retired : freeing) objects.push_back(std::move(retired.object));
    retiredRelease_(std::move(objects));
}

std::size_t PCMPlaybackState::retiredCount() const {
    std::lock_guard l(lock_);
    return retired_.size();
}

void PCMPlaybackState::setTransientMute(bool muted) {
    std::lock_guard l(lock_);
    if (muted == transientMuted_) return;
    if (buffer_)
        bumpGenerationKeepingPlayheadLocked(rateForDivision(buffer_->sampleRate()), false);
    else
        bumpGenerationLocked();
    transientMuted_ = muted;
    if (!muted) resetLiveDSPLocked();
}

void PCMPlaybackState::setPlayingLocked(bool playing) {
    if (buffer_) {
        if (playing_ != playing) {
            playing_ = playing;
            bumpGenerationKeepingPlayheadLocked(rateForDivision(buffer_->sampleRate()), false);
        }
    } else if (playing_) {
        playing_ = false;
        bumpGenerationLocked();
    }
}

void PCMPlaybackState::setPlaying(bool playing) {
    std::lock_guard l(lock_);
    setPlayingLocked(playing);
}

int64_t PCMPlaybackState::intoLoopLocked(int64_t frame, const PcmBuffer& buffer) const {
    const auto loop = loopFrameRangeLocked(buffer);
    if (!loop) return frame;
    return std::clamp(frame, loop->start, std::max(loop->start, loop->end - 1));
}

int64_t PCMPlaybackState::activationFrameLocked(std::optional<double> time,
                                                std::optional<double> previousRate) const {
    const PcmBuffer& b = *buffer_;
    if (time || !previousRate) return intoLoopLocked(frameIndexLocked(time.value_or(0.0), b), b);
    return followedFrameLocked(currentFrame_, *previousRate);
}

std::optional<double> PCMPlaybackState::bumpGenerationForActivationLocked(std::optional<double> time) {
    const std::optional<double> previousRate =
        buffer_ ? std::optional<double>(rateForDivision(buffer_->sampleRate())) : std::nullopt;
    if (!time && previousRate)
        bumpGenerationKeepingPlayheadLocked(*previousRate, true);
    else
        bumpGenerationLocked();
    return previousRate;
}

int64_t PCMPlaybackState::followedFrameLocked(int64_t playhead, double previousRate) const {
    const PcmBuffer& b = *buffer_;
    // The frame the render goes on from, not a time read back from it (which can fall short of it).
    const double r = rateForDivision(b.sampleRate());
    int64_t frame = playhead;
    if (previousRate != r) frame = frameAtTime(timeAtFrame(playhead, previousRate), r);
    if (const auto loop = loopFrameRangeLocked(b)) {
        // A block that ended on the loop's end left the playhead there: the render goes on at the loop's
        // start. Inside the loop it stays, loaded or not, as a seek puts it.
        return frame == loop->end ? loop->start : intoLoopLocked(frame, b);
    }
    const int64_t start = loadedStartFrameLocked(b);
    return std::clamp(frame, start, start + std::max<int64_t>(static_cast<int64_t>(b.frameLength()) - 1, 0));
}

double PCMPlaybackState::seekLocked(double time) {
    if (!buffer_) return 0;
    const PcmBuffer& b = *buffer_;
    // Under a loop the time goes into the loop first, loaded or not: a loop start outside the loaded window
    // is where the playhead goes (its window is read), not a frame of the loaded window that the loop would
    // then move to its end.
    const int64_t frame =
        loopFrameRangeLocked(b)
            ? intoLoopLocked(frameAtTime(time, b.sampleRate()), b)
            : frameIndexLocked(time, b);
    if (frame != currentFrame_) {
        currentFrame_ = frame;
        bumpGenerationLocked();
    }
    resetLiveDSPLocked();
    return timeAtFrame(frame, buffer_->sampleRate());
}

double PCMPlaybackState::seek(double time) {
    std::lock_guard l(lock_);
    return seekLocked(time);
}

std::optional<double> PCMPlaybackState::prepareToPlay() {
    std::lock_guard l(lock_);
    if (!buffer_) return std::nullopt;
    const PcmBuffer& b = *buffer_;
    int64_t target;
    if (const auto loop = loopFrameRangeLocked(b)) {
        if (loop->start <= currentFrame_ && currentFrame_ < loop->end) return std::nullopt;
        target = loop->start;
    } else {
        const int64_t start = loadedStartFrameLocked(b);
        if (currentFrame_ < start + static_cast<int64_t>(b.frameLength()) - 1) return std::nullopt;
        target = start;
    }
    currentFrame_ = target;
    bumpGenerationLocked();
    resetLiveDSPLocked();
    return timeAtFrame(target, b.sampleRate());
}

PlaybackPositionSnapshot PCMPlaybackState::playbackSnapshot() const {
    std::lock_guard l(lock_);
    PlaybackPositionSnapshot s;
    if (!buffer_) return s;
    const PcmBuffer& b = *buffer_;
    s.position = timeAtFrame(currentFrame_, b.sampleRate());
    s.duration = timelineDurationLocked(b);
    s.readyDuration = s.duration;
    s.loadedStart = startTimeOrZero(bufferStartTime_);
    s.loadedEnd =
        timeAtFrame(loadedStartFrameLocked(b) + static_cast<int64_t>(b.frameLength()), b.sampleRate());
    s.playing = playing_;
    return s;
}

void PCMPlaybackState::clearLocked() {
    bumpGenerationLocked();
    retireLocked(std::move(buffer_));
    buffer_.reset();
    bufferStartTime_ = 0;
    retireLocked(std::move(liveDSP_));
    liveDSP_.reset();
    processingMode_ = PlaybackProcessingMode::bypass();
    timelineDuration_.reset();
    loadedReadyDuration_.reset();
    for (auto& slot : preparedSlots_) {
        if (slot) {
            retireLocked(std::move(slot->buffer));
            retireLocked(std::move(slot->liveDSP));
        }
        slot.reset();
    }
    activePreparedSlot_.reset();
    loopRange_.reset();
    playbackGain_ = 1.0f;
    currentFrame_ = 0;
    playing_ = false;
    transientMuted_ = false;
}

void PCMPlaybackState::reset() {
    reserveRetireCapacity();
    {
        std::lock_guard l(lock_);
        clearLocked();
    }
    resetLevelMeters();
}

void PCMPlaybackState::resetLevelMeters() {
    LevelSums discarded;
    while (levelQueue_.pop(discarded)) {
    }
    lastConsumedLevelMeters_ = PlaybackLevelMeters{};
}

void PCMPlaybackState::setLoopRangeLocked(const std::optional<PreviewLoopRange>& range) {
    std::optional<PreviewLoopRange> normalized;
    if (buffer_) normalized = normalizedLoopRange(range, timelineDurationLocked(*buffer_), 0.5);
    const bool changed = normalized != loopRange_;
    if (changed) resetLiveDSPLocked();
    loopRange_ = normalized;
    bool moved = false;
    if (buffer_) {
        const int64_t placed = intoLoopLocked(currentFrame_, *buffer_);
        moved = placed != currentFrame_;
        currentFrame_ = placed;
    }
    if (moved)
        bumpGenerationLocked();
    else if (changed && buffer_)
        bumpGenerationKeepingPlayheadLocked(rateForDivision(buffer_->sampleRate()), false);
    else if (changed)
        bumpGenerationLocked();
}

void PCMPlaybackState::setLoopRange(const std::optional<PreviewLoopRange>& range) {
    std::lock_guard l(lock_);
    setLoopRangeLocked(range);
}

double PCMPlaybackState::setLoopRange(const std::optional<PreviewLoopRange>& range, double time) {
    std::lock_guard l(lock_);
    setLoopRangeLocked(range);
    return seekLocked(time);
}

bool PCMPlaybackState::loopSendsToStartLocked(const PcmBuffer& buffer,
                                              const std::optional<PreviewLoopRange>& range) const {
    const auto frames = loopFrameRangeLocked(buffer, range);
    if (!frames) return false;
    // A playhead resting on the start of the loop that plays stays on the start as the loop moves: a loop
    // dragged out right to left from where it put the playhead starts at its start, not at its end.
    if (const auto playing = loopFrameRangeLocked(buffer); playing && currentFrame_ == playing->start) return true;
    // The render never rests on a loop's end (a block that ends there goes on at the start): a frame there
    // is outside, as the render takes it.
    return !(frames->start <= currentFrame_ && currentFrame_ < frames->end);
}

std::optional<bool> PCMPlaybackState::loopSendsToStart(const std::optional<PreviewLoopRange>& range) const {
    std::lock_guard l(lock_);
    if (!buffer_) return std::nullopt;
    return loopSendsToStartLocked(*buffer_, range);
}

PCMPlaybackState::LoopPlacement PCMPlaybackState::setLoopRangeAtPlayhead(
    const std::optional<PreviewLoopRange>& range, double endMargin) {
    std::lock_guard l(lock_);
    if (!buffer_) {
        setLoopRangeLocked(range);
        return {};
    }
    // Judged before the loop changes: the loop that plays until now is the one whose start the playhead
    // may rest on.
    const bool toStart = loopSendsToStartLocked(*buffer_, range);
    const int64_t before = currentFrame_;
    setLoopRangeLocked(range);
    const PcmBuffer& b = *buffer_;
    const double r = b.sampleRate();
    if (const auto loop = loopFrameRangeLocked(b)) {
        int64_t target = loop->start;
        if (!toStart) {
            const int64_t last =
                std::max(loop->start, frameAtTime(std::max(loopRange_->start, loopRange_->end - endMargin), r));
            target = std::min(before, last);
        }
        if (target != currentFrame_) {
            currentFrame_ = target;
            bumpGenerationLocked();
        }
    }
    const bool moved = currentFrame_ != before;
    if (moved) resetLiveDSPLocked();
    return {timeAtFrame(currentFrame_, r), moved};
}

void PCMPlaybackState::setLoopRangeAroundPlayhead(const std::optional<PreviewLoopRange>& range) {
    std::lock_guard l(lock_);
    if (!buffer_) return;
    const auto frames = loopFrameRangeLocked(*buffer_, range);
    if (frames && frames->start <= currentFrame_ && currentFrame_ < frames->end) setLoopRangeLocked(range);
}

bool PCMPlaybackState::holdsFrameAt(double time) const {
    std::lock_guard l(lock_);
    return buffer_ && framesHoldTime(startTimeOrZero(bufferStartTime_), buffer_->frameLength(), time,
                                     buffer_->sampleRate());
}

void PCMPlaybackState::setPlaybackGain(float gain) {
    std::lock_guard l(lock_);
    const float g = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 1.0f;
    if (std::abs(g - playbackGain_) <= 1e-6f) return;
    playbackGain_ = g;
    if (activePreparedSlot_) {
        auto& slot = preparedSlots_[static_cast<size_t>(*activePreparedSlot_)];
        if (slot) slot->playbackGain = g;
    }
}

PlaybackLevelMeters PCMPlaybackState::consumeLevelMeters() {
    LevelSums total;
    LevelSums block;
    while (levelQueue_.pop(block)) {
        if (block.cleared) {
            total = LevelSums{};
            lastConsumedLevelMeters_ = PlaybackLevelMeters{};
        }
        total.peak = std::max(total.peak, block.peak);
        total.squares += block.squares;
        total.samples += block.samples;
    }
    if (total.samples <= 0) return lastConsumedLevelMeters_;
    const double meanSquare = std::max(0.0, total.squares / static_cast<double>(total.samples));
    lastConsumedLevelMeters_ = PlaybackLevelMeters{dbOrFloor(total.peak), dbOrFloor(std::sqrt(meanSquare))};
    return lastConsumedLevelMeters_;
}

namespace {
double readoutFloor(float value) {
    return (std::isfinite(value) && value > 0) ? static_cast<double>(value) : 0.0;
}
}  // namespace

double PCMPlaybackState::clipperShaveReadout() const {
    std::lock_guard l(lock_);
    return liveDSP_ ? readoutFloor(liveDSP_->clipperShaveMeterDb.load(std::memory_order_relaxed)) : 0.0;
}

double PCMPlaybackState::limiterGainReductionReadout() const {
    std::lock_guard l(lock_);
    return liveDSP_ ? readoutFloor(liveDSP_->limiterGainReductionMeterDb.load(std::memory_order_relaxed))
                    : 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Slots and live mode

bool PCMPlaybackState::canReuseLiveDSPLocked(const PcmBuffer& newBuffer, const PlaybackProcessingMode& mode,
                                             double time, bool usePlayhead,
                                             std::optional<bool> continuingPlayback,
                                             double bufferStartTime) const {
    if (!liveDSP_ || !buffer_) return false;
    if (!(processingMode_ == mode)) return false;
    if (!(PCMFormatSignature::of(*buffer_) == PCMFormatSignature::of(newBuffer))) return false;
    if (continuingPlayback && !(playing_ && *continuingPlayback)) return false;
    const double position =
        usePlayhead ? timeAtFrame(currentFrame_, buffer_->sampleRate()) : time;
    if (!std::isfinite(position)) return false;
    const double start = startTimeOrZero(bufferStartTime);
    const double end = start + newBuffer.frameLength() / rateForDivision(newBuffer.sampleRate());
    return position >= start - 0.01 && position <= end + 0.01;
}

bool PCMPlaybackState::canReuseLiveDSP(const PcmBuffer& newBuffer, const PlaybackProcessingMode& mode,
                                       double time, bool usePlayhead, std::optional<bool> continuingPlayback,
                                       double bufferStartTime) const {
    std::lock_guard l(lock_);
    return canReuseLiveDSPLocked(newBuffer, mode, time, usePlayhead, continuingPlayback, bufferStartTime);
}

void PCMPlaybackState::prepareSlot(PreviewPlaybackSlot slot, std::shared_ptr<const PcmBuffer> buffer,
                                   double bufferStartTime, std::optional<double> timelineDuration,
                                   std::optional<double> readyDuration, const PlaybackProcessingMode& mode,
                                   float playbackGain) {
    if (!buffer) return;
    drainRetired();
    const float gain = std::isfinite(playbackGain) ? std::clamp(playbackGain, 0.0f, 1.0f) : 1.0f;
    const double start = std::isfinite(bufferStartTime) ? std::max(0.0, bufferStartTime) : 0.0;
    const size_t index = static_cast<size_t>(slot);

    enum class Decision { unchanged, reuse, build };
    auto decide = [&]() {
        const auto& existing = preparedSlots_[index];
        if (existing && existing->buffer == buffer && existing->bufferStartTime == start &&
            existing->timelineDuration == timelineDuration && existing->readyDuration == readyDuration &&
            existing->processingMode == mode && std::abs(existing->playbackGain - gain) <= 1e-6f) {
            return Decision::unchanged;
        }
        if (activePreparedSlot_ == slot && liveDSP_ && buffer_ &&
            canReuseLiveDSPLocked(*buffer, mode, 0, true, std::nullopt, start)) {
            return Decision::reuse;
        }
        return Decision::build;
    };
    auto apply = [&](Decision d, std::shared_ptr<RealtimeMasteringDSP> built) {
        if (d == Decision::unchanged) return;
        std::shared_ptr<RealtimeMasteringDSP> dsp = d == Decision::reuse ? liveDSP_ : std::move(built);
        auto& stored = preparedSlots_[index];
        if (stored) {
            retireLocked(std::move(stored->buffer));
            retireLocked(std::move(stored->liveDSP));
        }
        stored = PCMPreparedPlaybackSlot{buffer, start, timelineDuration, readyDuration, mode, gain, dsp};
        if (activePreparedSlot_ == slot) {
            retireLocked(std::move(buffer_));
            buffer_ = buffer;
            bufferStartTime_ = start;
            timelineDuration_ = timelineDuration;
            loadedReadyDuration_ = readyDuration;
            processingMode_ = mode;
            playbackGain_ = gain;
            if (liveDSP_ != dsp) retireLocked(std::move(liveDSP_));
            liveDSP_ = dsp;
            // The window of the same audio, replaced where it plays.
            bumpGenerationKeepingPlayheadLocked(rateForDivision(buffer_->sampleRate()), false);
        }
    };

    {
        std::lock_guard l(lock_);
        const Decision d = decide();
        if (d != Decision::build) {
            apply(d, nullptr);
            return;
        }
    }
    // A new DSP allocates and designs filters: never under the lock the audio thread waits on.
    std::shared_ptr<RealtimeMasteringDSP> built = makeLiveDSP(mode, *buffer);
    std::lock_guard l(lock_);
    const Decision d = decide();
    apply(d, d == Decision::build ? std::move(built) : nullptr);
    if (built) retireLocked(std::move(built));
}

std::optional<double> PCMPlaybackState::activatePreparedSlot(PreviewPlaybackSlot slot,
                                                             const std::optional<PreviewLoopRange>& loop,
                                                             bool play, std::optional<double> time) {
    drainRetired();
    std::lock_guard l(lock_);
    const auto& prepared = preparedSlots_[static_cast<size_t>(slot)];
    if (!prepared || !prepared->buffer) return std::nullopt;
    const std::optional<double> previousRate = bumpGenerationForActivationLocked(time);
    activePreparedSlot_ = slot;
    const std::shared_ptr<RealtimeMasteringDSP> previous = liveDSP_;
    retireLocked(std::move(buffer_));
    buffer_ = prepared->buffer;
    bufferStartTime_ = prepared->bufferStartTime;
    timelineDuration_ = prepared->timelineDuration;
    loadedReadyDuration_ = prepared->readyDuration;
    processingMode_ = prepared->processingMode;
    playbackGain_ = prepared->playbackGain;
    retireLocked(std::move(liveDSP_));
    liveDSP_ = prepared->liveDSP;
    if (liveDSP_ && liveDSP_ != previous) resetLiveDSPLocked();
    retireLocked(previous);

    const PcmBuffer& b = *buffer_;
    loopRange_ = normalizedLoopRange(loop, timelineDurationLocked(b), 0.5);
    playing_ = play;
    currentFrame_ = activationFrameLocked(time, previousRate);
    return timeAtFrame(currentFrame_, b.sampleRate());
}

void PCMPlaybackState::clearPreparedSlots() {
    reserveRetireCapacity();
    std::lock_guard l(lock_);
    for (auto& slot : preparedSlots_) {
        if (slot) {
            retireLocked(std::move(slot->buffer));
            retireLocked(std::move(slot->liveDSP));
        }
        slot.reset();
    }
    activePreparedSlot_.reset();
}

void PCMPlaybackState::updateLiveMastering(const PlaybackProcessingMode& mode) {
    drainRetired();
    // A DSP to build is built before the lock is taken.
    std::shared_ptr<const PcmBuffer> bufferForBuild;
    {
        std::lock_guard l(lock_);
        if (mode == processingMode_) return;
        if (buffer_ && !mode.isBypass() && !liveDSP_) bufferForBuild = buffer_;
    }
    std::shared_ptr<RealtimeMasteringDSP> built;
    if (bufferForBuild) built = makeLiveDSP(mode, *bufferForBuild);

    std::shared_ptr<RealtimeMasteringDSP> pushTarget;
    {
        std::lock_guard l(lock_);
        if (mode == processingMode_) {
            retireLocked(std::move(built));
            retireLocked(std::move(bufferForBuild));
            return;
        }
        processingMode_ = mode;
        if (buffer_) {
            if (mode.isBypass()) {
                retireLocked(std::move(liveDSP_));
                liveDSP_.reset();
            } else if (liveDSP_) {
                pushTarget = liveDSP_;
            } else {
                // Built for the buffer seen before; a different buffer meanwhile gets its own.
                liveDSP_ = (built && bufferForBuild == buffer_) ? built : nullptr;
                if (!liveDSP_) pushTarget.reset();
            }
            if (activePreparedSlot_) {
                auto& slot = preparedSlots_[static_cast<size_t>(*activePreparedSlot_)];
                if (slot) {
                    slot->processingMode = mode;
                    if (slot->liveDSP != liveDSP_) retireLocked(std::move(slot->liveDSP));
                    slot->liveDSP = liveDSP_;
                }
            }
        } else {
            retireLocked(std::move(liveDSP_));
            liveDSP_.reset();
        }
        if (built && built != liveDSP_) retireLocked(std::move(built));
        retireLocked(std::move(bufferForBuild));
    }
    if (!pushTarget || !mode.liveMastering) return;
    // Settings and filter designs are computed before the DSP lock; under it only the swap-in.
    const auto& live = *mode.liveMastering;
    const OpenPreviewSettings settings = buildPreviewSettings(
        live.options, live.baselineOptions, mode.analysis(), pushTarget->processor.sampleRate());
    // Handed over under the lock, so that one owner posts at a time; the render applies them.
    std::lock_guard l(lock_);
    pushTarget->targets.post(settings);
    retireLocked(std::move(pushTarget));
}

void PCMPlaybackState::installWindow(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                                     std::optional<double> timelineDuration,
                                     std::optional<double> readyDuration, const PlaybackProcessingMode& mode,
                                     float playbackGain, std::optional<double> time, bool play) {
    installWindowImpl(std::move(buffer), bufferStartTime, timelineDuration, readyDuration, mode, playbackGain,
                      time, play, nullptr);
}

void PCMPlaybackState::installWindow(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                                     std::optional<double> timelineDuration,
                                     std::optional<double> readyDuration, const PlaybackProcessingMode& mode,
                                     float playbackGain, std::optional<double> time, bool play,
                                     const std::optional<PreviewLoopRange>& loop) {
    installWindowImpl(std::move(buffer), bufferStartTime, timelineDuration, readyDuration, mode, playbackGain,
                      time, play, &loop);
}

void PCMPlaybackState::installWindowImpl(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                                         std::optional<double> timelineDuration,
                                         std::optional<double> readyDuration,
                                         const PlaybackProcessingMode& mode, float playbackGain,
                                         std::optional<double> time, bool play,
                                         const std::optional<PreviewLoopRange>* loop) {
    if (!buffer) return;
    drainRetired();
    const float gain = std::isfinite(playbackGain) ? std::clamp(playbackGain, 0.0f, 1.0f) : 1.0f;
    const double start = std::isfinite(bufferStartTime) ? std::max(0.0, bufferStartTime) : 0.0;
    bool reuse;
    {
        std::lock_guard l(lock_);
        reuse = canReuseLiveDSPLocked(*buffer, mode, time.value_or(0.0), !time, play, start);
    }
    std::shared_ptr<RealtimeMasteringDSP> built;
    if (!reuse) built = makeLiveDSP(mode, *buffer);
    for (;;) {
        std::unique_lock l(lock_);
        reuse = canReuseLiveDSPLocked(*buffer, mode, time.value_or(0.0), !time, play, start);
        if (!reuse && !built && !mode.isBypass()) {
            // Rare: the playhead moved out of reach between the two looks. Build without the lock the
            // audio thread waits on, then look again; the second look has a DSP either way.
            l.unlock();
            built = makeLiveDSP(mode, *buffer);
            continue;
        }
        if (reuse) {
            retireLocked(std::move(built));
            built = liveDSP_;
        }
        const std::optional<double> previousRate = bumpGenerationForActivationLocked(time);
        activePreparedSlot_.reset();
        retireLocked(std::move(buffer_));
        buffer_ = std::move(buffer);
        bufferStartTime_ = start;
        timelineDuration_ = timelineDuration;
        loadedReadyDuration_ = readyDuration;
        processingMode_ = mode;
        playbackGain_ = gain;
        if (liveDSP_ != built) {
            retireLocked(std::move(liveDSP_));
            liveDSP_ = std::move(built);
            resetLiveDSPLocked();
        }
        const PcmBuffer& b = *buffer_;
        loopRange_ = normalizedLoopRange(loop ? *loop : loopRange_, timelineDurationLocked(b), 0.5);
        currentFrame_ = activationFrameLocked(time, previousRate);
        playing_ = play;
        return;
    }
}

// ---------------------------------------------------------------------------------------------------
// Readers

bool PCMPlaybackState::hasBuffer() const {
    std::lock_guard l(lock_);
    return buffer_ != nullptr;
}

bool PCMPlaybackState::isPlaying() const {
    std::lock_guard l(lock_);
    return playing_;
}

std::optional<double> PCMPlaybackState::loadedTimelineDuration() const {
    std::lock_guard l(lock_);
    if (!buffer_) return std::nullopt;
    return timelineDurationLocked(*buffer_);
}

double PCMPlaybackState::sampleRate() const {
    std::lock_guard l(lock_);
    return buffer_ ? buffer_->sampleRate() : 0.0;
}

int64_t PCMPlaybackState::currentFrame() const {
    std::lock_guard l(lock_);
    return currentFrame_;
}

uint64_t PCMPlaybackState::renderStateGeneration() const {
    std::lock_guard l(lock_);
    return renderStateGeneration_;
}

std::optional<PreviewPlaybackSlot> PCMPlaybackState::activePreparedSlot() const {
    std::lock_guard l(lock_);
    return activePreparedSlot_;
}

std::optional<PCMPreparedPlaybackSlot> PCMPlaybackState::preparedSlot(PreviewPlaybackSlot slot) const {
    std::lock_guard l(lock_);
    return preparedSlots_[static_cast<size_t>(slot)];
}

std::shared_ptr<RealtimeMasteringDSP> PCMPlaybackState::liveDSP() const {
    std::lock_guard l(lock_);
    return liveDSP_;
}

PlaybackProcessingMode PCMPlaybackState::processingMode() const {
    std::lock_guard l(lock_);
    return processingMode_;
}

float PCMPlaybackState::playbackGain() const {
    std::lock_guard l(lock_);
    return playbackGain_;
}

std::optional<PreviewLoopRange> PCMPlaybackState::loopRange() const {
    std::lock_guard l(lock_);
    return loopRange_;
}

std::optional<LoopFrames> PCMPlaybackState::loopFrames() const {
    std::lock_guard l(lock_);
    if (!buffer_) return std::nullopt;
    return loopFrameRangeLocked(*buffer_);
}

std::optional<LoopFrames> PCMPlaybackState::loopFramesFor(const std::optional<PreviewLoopRange>& range) const {
    std::lock_guard l(lock_);
    if (!buffer_) return std::nullopt;
    return loopFrameRangeLocked(*buffer_, range);
}

bool PCMPlaybackState::isParked() const {
    std::lock_guard l(lock_);
    return parked_;
}

void PCMPlaybackState::setBeforeWriteBackHookForTesting(void (*hook)(void*), void* context) {
    std::lock_guard l(lock_);
    beforeWriteBackHook_ = hook;
    beforeWriteBackContext_ = context;
}

}  // namespace zantoro
