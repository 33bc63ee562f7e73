#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/pcm_buffer.h"
#include "platform/audio_output_device.h"
#include "preview/playback_processing_mode.h"
#include "preview/preview_loop_range.h"
#include "preview/realtime_handoff.h"

namespace zantoro {

enum class PreviewPlaybackSlot { original = 0, mastered = 1 };

// A window of the original or of the master, ready to be made live.
struct PCMPreparedPlaybackSlot {
    std::shared_ptr<const PcmBuffer> buffer;
    double bufferStartTime = 0;
    std::optional<double> timelineDuration;
    std::optional<double> readyDuration;
    PlaybackProcessingMode processingMode;
    float playbackGain = 1.0f;
    std::shared_ptr<RealtimeMasteringDSP> liveDSP;
};

// (position, duration, readyDuration, loadedStart, loadedEnd, playing), all in seconds.
struct PlaybackPositionSnapshot {
    double position = 0;
    double duration = 1;
    double readyDuration = 0;
    double loadedStart = 0;
    double loadedEnd = 0;
    bool playing = false;

    bool operator==(const PlaybackPositionSnapshot&) const = default;
};

// Loop bounds in absolute timeline frames.
struct LoopFrames {
    int64_t start = 0;
    int64_t end = 0;

    bool operator==(const LoopFrames&) const = default;
};

// The one object the preview player shares with the audio thread: the loaded window, the playhead, the
// loop, the gain, the live DSP, the prepared slots, the generation that invalidates renders in flight,
// and the level accumulators.
//
// The audio thread never waits for another thread. `lock` guards the state; the owner takes it for every
// operation, the render only tries it: at the start of a block to take a snapshot (and to write back a
// block whose results found it taken), at the end to write back the playhead. When the owner holds it,
// the render goes on with its previous block's snapshot, advanced by what it played, and keeps the
// results for the next write-back, so nothing is lost and nothing waits; the owner's change lands with
// the block after. Buffer and DSP always come from the same snapshot, so a buffer is never heard without
// its DSP. The DSP is run by the audio thread alone (see RealtimeMasteringDSP); levels reach the owner
// through a queue of per-block sums, the DSP's meters through atomics.
//
// Lifetimes: the render works on raw pointers taken in its snapshot and never owns, copies or frees a
// buffer or DSP. Objects the owner replaces are retired with the number of renders started so far and
// freed on the owner's thread once every one of those renders has ended, and once the render can no
// longer fall back to a snapshot that holds them.
class PCMPlaybackState {
public:
    static constexpr uint32_t kMaximumInputChannels = 32;

    PCMPlaybackState();
    ~PCMPlaybackState();
    PCMPlaybackState(const PCMPlaybackState&) = delete;
    PCMPlaybackState& operator=(const PCMPlaybackState&) = delete;

    // --- Audio thread ---
    static int renderCallback(void* context, uint32_t frameCount, OutputBufferList& buffers) noexcept;
    void render(uint32_t frameCount, OutputBufferList& buffers) noexcept;

    // --- Owner thread; each takes the locks it needs ---
    void setTransientMute(bool muted);
    void setPlaying(bool playing);
    // Returns the time actually placed.
    double seek(double time);
    std::optional<double> prepareToPlay();
    PlaybackPositionSnapshot playbackSnapshot() const;
    void reset();
    // The playhead is clamped into the new loop.
    void setLoopRange(const std::optional<PreviewLoopRange>& range);
    // The same, with the playhead placed at `time` in the same step (the render never sees the new loop with
    // the playhead still where the old one had it), into the loop as seek does. Returns the time placed.
    // setLoopRangeAtPlayhead below places it by where the render is instead.
    double setLoopRange(const std::optional<PreviewLoopRange>& range, double time);
    // Whether a loop set over `range` now, with no time given, sends the playhead to the loop's start: it is
    // outside the loop (before its start, at or past its end), or rests on the start of the loop that plays,
    // which it keeps as the loop moves. Judged by the render's own frame, which is where the sound goes on
    // from; none without a buffer. The time the picture shows is no judge: it trails the render by the
    // output's latency and, right after a jump to a loop start between two frames, sits just before it.
    std::optional<bool> loopSendsToStart(const std::optional<PreviewLoopRange>& range) const;
    struct LoopPlacement {
        double time = 0;     // where the playhead is now
        bool moved = false;  // it was moved (to the loop's start, or back from the loop's end)
    };
    // The loop set and the playhead placed by that judgement in the same step, under the lock (no block is
    // rendered between the judgement and the loop): to the loop's start, or where the render has it, at
    // most `endMargin` seconds before the loop's end.
    LoopPlacement setLoopRangeAtPlayhead(const std::optional<PreviewLoopRange>& range, double endMargin = 0);
    // The loop set only where the render's own frame lies inside it, which it then goes on from (never
    // moved, not even from the start of the loop that plays): for a loop whose start's audio is still being
    // read while the sound plays on. Nothing changes when the frame is outside it or nothing is loaded.
    void setLoopRangeAroundPlayhead(const std::optional<PreviewLoopRange>& range);
    void setPlaybackGain(float gain);
    // The levels of what was rendered since the last call (the last reading when nothing was).
    PlaybackLevelMeters consumeLevelMeters();
    void resetLevelMeters();
    double clipperShaveReadout() const;
    double limiterGainReductionReadout() const;

