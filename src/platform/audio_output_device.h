#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace zantoro {

// The format the render produces: 32-bit float, one buffer per channel.
struct AudioOutputFormat {
    double sampleRate = 48000.0;
    uint32_t channelCount = 2;

    bool operator==(const AudioOutputFormat&) const = default;
};

// One channel's output memory for one render call. data may be null (the channel is skipped).
struct OutputBuffer {
    float* data = nullptr;
    uint32_t channelCount = 1;  // samples per frame in this buffer (1: non-interleaved)
    uint32_t byteSize = 0;
};

struct OutputBufferList {
    uint32_t count = 0;
    OutputBuffer* buffers = nullptr;
};

// Called on the device's audio thread for every block. Must not allocate, block for long, log or throw.
// Returns 0.
using AudioRenderCallback = int (*)(void* context, uint32_t frameCount, OutputBufferList& buffers) noexcept;

inline constexpr std::string_view kAudioOutputErrorDomain = "Zantoro.AudioOutput";
enum class AudioOutputErrorCode : int64_t {
    notConfigured = 1,  // "The audio output has no format to play."
    noDevice = 2,       // "No audio output device is available."
    invalidFormat = 3,  // "The audio format cannot be played."
};

// The error every output throws for `code`, with the code's own text.
Error audioOutputError(AudioOutputErrorCode code);

// The sound card behind the preview player. configure() never fails and never starts anything; start()
// opens the device and may throw zantoro::Error (no device, unsupported format, not configured). stop()
// is synchronous: when it returns the callback is not running and will not run again. A machine without
// a sound card is normal: start() then throws and nothing else happens.
class AudioOutputDevice {
public:
    virtual ~AudioOutputDevice() = default;

    virtual void configure(const AudioOutputFormat& format, AudioRenderCallback render, void* context) = 0;
    virtual void start() = 0;
    virtual void stop() noexcept = 0;
    // Drops the configuration; a later start() without configure() throws notConfigured.
    virtual void reset() noexcept = 0;
    virtual bool isRunning() const noexcept = 0;
    // Seconds between a block leaving the render and its sound leaving the speakers, as the running
    // stream reports it (0 when stopped or unknown). The picture lags the render by this much.
    virtual double outputLatency() const noexcept { return 0; }

    // Flushes denormals to zero on the calling thread, and on its first block announces the thread for
    // realtime scheduling (see platform/realtime_scheduling.h); every audio thread calls it before
    // rendering. Lock-free.
    static void prepareRenderThread() noexcept;
};

using AudioOutputDeviceFactory = std::function<std::unique_ptr<AudioOutputDevice>()>;

}  // namespace zantoro
