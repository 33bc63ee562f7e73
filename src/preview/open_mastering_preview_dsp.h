#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "model/mastering_options.h"
#include "preview/open_preview_a_soft_clipper.h"
#include "preview/open_preview_ambience_processor.h"
#include "preview/open_preview_biquad_stage.h"
#include "preview/open_preview_settings.h"
#include "preview/realtime_handoff.h"

namespace zantoro {

// The native approximation of the mastering chain, one sample frame per call: pre-gain, 13-band
// equaliser, two envelope stages, width, vocal focus, ambience, oversampled soft clipper and a
// look-ahead limiter. It has no lock of its own: its owner serialises every call. processFrame never
// allocates, locks or calls the system.
class OpenMasteringPreviewDSP {
public:
    OpenMasteringPreviewDSP(const MasteringOptions& options,
                            const std::optional<MasteringOptions>& baselineOptions,
                            const OpenPreviewSourceAnalysis& analysis, int channelCount, double sampleRate);
    // From ready-made settings (targets equal to the settings).
    OpenMasteringPreviewDSP(const OpenPreviewSettings& settings, int channelCount, double sampleRate);

    // Target update: new targets from options at the DSP's own rate, then a 0.12 s glide.
    void updateTargets(const MasteringOptions& options,
                       const std::optional<MasteringOptions>& baselineOptions,
                       const OpenPreviewSourceAnalysis& analysis);
    // The same from settings computed beforehand (the player builds them outside its locks).
    void updateTargets(const OpenPreviewSettings& newSettings);
    // The drive into clipper and limiter dropped by at least 1.25 dB while one of them works.
    bool shouldResetDynamics(const OpenPreviewSettings& newSettings) const;
    void clampCurrentGains(const OpenPreviewSettings& newSettings);
    void updateFilterTargets(const OpenPreviewSettings& newSettings);

    // Clears all signal state; settings, targets and the glide stay.
    void reset();
    void resetLimiter();
    void resetLimiterSchedule();
    void resetClipperFilters() { peakClipper_.reset(); }

    // Reads frame `frame` (index times `stride` into each channel) of K channels; the result is left in
    // the first K entries of shapedFrame().
    void processFrame(const float* const* channels, int64_t frame, int channelCount, size_t stride = 1);

    // Offline loop over whole channels (one input and one output array per DSP channel; strides for
    // interleaved memory). Asks shouldCancel every 16384 frames and throws CancellationError when it
    // answers true; frames already written stay written.
    void processBuffer(const float* const* input, float* const* output, int64_t frameCount,
                       const std::function<bool()>& shouldCancel = {}, size_t inputStride = 1,
                       size_t outputStride = 1);

    // Stages, public for tests that drive them on a prepared frame.
    void advanceParameterSmoothing();
    void applyEnvelope(const OpenPreviewEnvelopeSettings& envelope, float& follower, int channelCount);
    void applySoftClipper(int channelCount);
    void applyLimiter(int channelCount);
    float limiterInterpolatedPeak(int frameIndex, int channelCount) const;

    const OpenPreviewSettings& settings() const { return settings_; }
    const OpenPreviewSettings& targetSettings() const { return targetSettings_; }
    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }
    int limiterBufferFrameCount() const { return limiterBufferFrameCount_; }
    // How many frames the output lags the input: a frame leaves the limiter's ring this many calls after it
    // went in.
    int latencyFrames() const { return limiterBufferFrameCount_ - 1; }
    float parameterSmoothingCoefficient() const { return parameterSmoothingCoefficient_; }
    int parameterSmoothingFrameCount() const { return parameterSmoothingFrameCount_; }
    int parameterSmoothingFramesRemaining() const { return parameterSmoothingFramesRemaining_; }
    const std::vector<OpenPreviewBiquadStage>& filterStages() const { return filterStages_; }
    const OpenPreviewBiquadStage& vocalFocusMidPresence() const { return vocalFocusMidPresence_; }
    const OpenPreviewAmbienceProcessor& ambience() const { return ambience_; }
    const OpenPreviewASoftClipper& peakClipper() const { return peakClipper_; }
    std::vector<float>& shapedFrame() { return shapedFrame_; }
    const std::vector<float>& shapedFrame() const { return shapedFrame_; }
    float dynamicsEnvelope() const { return dynamicsEnvelope_; }
    float strengthEnvelope() const { return strengthEnvelope_; }
    float clipperShaveMeterDb() const { return clipperShaveMeterDb_; }
    float limiterGainReductionMeterDb() const { return limiterGainReductionMeterDb_; }
    float limiterAttenuation() const { return limiterAttenuation_; }
    float limiterDelta() const { return limiterDelta_; }
    int limiterNextLength() const { return limiterNextLength_; }
    bool isLimiterBusy() const {
        return limiterAttenuation_ < 0.995f || limiterDelta_ != 0.0f || limiterNextLength_ > 0;
    }

private:
    void configure();
    float limiterFramePeak(int frameIndex, int channelCount) const;
    float limiterPeak(int frameIndex, int channelCount) const;
    void limiterScheduleAttenuation(int frameIndex, int channelCount, float peak, float ceiling);
    void updateClipperShaveMeter(float inputPeak, float outputPeak);
    void updateLimiterGainReductionMeter(float inputPeak, float outputPeak);
    // Lists the equaliser stages that may change a sample: all but those at 0 dB with empty state on
    // every channel, which stay that way until their coefficients move (a glide) and can be skipped.
    void refreshActiveFilterStages();

