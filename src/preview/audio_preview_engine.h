#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_output_device.h"
#include "platform/error.h"
#include "platform/settings_store.h"
#include "preview/heard_position.h"
#include "preview/pcm_playback_state.h"
#include "preview/preview_loop_range.h"
#include "runtime/clock.h"
#include "runtime/scheduler.h"

namespace zantoro {

// The studio's preview player: one output device rendering from one PCMPlaybackState, the transport the
// view model drives, and the published state the views draw (refreshed by a 0.05 s tick). Everything
// here runs on the owner (main) thread; only PCMPlaybackState::render runs on the audio thread.
class AudioPreviewEngine {
public:
    static constexpr std::string_view kReturnToStartOnStopKey = "Zantoro.returnToStartOnStop";
    static constexpr std::chrono::milliseconds kDisplayTimerInterval{50};
    // An output that stops by itself again this soon after the tick opened it anew is not reopened a
    // second time: the player stops and says why instead of playing on and off.
    static constexpr std::chrono::seconds kOutputReopenInterval{2};

    using TimeHandler = std::function<void(double)>;
    // The owner's answer to a request to read ahead: whether the read that serves it is still under way,
    // asked at every tick the player would ask again; empty when no read serves it (the owner is busy with
    // another read, or has the audio at hand).
    using ReadUnderWay = std::function<bool()>;
    using ReadAheadHandler = std::function<ReadUnderWay(double)>;
    using DiagnosticSink = std::function<void(std::string_view line)>;

    AudioPreviewEngine(AudioOutputDeviceFactory deviceFactory, Scheduler& scheduler, const Clock& clock,
                       SettingsStore& settings, DiagnosticSink diagnostics = {});
    ~AudioPreviewEngine();
    AudioPreviewEngine(const AudioPreviewEngine&) = delete;
    AudioPreviewEngine& operator=(const AudioPreviewEngine&) = delete;

    // --- Published state ---
    bool isPlaying() const { return isPlaying_; }
    // Where the sound is, for the picture: while playing, the render's position less the output's
    // latency (the render's own is playbackState().playbackSnapshot().position, which a switch between
    // original and master continues from). The meters lag the render by the latency too.
    double currentTime() const { return currentTime_; }
    double duration() const { return duration_; }
    double readyDuration() const { return readyDuration_; }
    PlaybackLevelMeters levelMeters() const { return levelMeters_; }
    double clipperShaveDb() const { return clipperShaveDb_; }
    double limiterGainReductionDb() const { return limiterGainReductionDb_; }
    bool isLooping() const { return isLooping_; }
    std::optional<PreviewLoopRange> loopRange() const { return loopRange_; }
    bool returnToStartOnStop() const { return returnToStartOnStop_; }
    // Writes the new value under "Zantoro.returnToStartOnStop" when it changes.
    void setReturnToStartOnStop(bool value);
    std::optional<double> playbackStartAnchor() const { return playbackStartAnchor_; }
    // Why the last device start failed (none after a successful start). A machine without a sound card
    // is normal; the interface can say so instead of a silent Play button.
    const std::optional<Error>& lastStartError() const { return lastStartError_; }
    // Called once after every interface tick and after every operation that changes published state
    // (transport, loop, slot activation, clip install, meter resets), also when the operation throws.
    // Nested operations report once, at the end of the outermost one.
    std::function<void()> publishedStateChanged;

    // --- Request handlers, installed by the view model ---
    TimeHandler playbackWindowRequestHandler;
    // The window that holds what plays next round the loop, read ahead. A request counts as asked only while
    // the read its answer names is under way: one refused, landed, failed, cancelled or replaced by a newer
    // action is asked again at the next tick while the player still lacks that audio.
    ReadAheadHandler playbackWindowPrefetchRequestHandler;
    TimeHandler playbackWindowPreloadRequestHandler;
    TimeHandler playbackRestartRequestHandler;
    TimeHandler counterpartWindowRequestHandler;
    // The output stopped by itself while playing (its sound server restarted or dropped the stream) and
    // could not be opened again: the player has stopped and lastStartError() says why.
    std::function<void()> outputFailedHandler;

    // --- Transport ---
    void prepareFormat(const PCMFormatSignature& format);
    void prepareFormat(const PcmBuffer& buffer) { prepareFormat(PCMFormatSignature::of(buffer)); }
    // Throws the device's start error.
    void startEngineIfNeeded();
    void play();
    std::optional<double> pause(bool returnToStart);
    void seek(double time);
    std::optional<double> seekToReturnTarget();
    std::optional<double> resolvedReturnTarget() const;
    void stop();
    void updatePlaybackStartAnchor(bool onlyIfUnset, double time);
    double playbackProgress() const;
    std::string playbackProgressText() const;
    std::optional<double> returnTargetTime() const;
    std::optional<double> activeLoopStartTime() const;

    // --- Loop, meters, tick ---
    void toggleLooping();
    void setLoopRange(const std::optional<PreviewLoopRange>& range, bool isLooping, bool moveToLoopStart);
    // Where setLoopRange would put the playhead, were it called now: none when it stays where it is (no loop
    // plays, or the render's frame is inside the new loop and not resting at the start of the loop that
    // plays). setLoopRange judges again, by the render's frame at the moment it sets the loop.
    std::optional<double> loopEditTarget(const std::optional<PreviewLoopRange>& range, bool isLooping,
                                         bool moveToLoopStart) const;
    // A loop to be played from its start, whose audio there is not in the player yet: it is published at once
    // (looping), while the sound plays on where it is until the owner has read that audio and installs it at
    // the start. A render inside the loop loops in it from now on; one outside it keeps the loop it had.
    void setLoopRangeAwaitingStart(const PreviewLoopRange& range);
    void clearLoopRange();
    void applyLoopRangeToRenderer();
    void resetLevelMeters();
    void resetMeterReadouts();
    void startDisplayTimer();
    bool isDisplayTimerRunning() const { return timer_.has_value(); }
    void displayTimerTick();
    // Moves the displayed meters toward a new reading (and publishes them).
    PlaybackLevelMeters levelMeterBallistics(const PlaybackLevelMeters& target);

