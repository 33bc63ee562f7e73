#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio_output_device.h"
#include "platform/error.h"

namespace zantoro {

// An output device without a sound card, for tests. In manual mode the test renders by calling pump() on
// its own thread; in threaded mode a thread of the device renders blocks continuously (as fast as it can,
// or paced to the sample rate) until stop(). It can capture what was rendered and can be told to fail
// its starts.
class NullAudioOutputDevice final : public AudioOutputDevice {
public:
    enum class Mode { manual, threaded };
    struct Options {
        Mode mode = Mode::manual;
        uint32_t blockSize = 512;
        bool pacedToSampleRate = false;             // threaded: sleep one block's duration between blocks
        bool capturesOutput = false;                // keep every rendered sample (allocates while rendering)
        std::function<void()> onRenderThreadStart;  // threaded: run first on the audio thread
        std::function<void()> onRenderThreadEnd;    // threaded: run last on the audio thread
        double outputLatency = 0;                   // reported while running
    };

    NullAudioOutputDevice() : NullAudioOutputDevice(Options{}) {}
    explicit NullAudioOutputDevice(Options options);
    ~NullAudioOutputDevice() override;

    void configure(const AudioOutputFormat& format, AudioRenderCallback render, void* context) override;
    void start() override;
    void stop() noexcept override;
    void reset() noexcept override;
    bool isRunning() const noexcept override { return running_.load(); }
    double outputLatency() const noexcept override { return running_.load() ? options_.outputLatency : 0; }

    // Manual mode: renders `frames` frames in calls of at most `blockSize` (the option's when 0) on the
    // calling thread. Nothing happens unless started. Returns the frames rendered.
    std::size_t pump(std::size_t frames, uint32_t blockSize = 0);

    // While set, start() throws this error (the device stays stopped).
    void setStartError(std::optional<Error> error);
    // The output stops by itself, as when its sound server restarts or drops the stream: no more blocks
    // are rendered and isRunning() turns false without stop(); start() opens it again.
    void loseOutput();

    std::optional<AudioOutputFormat> format() const;
    int configureCount() const { return configureCount_.load(); }
    int startCount() const { return startCount_.load(); }
    uint64_t renderCallCount() const { return renderCalls_.load(); }
    // One vector per channel; only with capturesOutput.
    std::vector<std::vector<float>> captured() const;
    void clearCaptured();

private:
    void renderBlock(uint32_t frames);
    void threadMain();

    Options options_;
    mutable std::mutex mutex_;  // configuration, captured output; never held while rendering in threaded mode
    std::optional<AudioOutputFormat> format_;
    AudioRenderCallback render_ = nullptr;
    void* context_ = nullptr;
    std::optional<Error> startError_;
    std::vector<std::vector<float>> channels_;
    std::vector<OutputBuffer> buffers_;
    std::vector<std::vector<float>> captured_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> configureCount_{0};
    std::atomic<int> startCount_{0};
    std::atomic<uint64_t> renderCalls_{0};
    std::thread thread_;
};

}  // namespace zantoro
