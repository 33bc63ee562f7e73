/*
 * Records the ambience network's response as four sample arrays, by running a single 1.0 followed
 * by zeros through it. Length, depth and wet gain are settled first, and an inaudible wet gain
 * returns the zero-filled arrays without running the network.
 */
#include "preview/natural_ambience_impulse_responses.h"

#include <algorithm>

#include "preview/denormal_guard.h"
#include "preview/natural_ambience_diffuse_processor.h"
#include "preview/open_preview_math.h"
#include "preview/open_preview_settings.h"

namespace zantoro {

NaturalAmbienceImpulseResponses makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle style,
                                                                    double sampleRate, double ambienceDepth) {
    // Flushing denormals keeps the decaying tail cheap and makes the bytes the same on every call.
    const DenormalGuard denormals;
    const NaturalAmbienceProfile& profile = naturalAmbienceProfile(style);
    const double fs = previewSampleRate(sampleRate);
    // A profile lasting 0.64 s gives 30720 frames at 48000 Hz; at least one frame is always
    // produced.
    const size_t length =
        static_cast<size_t>(std::max(1LL, roundedFrameCount(fs * profile.impulseResponseDurationSeconds)));
    const float depthAmount = static_cast<float>(ambienceDepthAmount(ambienceDepth));
    const float wet = static_cast<float>(ambienceWetGain(style, ambienceDepth));

    NaturalAmbienceImpulseResponses result;
    result.leftToLeft.assign(length, 0.0f);
    result.leftToRight.assign(length, 0.0f);
    result.rightToLeft.assign(length, 0.0f);
    result.rightToRight.assign(length, 0.0f);
    if (!(wet > 1e-5f)) return result;

    // The network keeps state between frames, so each input side gets its own instance; sharing
    // one would mix the two tails. Both start from cleared delay lines.
    NaturalAmbienceDiffuseProcessor fromLeft(profile, fs);
    NaturalAmbienceDiffuseProcessor fromRight(profile, fs);
    for (size_t i = 0; i < length; ++i) {
        const float impulse = i == 0 ? 1.0f : 0.0f;
        const auto [ll, lr] = fromLeft.process(impulse, 0.0f, depthAmount, wet);
        const auto [rl, rr] = fromRight.process(0.0f, impulse, depthAmount, wet);
        result.leftToLeft[i] = ll;
        result.leftToRight[i] = lr;
        result.rightToLeft[i] = rl;
        result.rightToRight[i] = rr;
    }
    return result;
}

}  // namespace zantoro
