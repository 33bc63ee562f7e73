#include "preview/audio_preview_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/number_format.h"
#include "preview/playback_ahead.h"

namespace zantoro {

namespace {

// A window request that got no answer (dropped, or failed in the view model) is asked for again after
// this long, so a parked playhead cannot wait in silence for ever.
constexpr double kWindowRequestRetrySeconds = 1.0;
// The next window is asked for once what is loaded holds less than this much of what plays next.
constexpr double kWindowLookAheadSeconds = 6.0;

void writeToStandardOutput(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

AudioPreviewEngine::AudioPreviewEngine(AudioOutputDeviceFactory deviceFactory, Scheduler& scheduler,
                                       const Clock& clock, SettingsStore& settings,
                                       DiagnosticSink diagnostics)
    : deviceFactory_(std::move(deviceFactory)),
      scheduler_(scheduler),
      clock_(clock),
      settings_(settings),
      diagnostics_(diagnostics ? std::move(diagnostics) : DiagnosticSink(writeToStandardOutput)),
      device_(deviceFactory_()),
      lastLevelMeterDisplayUpdate_(clock.now()) {
    settings_.setBool(kReturnToStartOnStopKey, true);
}

AudioPreviewEngine::~AudioPreviewEngine() {
    cancelDisplayTimer();
    // The audio thread must be gone before the state it renders from.
    if (device_) device_->stop();
}

AudioPreviewEngine::PublishScope::~PublishScope() {
    if (--engine_.publishDepth_ == 0) {
        if (const auto changed = engine_.publishedStateChanged) changed();
    }
}

void AudioPreviewEngine::setReturnToStartOnStop(bool value) {
    if (value == returnToStartOnStop_) return;
    PublishScope publish(*this);
    returnToStartOnStop_ = value;
    settings_.setBool(kReturnToStartOnStopKey, value);
}

// ---------------------------------------------------------------------------------------------------
// Transport

void AudioPreviewEngine::prepareFormat(const PCMFormatSignature& format) {
    if (currentFormatSignature_ && *currentFormatSignature_ == format && hasSourceNode_) return;
    // Devices are stopped and replaced without holding any state lock: stopping waits for the callback,
    // which may be waiting for that lock.
    device_->stop();
    device_->reset();
    device_ = deviceFactory_();
    device_->configure(AudioOutputFormat{format.sampleRate, format.channelCount},
                       &PCMPlaybackState::renderCallback, &state_);
    hasSourceNode_ = true;
    state_.clearPreparedSlots();
    state_.drainRetired();
    currentFormatSignature_ = format;
}

void AudioPreviewEngine::startEngineIfNeeded() {
    if (!device_->isRunning()) device_->start();
    lastStartError_.reset();
}

void AudioPreviewEngine::showPosition(double position) {
    currentTime_ = position;
    heardPosition_.jumped(position);
}

void AudioPreviewEngine::failStart(const Error& error) {
    state_.setPlaying(false);
    isPlaying_ = false;
    resetLevelMeters();
    clipperShaveDb_ = 0;
    limiterGainReductionDb_ = 0;
    cancelDisplayTimer();
    lastStartError_ = error;
}

void AudioPreviewEngine::play() {
    PublishScope publish(*this);
    if (!state_.hasBuffer()) return;
    if (const auto placed = state_.prepareToPlay()) showPosition(*placed);
    try {
        startEngineIfNeeded();
    } catch (const Error& e) {
        failStart(e);
        diagnostics_(std::string("Zantoro playback failed: ") + e.description);
        return;
    } catch (const std::exception& e) {
        failStart(Error(std::string(kAudioOutputErrorDomain), 0, e.what()));
        diagnostics_(std::string("Zantoro playback failed: ") + e.what());
        return;
    }
    state_.setPlaying(true);
    isPlaying_ = true;
    // The sound starts from the render's position, which the picture may have shown the latency behind.
    const double from = state_.playbackSnapshot().position;
    showPosition(from);
    updatePlaybackStartAnchor(false, from);
    startDisplayTimer();
}

std::optional<double> AudioPreviewEngine::pause(bool returnToStart) {
    PublishScope publish(*this);
    const std::optional<double> target = returnToStart ? resolvedReturnTarget() : std::nullopt;
    if (!isPlaying_) return target;
    clipperShaveDb_ = state_.clipperShaveReadout();
    limiterGainReductionDb_ = state_.limiterGainReductionReadout();
    state_.setPlaying(false);
    isPlaying_ = false;
    // What the device still holds plays out: the sound stops where the render did.
    showPosition(state_.playbackSnapshot().position);
    resetLevelMeters();
    cancelDisplayTimer();
    if (!target) {
        resetMeterReadouts();
        return std::nullopt;
    }
    return seekToReturnTarget();
}

std::optional<double> AudioPreviewEngine::resolvedReturnTarget() const {
    if (const auto loopStart = activeLoopStartTime()) return loopStart;
    if (returnToStartOnStop_) return playbackStartAnchor_;
    return std::nullopt;
}

std::optional<double> AudioPreviewEngine::seekToReturnTarget() {
    PublishScope publish(*this);
    const std::optional<double> target = resolvedReturnTarget();
    if (!target) {
        resetMeterReadouts();
        return std::nullopt;
    }
    showPosition(state_.seek(*target));
    resetMeterReadouts();
    return target;
}

void AudioPreviewEngine::seek(double time) {
    PublishScope publish(*this);
    const double placed = state_.seek(time);
    showPosition(placed);
    updatePlaybackStartAnchor(false, placed);
    if (!isPlaying_) resetMeterReadouts();
}

void AudioPreviewEngine::stop() {
    PublishScope publish(*this);
    state_.setTransientMute(false);
    state_.reset();
    device_->stop();
    device_->reset();
    hasSourceNode_ = false;
    currentFormatSignature_.reset();
    isPlaying_ = false;
    showPosition(0);
    duration_ = 1.0;
    readyDuration_ = 0;
    resetLevelMeters();
    clipperShaveDb_ = 0;
    limiterGainReductionDb_ = 0;
    loopRange_.reset();
    isLooping_ = false;
    playbackStartAnchor_.reset();
    lastStreamingWindowRequestTime_.reset();
    readAheadAsked_.reset();
    cancelDisplayTimer();
    state_.drainRetired();
}

void AudioPreviewEngine::updatePlaybackStartAnchor(bool onlyIfUnset, double time) {
    if (!std::isfinite(time)) return;
    if (loopRange_ || isLooping_) {
        playbackStartAnchor_.reset();
        return;
    }
    if (onlyIfUnset && playbackStartAnchor_) return;
    playbackStartAnchor_ = std::max(0.0, time);
}

double AudioPreviewEngine::playbackProgress() const {
    if (!(duration_ > 0)) return 0;
    const double p = currentTime_ / duration_;
    if (!std::isfinite(p)) return 0;
    return std::clamp(p, 0.0, 1.0);
}

std::string AudioPreviewEngine::playbackProgressText() const {
    return formatInteger(static_cast<int64_t>(std::trunc(playbackProgress() * 100.0))) + "%";
}

std::optional<double> AudioPreviewEngine::returnTargetTime() const {
    if (!isPlaying_) return std::nullopt;
    if (const auto loopStart = activeLoopStartTime()) return loopStart;
    if (returnToStartOnStop_) return playbackStartAnchor_;
    return std::nullopt;
}

std::optional<double> AudioPreviewEngine::activeLoopStartTime() const {
    if (!isLooping_ || !loopRange_) return std::nullopt;
    return std::clamp(loopRange_->start, 0.0, std::max(0.0, duration_));
}

// ---------------------------------------------------------------------------------------------------
// Loop and meters

void AudioPreviewEngine::toggleLooping() {
    PublishScope publish(*this);
    if (!loopRange_) {
        const auto range = defaultLoopRange(currentTime_, duration_);
        if (!range) return;
        setLoopRange(range, true, true);
        return;
    }
    if (isLooping_) {
        clearLoopRange();
        return;
    }
    // Inside the loop the sound plays on; outside it goes to the loop's start: judged by the render's own
    // frame when the loop is set (setLoopRange), not by the picture, a latency behind.
    setLoopRange(*loopRange_, true, false);
}

std::optional<PreviewLoopRange> AudioPreviewEngine::publishLoopRange(
    const std::optional<PreviewLoopRange>& range, bool looping) {
    const auto normalized = normalizedLoopRange(range, duration_, 0.5);
    if (!normalized) {
        clearLoopRange();
        return std::nullopt;
    }
    loopRange_ = normalized;
    isLooping_ = looping;
    playbackStartAnchor_.reset();
    return normalized;
}

void AudioPreviewEngine::setLoopRange(const std::optional<PreviewLoopRange>& range, bool looping,
                                      bool moveToLoopStart) {
    PublishScope publish(*this);
    const auto normalized = publishLoopRange(range, looping);
    if (!normalized) return;
    if (!looping) {
        state_.setLoopRange(std::nullopt);
        return;
    }
    // The loop and the playhead's new place in one step: no block is rendered between them. A playhead
    // inside stays where the render has it (not where the picture shows it, a latency behind: that would
    // play the latency again), at most 0.01 s before the end; whether it is inside is judged there too, by
    // the render's frame at that moment (loopEditTarget told the caller what it was a step before).
    if (moveToLoopStart || !state_.hasBuffer()) {
        showPosition(state_.setLoopRange(normalized, normalized->start));
    } else if (const auto placed = state_.setLoopRangeAtPlayhead(normalized, 0.01); placed.moved) {
        showPosition(placed.time);
    }
    if (!isPlaying_) resetMeterReadouts();
}

void AudioPreviewEngine::setLoopRangeAwaitingStart(const PreviewLoopRange& range) {
    PublishScope publish(*this);
    const auto normalized = publishLoopRange(range, true);
    if (!normalized) return;
    // Sent to the start now, the render would find no audio there and play silence until it is read.
    state_.setLoopRangeAroundPlayhead(normalized);
    if (!isPlaying_) resetMeterReadouts();
}

std::optional<double> AudioPreviewEngine::loopEditTarget(const std::optional<PreviewLoopRange>& range,
                                                         bool looping, bool moveToLoopStart) const {
    const auto normalized = normalizedLoopRange(range, duration_, 0.5);
    if (!normalized || !looping) return std::nullopt;
    if (moveToLoopStart) return normalized->start;
    // Judged in the render's frames (PCMPlaybackState::loopSendsToStart): a playhead placed at a time can
    // sit a hair before it (its frame's time), which counts as inside a loop that ends there although that
    // frame is the loop's end.
    const std::optional<bool> toStart = state_.loopSendsToStart(normalized);
    if (toStart && !*toStart) return std::nullopt;
    return normalized->start;
}

void AudioPreviewEngine::clearLoopRange() {
    PublishScope publish(*this);
    state_.setTransientMute(false);
    loopRange_.reset();
    isLooping_ = false;
    state_.setLoopRange(std::nullopt);
    if (isPlaying_) {
        // Play went on from the render's position, and Stop comes back to one: the picture trails it.
        updatePlaybackStartAnchor(false, state_.playbackSnapshot().position);
    } else {
        playbackStartAnchor_.reset();
    }
}

void AudioPreviewEngine::applyLoopRangeToRenderer() {
    PublishScope publish(*this);
    if (!loopRange_) {
        state_.setLoopRange(std::nullopt);
        return;
    }
    const auto normalized = normalizedLoopRange(loopRange_, duration_, 0.5);
    if (!normalized) {
        clearLoopRange();
        return;
    }
    if (normalized != loopRange_) loopRange_ = normalized;
    playbackStartAnchor_.reset();
    if (!isLooping_) {
        state_.setLoopRange(std::nullopt);
        return;
    }
    // Whether the render must go to the loop's start is judged by its own frame, in the step that sets the
    // loop. The picture's time trails the render by the output's latency and, right after a jump to a loop
    // start between two frames, sits just before it: judged by that, a window made live a few blocks into
    // the loop sent the render back to its start, and the loop's first blocks played twice.
    if (const auto placed = state_.setLoopRangeAtPlayhead(normalized); placed.moved) showPosition(placed.time);
}

void AudioPreviewEngine::resetLevelMeters() {
    PublishScope publish(*this);
    state_.resetLevelMeters();
    heardMeters_.clear();
    levelMeters_ = PlaybackLevelMeters{};
    levelMeterPeakHoldUntil_.reset();
    lastLevelMeterDisplayUpdate_ = clock_.now();
}

void AudioPreviewEngine::resetMeterReadouts() {
    PublishScope publish(*this);
    clipperShaveDb_ = state_.clipperShaveReadout();
    limiterGainReductionDb_ = state_.limiterGainReductionReadout();
    levelMeters_ = PlaybackLevelMeters{};
    levelMeterPeakHoldUntil_.reset();
    lastLevelMeterDisplayUpdate_ = clock_.now();
}

PlaybackLevelMeters AudioPreviewEngine::levelMeterBallistics(const PlaybackLevelMeters& target) {
    const Clock::TimePoint now = clock_.now();
    const double dt = std::max(0.0, secondsBetween(lastLevelMeterDisplayUpdate_, now));
    lastLevelMeterDisplayUpdate_ = now;
    const double Tp = target.peakDbFS;
    const double Tr = target.rmsDbFS;
    const double Dp = levelMeters_.peakDbFS;
    const double Dr = levelMeters_.rmsDbFS;

    double peak;
    if (Tp >= Dp || Dp <= -89.8) {
        peak = Tp;
        if (Tp > -89.5 || Tr > -89.5) {
            levelMeterPeakHoldUntil_ =
                now + std::chrono::duration_cast<Clock::Duration>(std::chrono::milliseconds(80));
        } else {
            levelMeterPeakHoldUntil_.reset();
        }
    } else if (levelMeterPeakHoldUntil_ && now < *levelMeterPeakHoldUntil_) {
        peak = Dp;
    } else {
        levelMeterPeakHoldUntil_.reset();
        peak = std::max(-90.0, std::max(Tp, Dp - 120.0 * dt));
    }

    double rms;
    if (Dr <= -89.8) {
        rms = Tr;
    } else if (Tr >= Dr) {
        rms = std::min(Tr, Dr + 24.0 * dt);
    } else {
        rms = std::max(Tr, Dr - 10.0 * dt);
    }
    if (peak <= -89.8 && Tp <= -89.8) peak = -90.0;
    if (rms <= -89.8 && Tr <= -89.8) rms = -90.0;
    levelMeters_ = PlaybackLevelMeters{peak, rms};
    return levelMeters_;
}

// ---------------------------------------------------------------------------------------------------
// Interface tick

void AudioPreviewEngine::cancelDisplayTimer() {
    if (timer_) {
        scheduler_.cancel(*timer_);
        timer_.reset();
    }
}

void AudioPreviewEngine::scheduleDisplayTimer() {
    timer_ = scheduler_.after(kDisplayTimerInterval, [this] {
        // Re-armed first, like a repeating timer; the tick may cancel it.
        scheduleDisplayTimer();
        displayTimerTick();
    });
}

void AudioPreviewEngine::startDisplayTimer() {
    cancelDisplayTimer();
    scheduleDisplayTimer();
}

bool AudioPreviewEngine::reopenLostOutput() {
    const Clock::TimePoint now = clock_.now();
    std::optional<Error> failure;
    if (lastOutputReopen_ &&
        now - *lastOutputReopen_ < std::chrono::duration_cast<Clock::Duration>(kOutputReopenInterval)) {
        failure = audioOutputError(AudioOutputErrorCode::noDevice);
    } else {
        lastOutputReopen_ = now;
        try {
            // The render left off where the output stopped taking blocks: the sound goes on from there.
            device_->stop();
            device_->start();
            lastStartError_.reset();
            return true;
        } catch (const Error& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = Error(std::string(kAudioOutputErrorDomain), 0, e.what());
        }
    }
    clipperShaveDb_ = 0;
    limiterGainReductionDb_ = 0;
    failStart(*failure);
    showPosition(state_.playbackSnapshot().position);
    diagnostics_(std::string("Zantoro playback failed: ") + failure->description);
    if (const auto handler = outputFailedHandler) handler();
    return false;
}

void AudioPreviewEngine::displayTimerTick() {
    PublishScope publish(*this);
    // Nothing else asks the output while it plays: a sound server that went away would leave the
    // transport playing over silence with a frozen playhead.
    if (isPlaying_ && hasSourceNode_ && device_ && !device_->isRunning() && !reopenLostOutput()) return;
    const PlaybackPositionSnapshot snapshot = state_.playbackSnapshot();
    state_.drainRetired();
    heardPosition_.setLatency(device_ ? device_->outputLatency() : 0.0);
    if (snapshot.playing) {
        const bool looping = isLooping_ && loopRange_;
        currentTime_ = heardPosition_.heard(snapshot.position, looping ? loopRange_->start : 0.0,
                                            looping ? loopRange_->end : snapshot.duration);
    } else {
        showPosition(snapshot.position);
    }
    // The one-second stand-in is for a player without a timeline only: a shorter song keeps its own length,
    // as it has right after its clip was installed.
    duration_ = snapshot.duration > 0 ? snapshot.duration : 1.0;
    readyDuration_ = snapshot.readyDuration;

    if (snapshot.playing) {
        const HeardMeters::Reading measured{state_.consumeLevelMeters(), state_.clipperShaveReadout(),
                                            state_.limiterGainReductionReadout()};
        if (const auto reading = heardMeters_.pass(clock_.now(), measured, heardPosition_.latency())) {
            levelMeterBallistics(reading->levels);
            clipperShaveDb_ = reading->clipperShaveDb;
            limiterGainReductionDb_ = reading->limiterGainReductionDb;
        }
        requestStreamingWindowsIfNeeded(snapshot.position, snapshot.duration, snapshot.loadedStart,
                                        snapshot.loadedEnd);
        if (const TimeHandler handler = counterpartWindowRequestHandler) handler(snapshot.position);
    }
    if (isPlaying_ && !snapshot.playing) {
        if (handleEndOfPlayback(snapshot)) return;
        isPlaying_ = false;
        resetLevelMeters();
        cancelDisplayTimer();
    }
}

bool AudioPreviewEngine::handleEndOfPlayback(const PlaybackPositionSnapshot& s) {
    const double p = s.position;
    const double D = s.duration;
    const double LS = s.loadedStart;
    const bool validDuration = std::isfinite(D) && D > 0;
    if (isLooping_ && loopRange_ && validDuration && playbackRestartRequestHandler) {
        const double start = std::clamp(loopRange_->start, 0.0, D);
        // The render stops in a loop only where it has no audio: at the loop's start (or where it was sent
        // in the loop), outside the loaded window. That is judged by its own frame: a start a hair before
        // the window is not in it, however close, and the transport playing on must not end in silence
        // there; the audio is asked for, and the loop plays from its start once it is in.
        if (!state_.holdsFrameAt(p)) {
            lastStreamingWindowRequestTime_.reset();
            readAheadAsked_.reset();
            isPlaying_ = false;
            cancelDisplayTimer();
            const TimeHandler handler = playbackRestartRequestHandler;
            handler(start);
            return true;
        }
    }
    if (!isLooping_ && validDuration && p <= 0.12 && playbackRestartRequestHandler) {
        lastStreamingWindowRequestTime_.reset();
        isPlaying_ = false;
        cancelDisplayTimer();
        const TimeHandler handler = playbackRestartRequestHandler;
        handler(0);
        return true;
    }
    if (!isLooping_ && validDuration && p <= 0.12 && LS > 0.05) {
        lastStreamingWindowRequestTime_.reset();
        if (const TimeHandler handler = playbackWindowPreloadRequestHandler) handler(0);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Windows

void AudioPreviewEngine::requestStreamingWindowsIfNeeded(double p, double D, double LS, double LE) {
    if (loopRange_ && isLooping_) {
        // Past the loop's end nothing is played: what is asked for is the window that holds the loop, and
        // only when the loaded one does not hold what the next seconds play round it. A window at the
        // playhead would drop the loop's start, and the render would stop at the wrap.
        const PlaybackAhead ahead(loopRange_, D);
        const double from = ahead.from(p);
        // By the frame the render plays there (a loop start a hair before the window is not in it).
        const bool playheadLoaded = state_.hasBuffer()
                                        ? state_.holdsFrameAt(from)
                                        : LS <= from + PlaybackAhead::kLoopEdgeTolerance && from < LE;
        if (playheadLoaded && ahead.holdsAhead(LS, LE, from, kWindowLookAheadSeconds, 0.0)) return;
        const double start = ahead.window(from, 0).start;
        // The window holding the loop is read ahead and taken over where the playhead is when it lands, so
        // the render wraps inside it; a playhead whose audio is not loaded asks for it outright.
        if (playheadLoaded) {
            prefetchPlaybackWindow(start);
        } else {
            requestPlaybackWindow(start, D);
        }
        return;
    }
    if (std::isfinite(D) && D > 0 && std::isfinite(LE) && LE < D - 0.05 && LE - p <= kWindowLookAheadSeconds) {
        requestPlaybackWindow(std::min(D, std::max(0.0, p)), D);
    } else if (std::isfinite(D) && D > 0 && std::isfinite(LS) && p < LS && !state_.holdsFrameAt(p)) {
        // The loaded window starts after the playhead (the render waits there in silence): ask for the
        // window that holds the playhead. Judged by the frame, as the render judges it: a playhead a hair
        // before the window's first frame waits as surely as one seconds before it.
        requestPlaybackWindow(std::min(D, std::max(0.0, p)), D);
    }
}

void AudioPreviewEngine::prefetchPlaybackWindow(double time) {
    const double t = std::max(0.0, time);
    if (!playbackWindowPrefetchRequestHandler) return;
    // Asked already, and its read still runs. A note kept past its read (a seek cancelled it, it failed, the
    // owner was busy with another read and refused it) would never ask again, and the loop's wrap would find
    // no audio.
    if (const auto asked = lastStreamingWindowPrefetchRequestTime(); asked && std::abs(*asked - t) <= 0.5)
        return;
    const ReadAheadHandler handler = playbackWindowPrefetchRequestHandler;
    ReadUnderWay underWay = handler(t);
    if (underWay) {
        readAheadAsked_ = ReadAheadAsked{t, std::move(underWay)};
    } else {
        readAheadAsked_.reset();
    }
}

std::optional<double> AudioPreviewEngine::lastStreamingWindowPrefetchRequestTime() const {
    if (!readAheadAsked_ || !readAheadAsked_->underWay()) return std::nullopt;
    return readAheadAsked_->time;
}

void AudioPreviewEngine::requestPlaybackWindow(double time, double duration) {
    const double r = std::min(std::max(0.0, duration), std::max(0.0, time));
    const Clock::TimePoint now = clock_.now();
    if (lastStreamingWindowRequestTime_ && std::abs(*lastStreamingWindowRequestTime_ - r) <= 0.5 &&
        secondsBetween(lastStreamingWindowRequestClock_, now) < kWindowRequestRetrySeconds) {
        return;
    }
    lastStreamingWindowRequestTime_ = r;
    lastStreamingWindowRequestClock_ = now;
    if (const TimeHandler handler = playbackWindowRequestHandler) handler(r);
}

// ---------------------------------------------------------------------------------------------------
// Slots

bool AudioPreviewEngine::activatePreparedSlot(PreviewPlaybackSlot slot, std::optional<bool> play,
                                              std::optional<double> time) {
    PublishScope publish(*this);
    const bool playFlag = play.value_or(isPlaying_);
    const std::optional<PreviewLoopRange> loop = isLooping_ ? loopRange_ : std::nullopt;
    const double renderedBefore = state_.playbackSnapshot().position;
    const auto placed = state_.activatePreparedSlot(slot, loop, playFlag, time);
    if (!placed) return false;
    // A switch between original and master that goes on where the render was is no jump: the sound goes
    // on without a break, so the picture keeps following it.
    const bool seamless =
        isPlaying_ && playFlag && (!time || std::abs(*placed - renderedBefore) < 0.002);
    if (!seamless) showPosition(*placed);
    finishActivation(playFlag, true);
    return true;
}

void AudioPreviewEngine::finishActivation(bool play, bool anchorOnlyIfUnset) {
    const std::optional<double> timeline = state_.loadedTimelineDuration();
    duration_ = timeline.value_or(1.0);
    readyDuration_ = timeline.value_or(0.0);
    lastStreamingWindowRequestTime_.reset();
    // A new window: what it lacks of a loop is asked for afresh (a read ahead for the old one may have gone
    // with the action that brought this one).
    readAheadAsked_.reset();
    applyLoopRangeToRenderer();
    try {
        startEngineIfNeeded();
    } catch (const Error& e) {
        failStart(e);
        throw;
    }
    if (play) {
        isPlaying_ = true;
        updatePlaybackStartAnchor(anchorOnlyIfUnset, state_.playbackSnapshot().position);
        startDisplayTimer();
    } else {
        state_.setPlaying(false);
        cancelDisplayTimer();
        isPlaying_ = false;
        resetLevelMeters();
        resetMeterReadouts();
    }
}

void AudioPreviewEngine::publishInstalledClip(bool play) {
    PublishScope publish(*this);
    showPosition(state_.hasBuffer() ? state_.playbackSnapshot().position : 0.0);
    finishActivation(play, true);
}

void AudioPreviewEngine::installClip(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                                     std::optional<double> timelineDuration,
                                     std::optional<double> readyDuration, const PlaybackProcessingMode& mode,
                                     float playbackGain, std::optional<double> time, bool play) {
    if (!buffer) return;
    PublishScope publish(*this);
    prepareFormat(*buffer);
    const std::optional<PreviewLoopRange> loop = isLooping_ ? loopRange_ : std::nullopt;
    state_.installWindow(std::move(buffer), bufferStartTime, timelineDuration, readyDuration, mode,
                         playbackGain, time, play, loop);
    publishInstalledClip(play);
}

}  // namespace zantoro
