#include "platform/audio_output_device.h"

#include <string>

#include "platform/realtime_scheduling.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zantoro {

Error audioOutputError(AudioOutputErrorCode code) {
    const char* text = "The audio format cannot be played.";
    switch (code) {
        case AudioOutputErrorCode::notConfigured: text = "The audio output has no format to play."; break;
        case AudioOutputErrorCode::noDevice: text = "No audio output device is available."; break;
        case AudioOutputErrorCode::invalidFormat: break;
    }
    return Error(std::string(kAudioOutputErrorDomain), static_cast<int64_t>(code), text);
}

void AudioOutputDevice::prepareRenderThread() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    // FTZ (bit 15) and DAZ (bit 6): decaying filters would otherwise run on denormals at many times the
    // normal cost.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    // Once per thread, and only a note for the helper that asks the desktop for realtime scheduling.
    announceAudioThread();
}

}  // namespace zantoro