    // --- Slots and windows ---
    // False when the slot was never prepared; throws the device's start error. `time` none: the slot goes
    // on from the playhead as it is at the moment of the cut.
    bool activatePreparedSlot(PreviewPlaybackSlot slot, std::optional<bool> play, std::optional<double> time);
    // After the owner installed a buffer straight into the playback state (PCMPlaybackState::installWindow):
    // publishes duration, ready duration and current time from the state, forgets the last window
    // request, applies the loop, starts the device and then plays (display timer on) or stops (timer off,
    // meters and readouts reset). Throws the device's start error, leaving the player stopped with the
    // buffer installed.
    void publishInstalledClip(bool play);
    // The whole install: prepares the device for the buffer's format, installs it with the published loop
    // (when looping), then publishInstalledClip(play). Throws the device's errors. `time` none: from the
    // playhead as it is at the moment of the install.
    void installClip(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                     std::optional<double> timelineDuration, std::optional<double> readyDuration,
                     const PlaybackProcessingMode& mode, float playbackGain, std::optional<double> time,
                     bool play);
    // The format the device is configured for; none before the first prepareFormat and after stop().
    const std::optional<PCMFormatSignature>& currentFormatSignature() const {
        return currentFormatSignature_;
    }
    void requestStreamingWindowsIfNeeded(double position, double duration, double loadedStart,
                                         double loadedEnd);
    void requestPlaybackWindow(double time, double duration);
    std::optional<double> lastStreamingWindowRequestTime() const { return lastStreamingWindowRequestTime_; }
    // Where the read ahead the player asked for starts, while that read is under way.
    std::optional<double> lastStreamingWindowPrefetchRequestTime() const;

    PCMPlaybackState& playbackState() { return state_; }
    AudioOutputDevice& device() { return *device_; }
    bool hasSourceNode() const { return hasSourceNode_; }

private:
    // Reports published changes once the outermost operation ends.
    class PublishScope {
    public:
        explicit PublishScope(AudioPreviewEngine& engine) : engine_(engine) { ++engine_.publishDepth_; }
        ~PublishScope();
        PublishScope(const PublishScope&) = delete;
        PublishScope& operator=(const PublishScope&) = delete;

    private:
        AudioPreviewEngine& engine_;
    };

    // The loop normalised against the published duration and published (the start anchor goes), or, when
    // nothing is left of it, cleared (none).
    std::optional<PreviewLoopRange> publishLoopRange(const std::optional<PreviewLoopRange>& range,
                                                     bool looping);
    // Steps shared by slot activation and clip install once the state holds the new buffer.
    void finishActivation(bool play, bool anchorOnlyIfUnset);
    void cancelDisplayTimer();
    void scheduleDisplayTimer();
    // True when it asked the view model to restart (the tick then ends).
    bool handleEndOfPlayback(const PlaybackPositionSnapshot& snapshot);
    void prefetchPlaybackWindow(double time);
    void failStart(const Error& error);
    // The tick found the output stopped under a playing transport: opens it again and returns true, or
    // stops the player, says why and returns false.
    bool reopenLostOutput();
    // An owner's move of the playhead: shown at once.
    void showPosition(double position);

    AudioOutputDeviceFactory deviceFactory_;
    Scheduler& scheduler_;
    const Clock& clock_;
    SettingsStore& settings_;
    DiagnosticSink diagnostics_;

    PCMPlaybackState state_;
    std::unique_ptr<AudioOutputDevice> device_;
    bool hasSourceNode_ = false;
    std::optional<PCMFormatSignature> currentFormatSignature_;
    std::optional<Scheduler::TaskID> timer_;
    int publishDepth_ = 0;

    bool isPlaying_ = false;
    double currentTime_ = 0;
    double duration_ = 1.0;
    double readyDuration_ = 0;
    PlaybackLevelMeters levelMeters_;
    double clipperShaveDb_ = 0;
    double limiterGainReductionDb_ = 0;
    bool isLooping_ = false;
    std::optional<PreviewLoopRange> loopRange_;
    bool returnToStartOnStop_ = true;
    std::optional<double> playbackStartAnchor_;
    std::optional<Error> lastStartError_;
    std::optional<Clock::TimePoint> lastOutputReopen_;

    std::optional<double> lastStreamingWindowRequestTime_;
    Clock::TimePoint lastStreamingWindowRequestClock_{};
    // The read ahead asked for, and the owner's word on whether its read is still under way.
    struct ReadAheadAsked {
        double time = 0;
        ReadUnderWay underWay;
    };
    std::optional<ReadAheadAsked> readAheadAsked_;
    std::optional<Clock::TimePoint> levelMeterPeakHoldUntil_;
    HeardPosition heardPosition_;
    HeardMeters heardMeters_;
    Clock::TimePoint lastLevelMeterDisplayUpdate_;
};

}  // namespace zantoro