    void prepareSlot(PreviewPlaybackSlot slot, std::shared_ptr<const PcmBuffer> buffer,
                     double bufferStartTime, std::optional<double> timelineDuration,
                     std::optional<double> readyDuration, const PlaybackProcessingMode& mode,
                     float playbackGain);
    // `time` none: the new slot goes on from the playhead as it is at the moment of the cut (the frames
    // rendered while the caller prepared the switch are not played again).
    std::optional<double> activatePreparedSlot(PreviewPlaybackSlot slot,
                                               const std::optional<PreviewLoopRange>& loop, bool play,
                                               std::optional<double> time);
    void clearPreparedSlots();
    bool canReuseLiveDSP(const PcmBuffer& newBuffer, const PlaybackProcessingMode& mode, double time,
                         bool usePlayhead, std::optional<bool> continuingPlayback,
                         double bufferStartTime) const;
    void updateLiveMastering(const PlaybackProcessingMode& mode);
    // Installs a window without a slot (the active slot mark is cleared): the live DSP goes on when
    // canReuseLiveDSP allows, else a new one is built. The playhead goes to `time` in the new window
    // (none: it goes on from where it is at the moment of the install).
    void installWindow(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                       std::optional<double> timelineDuration, std::optional<double> readyDuration,
                       const PlaybackProcessingMode& mode, float playbackGain, std::optional<double> time,
                       bool play);
    // The same with the loop given (normalised against the new window's timeline) instead of the one held.
    void installWindow(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                       std::optional<double> timelineDuration, std::optional<double> readyDuration,
                       const PlaybackProcessingMode& mode, float playbackGain, std::optional<double> time,
                       bool play, const std::optional<PreviewLoopRange>& loop);

    // Frees retired objects that no render can still be using. Cheap; called by the player's operations.
    void drainRetired();
    // Where the objects drainRetired lets go of are released: by default right there, on the owner's
    // thread. A retired buffer can hold a whole song (a 5-minute master is about 100 MB), and freeing it
    // costs the window a frame or more, so the application hands them to a thread of its own.
    using RetiredRelease = std::function<void(std::vector<std::shared_ptr<const void>> objects)>;
    void setRetiredRelease(RetiredRelease release) { retiredRelease_ = std::move(release); }
    std::size_t retiredCount() const;

    // Readers for the player and for tests.
    bool hasBuffer() const;
    bool isPlaying() const;
    // Timeline duration of the loaded buffer; none without a buffer.
    std::optional<double> loadedTimelineDuration() const;
    double sampleRate() const;
    int64_t currentFrame() const;
    uint64_t renderStateGeneration() const;
    std::optional<PreviewPlaybackSlot> activePreparedSlot() const;
    std::optional<PCMPreparedPlaybackSlot> preparedSlot(PreviewPlaybackSlot slot) const;
    std::shared_ptr<RealtimeMasteringDSP> liveDSP() const;
    PlaybackProcessingMode processingMode() const;
    float playbackGain() const;
    std::optional<PreviewLoopRange> loopRange() const;
    std::optional<LoopFrames> loopFrames() const;
    // The frames `range` would loop over under the loaded buffer (as setLoopRange would set it).
    std::optional<LoopFrames> loopFramesFor(const std::optional<PreviewLoopRange>& range) const;
    bool isParked() const;
    // Whether the loaded buffer holds the frame `time` lies in, by the one rule of timeline_frames.h: what
    // the render can play there. A time a hair before the buffer's first frame is not in it, however close.
    bool holdsFrameAt(double time) const;

