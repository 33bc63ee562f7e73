#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/audio_output_device.h"

struct PaStreamCallbackTimeInfo;

namespace zantoro {

inline constexpr double kPreviewOutputLatency = 0.08;  // seconds

// The system's default output device through PortAudio's callback API: float32, non-interleaved, at the
// configured rate and channel count. The stream is opened by start(), so configure() never fails; a
// machine without a sound card makes start() throw ("PortAudio" domain, or noDevice). A mono format that
// the device refuses is opened as stereo with the mono signal on both channels.
//
// The stream asks for a generous latency (kPreviewOutputLatency, or the device's own high-latency figure
// when that is larger): with a buffer of a few milliseconds a busy desktop (renders on every core,
// PulseAudio in between) misses deadlines and the preview breaks up, while a preview gains nothing from
// a short one. The picture makes up for the delay with outputLatency().
class PortAudioOutputDevice final : public AudioOutputDevice {
public:
    PortAudioOutputDevice();
    ~PortAudioOutputDevice() override;
    PortAudioOutputDevice(const PortAudioOutputDevice&) = delete;
    PortAudioOutputDevice& operator=(const PortAudioOutputDevice&) = delete;

    void configure(const AudioOutputFormat& format, AudioRenderCallback render, void* context) override;
    void start() override;
    void stop() noexcept override;
    void reset() noexcept override;
    bool isRunning() const noexcept override;
    double outputLatency() const noexcept override;
    // Blocks PortAudio flagged as late (output underflow) since the device was made; for benchmarks.
    uint64_t outputUnderflowCount() const noexcept {
        return outputUnderflows_.load(std::memory_order_relaxed);
    }

    static AudioOutputDeviceFactory factory();

private:
    // PortAudio's callback: PaStreamCallback exactly (PaStreamCallbackFlags is unsigned long).
    static int streamCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo, unsigned long statusFlags,
                              void* userData);
    void closeStream() noexcept;

    std::optional<AudioOutputFormat> format_;
    AudioRenderCallback render_ = nullptr;
    void* context_ = nullptr;
    void* stream_ = nullptr;  // PaStream*
    uint32_t openChannelCount_ = 0;
    std::atomic<uint64_t> outputUnderflows_{0};
};

}  // namespace zantoro
