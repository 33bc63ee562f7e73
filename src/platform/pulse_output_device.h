#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output_device.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zantoro {

// The latency the preview asks the sound server for. A busy desktop (renders on every core) starves a
// client of tens of milliseconds now and then; a buffer this deep rides that out, and the picture makes
// up for the delay with outputLatency().
inline constexpr double kPulseTargetLatency = 0.2;  // seconds

// The sound server's buffer metrics for a stream of `format` (float32, interleaved) that keeps about
// `latency` seconds queued and is asked for more in pieces of `requestFrames`: the server fills up to
// `targetLength` bytes, asks once `minimumRequest` bytes are free, starts once full. Byte counts, as the
// server wants them.
struct PulseBufferMetrics {
    uint32_t maximumLength = 0;
    uint32_t targetLength = 0;
    uint32_t prebuffer = 0;
    uint32_t minimumRequest = 0;

    bool operator==(const PulseBufferMetrics&) const = default;
};
PulseBufferMetrics pulseBufferMetrics(const AudioOutputFormat& format, double latency,
                                      uint32_t requestFrames);

// Seconds of sound a target length of `targetLength` bytes holds: what the stream reports as its latency.
double pulseBufferSeconds(const AudioOutputFormat& format, uint32_t targetLength);

// The default output through a PulseAudio server (PipeWire's Pulse server speaks the same protocol) with
// the server's own client library: float32 at the configured rate and channel count, a deep buffer
// (kPulseTargetLatency). PortAudio reaches the same server through ALSA's Pulse plugin, whose small
// periods break up on a busy machine where a native client with the same latency does not.
//
// start() first asks whether a server answers, on the calling thread and without starting any thread of
// the library; without one it throws noDevice at once, so a machine without a server pays nothing more.
// The server is never started on demand. The render callback runs on the library's mainloop thread.
class PulseAudioOutputDevice final : public AudioOutputDevice {
public:
    struct Options {
        std::string server;  // empty: the user's default server
        double latency = kPulseTargetLatency;
    };

    PulseAudioOutputDevice() : PulseAudioOutputDevice(Options{}) {}
    explicit PulseAudioOutputDevice(Options options);
    ~PulseAudioOutputDevice() override;
    PulseAudioOutputDevice(const PulseAudioOutputDevice&) = delete;
    PulseAudioOutputDevice& operator=(const PulseAudioOutputDevice&) = delete;

    void configure(const AudioOutputFormat& format, AudioRenderCallback render, void* context) override;
    void start() override;
    void stop() noexcept override;
    void reset() noexcept override;
    bool isRunning() const noexcept override;
    double outputLatency() const noexcept override;
    // Times the server ran out of sound for this stream since the device was made; for benchmarks.
    uint64_t underflowCount() const noexcept { return underflows_.load(std::memory_order_relaxed); }

    // Whether a server answers at `server` (empty: the default) within `limitSeconds`. Runs on the calling
    // thread; starts no thread.
    static bool serverAnswers(const std::string& server, double limitSeconds);

private:
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    void closeStream() noexcept;

    Options options_;
    std::optional<AudioOutputFormat> format_;
    AudioRenderCallback render_ = nullptr;
    void* context_ = nullptr;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* connection_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The render's non-interleaved blocks, reserved when the stream opens.
    std::vector<std::vector<float>> scratch_;
    std::vector<OutputBuffer> buffers_;
    std::atomic<bool> broken_{false};  // the connection or the stream failed after opening
    std::atomic<double> latency_{0};
    std::atomic<uint64_t> underflows_{0};
};

}  // namespace zantoro
