#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_output_device.h"

namespace zantoro {

// Plays through the first of several outputs that starts, in the order given: each start() tries them
// from the first, so an output that comes back (a sound server started later) is preferred again. The
// outputs are made when first tried and configured with the format given here; only the one that started
// runs. When none starts, the last one's error is thrown.
class FallbackOutputDevice final : public AudioOutputDevice {
public:
    explicit FallbackOutputDevice(std::vector<AudioOutputDeviceFactory> candidates);
    ~FallbackOutputDevice() override;

    void configure(const AudioOutputFormat& format, AudioRenderCallback render, void* context) override;
    void start() override;
    void stop() noexcept override;
    void reset() noexcept override;
    bool isRunning() const noexcept override;
    double outputLatency() const noexcept override;

    // The output playing now (null when stopped); for benchmarks and diagnostics.
    AudioOutputDevice* active() const noexcept { return active_; }

    // The studio's output: the native PulseAudio client when a server answers, else PortAudio.
    static AudioOutputDeviceFactory systemFactory();

private:
    std::vector<AudioOutputDeviceFactory> candidates_;
    std::vector<std::unique_ptr<AudioOutputDevice>> made_;  // by candidate; null until first tried
    std::optional<AudioOutputFormat> format_;
    AudioRenderCallback render_ = nullptr;
    void* context_ = nullptr;
    AudioOutputDevice* active_ = nullptr;
};

}  // namespace zantoro
