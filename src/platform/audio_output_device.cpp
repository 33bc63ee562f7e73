#include "platform/audio_output_device.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace zantoro {

void AudioOutputDevice::prepareRenderThread() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    // FTZ (bit 15) and DAZ (bit 6): decaying filters would otherwise run on denormals at many times the
    // normal cost.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

}  // namespace zantoro