    // Geometry of a buffer under the current start time, durations and loop (pure given the fields).
    int64_t frameIndex(double time, const PcmBuffer& buffer) const;

    // Runs between the chunk loop and the write-back of every render (tests only).
    void setBeforeWriteBackHookForTesting(void (*hook)(void*), void* context);
    // Runs each time an owner operation is about to take the state's lock (tests only): a test device
    // renders a block there, as a real audio thread may between any two of the owner's steps.
    void setBeforeOwnerLockHookForTesting(void (*hook)(void*), void* context) {
        lock_.beforeLock = hook;
        lock_.beforeLockContext = context;
    }
    // Holds the state's lock as an owner operation would, e.g. one preempted in the middle (tests only).
    std::unique_lock<std::mutex> holdLockForTesting() { return std::unique_lock(lock_.mutex); }

private:
    struct RenderSnapshot;

    // The state's mutex: the owner locks it, the render only ever tries it.
    struct StateLock {
        void lock() {
            if (beforeLock != nullptr) beforeLock(beforeLockContext);
            mutex.lock();
        }
        bool try_lock() noexcept { return mutex.try_lock(); }
        void unlock() noexcept { mutex.unlock(); }

        std::mutex mutex;
        // Owner thread only (the render never calls lock()).
        void (*beforeLock)(void*) = nullptr;
        void* beforeLockContext = nullptr;
    };

    // Everything below needs `lock_` held.
    bool makeRenderSnapshotLocked(RenderSnapshot& snapshot) const;
    int64_t loadedStartFrameLocked(const PcmBuffer& buffer) const;
    double timelineDurationLocked(const PcmBuffer& buffer) const;
    std::optional<LoopFrames> loopFrameRangeLocked(const PcmBuffer& buffer) const;
    std::optional<LoopFrames> loopFrameRangeLocked(const PcmBuffer& buffer,
                                                   const std::optional<PreviewLoopRange>& range) const;
    int64_t frameIndexLocked(double time, const PcmBuffer& buffer) const;
    void bumpGenerationLocked();
    // The same for a change that keeps the playhead where the render has it (a cut at the playhead, a
    // window replaced in place, mute, pause, a loop drawn around it): a render under way at that moment
    // plays its block all the same, so its write-back, which a new generation would drop, still moves the
    // playhead on (see followRender_). `previousRate`: the rate of the audio loaded before the change;
    // `intoWindow`: the playhead is placed into the new window and loop as an activation places it.
    void bumpGenerationKeepingPlayheadLocked(double previousRate, bool intoWindow);
    // The generation step of an activation (a prepared slot or a window made the audio): one at `time`
    // starts anew, one at the playhead (no time) keeps it. Returns the rate of the audio loaded before, if any.
    std::optional<double> bumpGenerationForActivationLocked(std::optional<double> time);
    // The frame an activation at the playhead goes on from, for the playhead at `frame` (at `previousRate`).
    int64_t followedFrameLocked(int64_t frame, double previousRate) const;
    void resetLiveDSPLocked();
    void setPlayingLocked(bool playing);
    double seekLocked(double time);
    void setLoopRangeLocked(const std::optional<PreviewLoopRange>& range);
    bool loopSendsToStartLocked(const PcmBuffer& buffer, const std::optional<PreviewLoopRange>& range) const;
    // A frame clamped into the loop, when one plays.
    int64_t intoLoopLocked(int64_t frame, const PcmBuffer& buffer) const;
    // The frame a new window or slot (the loaded buffer now) starts at: `time`'s, or (none) the playhead's
    // at this moment, a frame of audio at `previousRate` (none: no audio was loaded).
    int64_t activationFrameLocked(std::optional<double> time, std::optional<double> previousRate) const;
    bool canReuseLiveDSPLocked(const PcmBuffer& newBuffer, const PlaybackProcessingMode& mode, double time,
                               bool usePlayhead, std::optional<bool> continuingPlayback,
                               double bufferStartTime) const;
    void installWindowImpl(std::shared_ptr<const PcmBuffer> buffer, double bufferStartTime,
                           std::optional<double> timelineDuration, std::optional<double> readyDuration,
                           const PlaybackProcessingMode& mode, float playbackGain,
                           std::optional<double> time, bool play, const std::optional<PreviewLoopRange>* loop);
    // Owner thread, before taking lock_ for an operation that retires: room for its retires.
    void reserveRetireCapacity();
    void retireLocked(std::shared_ptr<const void> object);
    void clearLocked();