    OpenPreviewSettings settings_;
    OpenPreviewSettings targetSettings_;
    double sampleRate_;
    double fs_;  // the rate used in formulas: at least 1
    int channelCount_;
    int limiterBufferFrameCount_ = 1;
    float parameterSmoothingCoefficient_ = 1.0f;
    int parameterSmoothingFrameCount_ = 1;
    int parameterSmoothingFramesRemaining_ = 0;
    std::vector<OpenPreviewBiquadStage> filterStages_;
    std::array<uint8_t, kPreviewFilterStageCount> activeFilterStages_{};
    int activeFilterStageCount_ = 0;
    OpenPreviewBiquadStage vocalFocusMidPresence_;
    OpenPreviewAmbienceProcessor ambience_;
    std::vector<float> shapedFrame_;
    OpenPreviewASoftClipper peakClipper_;

    std::vector<float> limiterBuffer_;
    std::vector<float> limiterPeakBuffer_;
    std::vector<int> limiterNextPositions_;
    std::vector<float> limiterNextDeltas_;
    int limiterPosition_ = 0;
    int64_t limiterHistoryFrames_ = 0;
    int limiterNextIter_ = 0;
    int limiterNextLength_ = 0;

    float dynamicsEnvelope_ = 1e-9f;
    float strengthEnvelope_ = 1e-9f;
    float clipperShaveMeterDb_ = 0.0f;
    float limiterGainReductionMeterDb_ = 0.0f;
    float limiterAttenuation_ = 1.0f;
    float limiterDelta_ = 0.0f;

    // exp(-1 / (release * fs)) of the last release time seen; the release time is constant in practice.
    float meterReleaseSecondsCache_ = -1.0f;
    float meterReleaseFactor_ = 0.0f;
};

// The player's holder of one live DSP; a prepared slot and the live state may share it. Once the DSP can
// be live only the audio thread runs `processor`: the owner asks for resets (a count kept under the
// playback state's lock, read with each render's snapshot) and hands over new targets through a mailbox;
// the render applies both before its next block. The render publishes the two meters after each block.
// The render feeds the DSP its latency ahead of the playhead, so that what it plays at the playhead is the
// song there. A DSP fresh or just reset holds an empty look-ahead; before it plays the render runs it over
// the frames just before the playhead and then those of the look-ahead, and drops that output, so that the
// sound goes on at once, at the playhead's frame.
struct RealtimeMasteringDSP {
    explicit RealtimeMasteringDSP(OpenMasteringPreviewDSP dsp) : processor(std::move(dsp)) {}

    // Audio thread: clears the signal state; the next frame played is primed first.
    void resetSignal() {
        processor.reset();
        primed = false;
        fedSilenceAhead = false;
    }

    OpenMasteringPreviewDSP processor;
    uint64_t resetRequests = 0;  // under PCMPlaybackState's lock
    uint64_t resetsApplied = 0;  // the audio thread's
    bool primed = false;         // the audio thread's
    // The audio thread's: a frame of the look-ahead went in as silence because no window held it yet.
    bool fedSilenceAhead = false;
    RealtimeMailbox<OpenPreviewSettings> targets;
    std::atomic<float> clipperShaveMeterDb{0.0f};
    std::atomic<float> limiterGainReductionMeterDb{0.0f};
};

}  // namespace zantoro
