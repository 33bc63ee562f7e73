#include "platform/portaudio_output_device.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/realtime_scheduling.h"
#include "platform/sound_library_messages.h"

namespace zantoro {

namespace {

constexpr uint32_t kMaximumChannels = 32;
// Blocks of a fixed size: PulseAudio's ALSA plugin otherwise hands out blocks of 1 to 960 frames.
constexpr unsigned long kPreviewFramesPerBuffer = 1024;

// One PortAudio runtime for the whole process, initialised on first use and kept until exit (ALSA's
// probing makes each initialisation slow and noisy).
PaError initializePortAudio() {
    static std::once_flag once;
    static PaError result = paNoError;
    std::call_once(once, [] {
        // ALSA and JACK report every device and server they do not find on the terminal otherwise.
        captureSoundLibraryMessages();
        // Some of ALSA's plugins print without a hook: what is said while the devices are probed is kept.
        SoundLibraryProbeScope probe;
        result = Pa_Initialize();
    });
    return result;
}

[[noreturn]] void throwPortAudio(PaError code) {
    throw Error("PortAudio", code, Pa_GetErrorText(code));
}

}  // namespace

PortAudioOutputDevice::PortAudioOutputDevice() = default;

PortAudioOutputDevice::~PortAudioOutputDevice() {
    closeStream();
}

AudioOutputDeviceFactory PortAudioOutputDevice::factory() {
    return [] { return std::make_unique<PortAudioOutputDevice>(); };
}

void PortAudioOutputDevice::configure(const AudioOutputFormat& format, AudioRenderCallback render,
                                      void* context) {
    closeStream();
    format_ = format;
    render_ = render;
    context_ = context;
}

void PortAudioOutputDevice::start() {
    if (isRunning()) return;
    // A stream that died (device unplugged) is closed and opened afresh.
    closeStream();
    if (!format_ || !render_) {
        throw audioOutputError(AudioOutputErrorCode::notConfigured);
    }
    if (!(format_->sampleRate >= 1.0 && format_->sampleRate <= 768000.0) || format_->channelCount == 0 ||
        format_->channelCount > kMaximumChannels) {
        throw audioOutputError(AudioOutputErrorCode::invalidFormat);
    }
    if (const PaError e = initializePortAudio(); e != paNoError) throwPortAudio(e);
    enableRealtimeAudioThreads();
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw audioOutputError(AudioOutputErrorCode::noDevice);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) throw audioOutputError(AudioOutputErrorCode::noDevice);

    auto open = [&](uint32_t channels) {
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = static_cast<int>(channels);
        parameters.sampleFormat = paFloat32 | paNonInterleaved;
        parameters.suggestedLatency = std::max(kPreviewOutputLatency, info->defaultHighOutputLatency);
        parameters.hostApiSpecificStreamInfo = nullptr;
        PaStream* stream = nullptr;
        const PaError e =
            Pa_OpenStream(&stream, nullptr, &parameters, format_->sampleRate, kPreviewFramesPerBuffer,
                          paNoFlag, &PortAudioOutputDevice::streamCallback, this);
        if (e == paNoError) {
            stream_ = stream;
            openChannelCount_ = channels;
        }
        return e;
    };
    PaError e = paNoError;
    PaError started = paNoError;
    {
        // Opening the device probes ALSA's plugins again.
        SoundLibraryProbeScope probe;
        e = open(format_->channelCount);
        if (e == paInvalidChannelCount && format_->channelCount == 1) e = open(2);
        if (e == paNoError) started = Pa_StartStream(static_cast<PaStream*>(stream_));
    }
    if (e != paNoError) throwPortAudio(e);
    if (started != paNoError) {
        closeStream();
        throwPortAudio(started);
    }
}

void PortAudioOutputDevice::closeStream() noexcept {
    if (stream_ == nullptr) return;
    // Abort, not stop: stopping drains the queued audio, while the player wants silence now.
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    stream_ = nullptr;
    openChannelCount_ = 0;
}

void PortAudioOutputDevice::stop() noexcept {
    closeStream();
}

void PortAudioOutputDevice::reset() noexcept {
    closeStream();
    format_.reset();
    render_ = nullptr;
    context_ = nullptr;
}

bool PortAudioOutputDevice::isRunning() const noexcept {
    return stream_ != nullptr && Pa_IsStreamActive(static_cast<PaStream*>(stream_)) == 1;
}

double PortAudioOutputDevice::outputLatency() const noexcept {
    if (stream_ == nullptr) return 0;
    const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<PaStream*>(stream_));
    return info != nullptr && info->outputLatency > 0 ? info->outputLatency : 0;
}

int PortAudioOutputDevice::streamCallback(const void*, void* output, unsigned long frameCount,
                                          const PaStreamCallbackTimeInfo*, unsigned long statusFlags,
                                          void* userData) {
    auto* self = static_cast<PortAudioOutputDevice*>(userData);
    if ((statusFlags & paOutputUnderflow) != 0)
        self->outputUnderflows_.fetch_add(1, std::memory_order_relaxed);
    AudioOutputDevice::prepareRenderThread();
    float** channels = static_cast<float**>(output);
    const uint32_t count = std::min(self->openChannelCount_, kMaximumChannels);
    const uint32_t frames = static_cast<uint32_t>(frameCount);
    OutputBuffer buffers[kMaximumChannels];
    for (uint32_t c = 0; c < count; ++c) {
        buffers[c].data = channels[c];
        buffers[c].channelCount = 1;
        buffers[c].byteSize = frames * 4;
    }
    OutputBufferList list{count, buffers};
    self->render_(self->context_, frames, list);
    return paContinue;
}

}  // namespace zantoro