    // Audio thread.
    void accumulateLevels(const OutputBufferList& buffers, int64_t frameCount) noexcept;
    void clearLevels() noexcept;
    void publishLevels() noexcept;
    void applyPendingWriteBackLocked() noexcept;
    // Owner, under lock_: whether a retired object may be freed now.
    bool mayFreeLocked(const std::shared_ptr<const void>& retired, bool& renderFallbackRevoked);

    mutable StateLock lock_;

    std::shared_ptr<const PcmBuffer> buffer_;
    double bufferStartTime_ = 0;
    int64_t currentFrame_ = 0;
    bool playing_ = false;
    bool transientMuted_ = false;
    std::optional<PreviewLoopRange> loopRange_;
    std::optional<double> timelineDuration_;
    std::optional<double> loadedReadyDuration_;
    float playbackGain_ = 1.0f;
    PlaybackProcessingMode processingMode_;
    std::shared_ptr<RealtimeMasteringDSP> liveDSP_;
    std::array<std::optional<PCMPreparedPlaybackSlot>, 2> preparedSlots_;
    std::optional<PreviewPlaybackSlot> activePreparedSlot_;
    uint64_t renderStateGeneration_ = 0;
    // Set by the render when it has nothing to play until the window or playhead changes (parked at the
    // end of a window that is not the track's end, or before the window's start); cleared by every
    // generation change. While set the render outputs silence and leaves the playhead alone.
    bool parked_ = false;

    // The sums of one or more rendered blocks; `cleared`: the levels dropped to nothing before them.
    struct LevelSums {
        float peak = 0;
        double squares = 0;
        int64_t samples = 0;
        bool cleared = false;
    };
    RealtimeQueue<LevelSums, 64> levelQueue_;
    LevelSums unsentLevels_;  // the audio thread's: sums the full queue could not take yet
    PlaybackLevelMeters lastConsumedLevelMeters_;  // the owner's

    // The audio thread's own: the last snapshot (advanced by each block played from it) and the results
    // of a block whose write-back found the lock taken.
    std::unique_ptr<RenderSnapshot> renderCache_;
    struct PendingWriteBack {
        bool valid = false;
        uint64_t generation = 0;
        const PcmBuffer* buffer = nullptr;
        int64_t frame = 0;
        bool playing = false;
        bool parked = false;
    };
    PendingWriteBack pendingWriteBack_;
    // Set by changes that keep the playhead, until the render takes a snapshot of a newer generation: the
    // write-back of a render that started from `generation` lands as if it had come before those changes.
    struct RenderFollow {
        uint64_t generation = 0;
        double previousRate = 0;
        bool intoWindow = false;
    };
    std::optional<RenderFollow> followRender_;
    // The objects of the render's last snapshot (written by the render under lock_): the render may fall
    // back to them while the owner holds the lock, unless the owner revoked that (then it plays silence).
    const void* fallbackBuffer_ = nullptr;
    const void* fallbackDSP_ = nullptr;
    std::atomic<bool> fallbackAllowed_{false};

    struct Retired {
        std::shared_ptr<const void> object;
        uint64_t stamp;
    };
    // No operation retires more than this many objects; see reserveRetireCapacity().
    static constexpr std::size_t kMaximumRetiresPerOperation = 8;
    // Touched only by the owner thread (under lock_ so retiredCount() reads it consistently); room is
    // reserved before the lock, so a retire under the lock never allocates.
    std::vector<Retired> retired_;
    RetiredRelease retiredRelease_;  // owner thread only
    std::atomic<uint64_t> renderStarts_{0};
    std::atomic<uint64_t> renderEnds_{0};

    void (*beforeWriteBackHook_)(void*) = nullptr;
    void* beforeWriteBackContext_ = nullptr;
};

}  // namespace zantoro
