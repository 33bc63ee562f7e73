/*
 * Keeps a list of device factories beside the devices already made from them, and forwards
 * playback queries to the one that started. configure() stores the format and hands it to the
 * devices that exist, start() walks the candidates in order, and stop() and reset() reach every
 * device made so far. active_ only borrows a pointer from made_, which owns the devices.
 */
#include "platform/fallback_output_device.h"

#include "platform/error.h"
#include "platform/portaudio_output_device.h"
#include "platform/pulse_output_device.h"

namespace zantoro {

FallbackOutputDevice::FallbackOutputDevice(std::vector<AudioOutputDeviceFactory> candidates)
    : candidates_(std::move(candidates)) {
    // Both lists keep the same length, so one index names a factory and its device.
    made_.resize(candidates_.size());
}

FallbackOutputDevice::~FallbackOutputDevice() {
    stop();
}

AudioOutputDeviceFactory FallbackOutputDevice::systemFactory() {
    return [] {
        return std::make_unique<FallbackOutputDevice>(std::vector<AudioOutputDeviceFactory>{
            [] { return std::make_unique<PulseAudioOutputDevice>(); }, PortAudioOutputDevice::factory()});
    };
}

void FallbackOutputDevice::configure(const AudioOutputFormat& format, AudioRenderCallback render,
                                     void* context) {
    format_ = format;
    render_ = render;
    context_ = context;
    active_ = nullptr;
    for (auto& device : made_)
        if (device) device->configure(format, render, context);
}

void FallbackOutputDevice::start() {
    if (isRunning()) return;
    // One that stopped on its own (its server went away) is closed; the first that starts now plays.
    stop();
    std::optional<Error> failure;
    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (!made_[i]) {
            made_[i] = candidates_[i] ? candidates_[i]() : nullptr;
            if (!made_[i]) continue;
            // A device made after configure() missed that call, so it gets the stored format here.
            if (format_) made_[i]->configure(*format_, render_, context_);
        }
        try {
            made_[i]->start();
            active_ = made_[i].get();
            return;
        } catch (const Error& error) {
            // A later candidate's failure replaces an earlier one. Exceptions other than Error are
            // not caught and end the search.
            failure = error;
        }
    }
    if (failure) throw *failure;
    // Reached when no candidate yielded a device, for example with an empty list.
    throw audioOutputError(AudioOutputErrorCode::noDevice);
}

void FallbackOutputDevice::stop() noexcept {
    active_ = nullptr;
    for (auto& device : made_)
        if (device) device->stop();
}

void FallbackOutputDevice::reset() noexcept {
    active_ = nullptr;
    for (auto& device : made_)
        if (device) device->reset();
    format_.reset();
    render_ = nullptr;
    context_ = nullptr;
}

bool FallbackOutputDevice::isRunning() const noexcept {
    return active_ != nullptr && active_->isRunning();
}

double FallbackOutputDevice::outputLatency() const noexcept {
    return active_ != nullptr ? active_->outputLatency() : 0;
}

}  // namespace zantoro
