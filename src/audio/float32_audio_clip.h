#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/pcm_buffer.h"
#include "platform/uuid.h"

namespace zantoro {

class Float32AudioClip;
// Clips are shared by reference between the view model, the player and running tasks; they never change.
using Float32AudioClipPtr = std::shared_ptr<const Float32AudioClip>;

// The canonical WAV image: one contiguous byte block, shared without copying.
using WavImage = std::shared_ptr<const std::vector<uint8_t>>;

// Asked now and then by long work; true means the caller's task was cancelled.
using CancellationProbe = std::function<bool()>;

struct WaveformAndLevels {
    std::vector<double> waveformValues;     // per-bucket sample peak, linear
    std::vector<double> rmsWaveformValues;  // per-bucket RMS, linear
    double samplePeakDbFS = -120.0;
    double rms = 0.0;
};

// Where the memory of a large clip goes when its last holder lets go of it. By default it is freed at once,
// on that thread. The studio hands it to a utility thread instead: a whole song is ~100 MB, and giving that
// back to the system costs the thread tens of milliseconds, too long for the window's. The function
// receives the memory and frees it by dropping it; it must not block or throw. Passing none restores the
// default; once that call returns, no call of the earlier function is running or will start.
using ClipMemoryRelease = std::function<void(std::shared_ptr<void> memory)>;
void setLargeClipMemoryRelease(ClipMemoryRelease release);

// The working representation of audio: one float32 PCM buffer with the figures the interface shows for it.
// A clip is complete (the whole track) or a window (a stretch of it, with curves laid out on the whole
// track's timeline).
class Float32AudioClip {
public:
    static constexpr int kBucketCount = 2048;
    static constexpr uint32_t kLiveDisplayMaxFrames = 262144;
    // Samples and caches of at least this many bytes go through the large clip memory release.
    static constexpr std::size_t kLargeMemoryBytes = 4u << 20;

    struct Properties {
        Uuid id;
        PcmBuffer pcmBuffer;
        double duration = 0;
        double availableStartTime = 0;
        double availableDuration = 0;
        bool isComplete = true;
        std::vector<double> waveformValues;
        std::vector<double> rmsWaveformValues;
        double integratedLufs = -120;
        double samplePeakDbFS = -120;
        double rms = 0;
        std::string fileExtension = "audio";
        std::optional<std::filesystem::path> canonicalFloat32WavURL;
    };

    explicit Float32AudioClip(Properties properties);
    ~Float32AudioClip();
    Float32AudioClip(const Float32AudioClip&) = delete;
    Float32AudioClip& operator=(const Float32AudioClip&) = delete;

    // A clip of the buffer with a new id, measured with 2048 buckets. duration = max(buffer duration,
    // totalDuration); a window's curves are placed at the start of the track's timeline.
    static Float32AudioClipPtr fromBuffer(PcmBuffer buffer, std::string fileExtension,
                                          std::optional<double> totalDuration = std::nullopt,
                                          bool isComplete = true);

    static WaveformAndLevels waveformAndLevels(const PcmBuffer& buffer, int bucketCount);

    // --- Canonical float32 WAV (the writer and the two readers) ---
    // Throws "Zantoro.Float32Wav" 30 or 31.
    static WavImage float32WavData(const PcmBuffer& buffer);
    // A complete clip of the whole file. Throws "Zantoro.Float32Wav" 1 or the reader's own errors.
    static Float32AudioClipPtr loadFloat32Wav(const std::filesystem::path& path, std::string fileExtension,
                                              bool remembersURL);
    // A clip of the frames of one time window that knows the whole file's duration. Throws
    // "Zantoro.Float32Wav" 4 or the reader's own errors.
    static Float32AudioClipPtr loadWindow(const std::filesystem::path& path, std::string fileExtension,
                                          double startTime, double duration);

    // --- Import (system decoder first, then ffmpeg) ---
    static Float32AudioClipPtr decodeImportedAudio(const std::filesystem::path& path,
                                                   const std::filesystem::path& originalPath);

    const Uuid& id() const { return p_.id; }
    const PcmBuffer& pcmBuffer() const { return p_.pcmBuffer; }
    double duration() const { return p_.duration; }
    double availableStartTime() const { return p_.availableStartTime; }
    double availableDuration() const { return p_.availableDuration; }
    bool isComplete() const { return p_.isComplete; }
    const std::vector<double>& waveformValues() const { return p_.waveformValues; }
    const std::vector<double>& rmsWaveformValues() const { return p_.rmsWaveformValues; }
    double integratedLufs() const { return p_.integratedLufs; }
    double samplePeakDbFS() const { return p_.samplePeakDbFS; }
    double rms() const { return p_.rms; }
    const std::string& fileExtension() const { return p_.fileExtension; }
    const std::optional<std::filesystem::path>& canonicalFloat32WavURL() const {
        return p_.canonicalFloat32WavURL;
    }

    // The canonical WAV image of the clip's own samples, built once from the buffer and then cached.
    WavImage canonicalFloat32WavData() const;

    // The cached decimated display copy (at most 262144 frames). Throws "Zantoro.Render" 3 or
    // CancellationError; nothing is cached then.
    std::shared_ptr<const PcmBuffer> liveDisplayPreviewBuffer(
        const CancellationProbe& isCancelled = {}) const;

private:
    Properties p_;
    mutable std::mutex canonicalFloat32WavDataLock_;
    mutable WavImage canonicalFloat32WavDataCache_;
    mutable std::mutex liveDisplayPreviewBufferLock_;
    mutable std::shared_ptr<const PcmBuffer> liveDisplayPreviewBufferCache_;
};

// Places a window's curve on the track's timeline: a curve of the same length, zero outside the window.
std::vector<double> cropWaveform(const std::vector<double>& values, double startFraction,
                                 double lengthFraction);

// Decimation for the live waveform: keeps the loudest frame of each span. Throws "Zantoro.Render" 3 or
// CancellationError (the probe is asked every 16384 output frames, starting at 0).
PcmBuffer makeRealtimeWaveformPreviewBuffer(const PcmBuffer& buffer, uint32_t maxFrames,
                                            const CancellationProbe& isCancelled = {});

}  // namespace zantoro
