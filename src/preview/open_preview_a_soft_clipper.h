#pragma once

#include <utility>
#include <vector>

namespace zantoro {

// Oversampled tanh soft clipper: the sample is zero-stuffed to `oversample` sub-samples, low-passed,
// shaped and low-passed again; the first sub-sample's output (times N/2) is kept.
struct OpenPreviewASoftClipper {
    struct Lowpass {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float w0 = 0, w1 = 0;

        void resetState() { w0 = w1 = 0.0f; }
    };
    struct ChannelState {
        Lowpass preFilter;
        Lowpass postFilter;
    };

    int oversample = 1;
    std::vector<ChannelState> channels;

    OpenPreviewASoftClipper(int channelCount, int oversample, double sampleRate);

    // Low-pass at the base Nyquist frequency for the oversampled rate, Q 0.8, unity gain at 0 Hz.
    static Lowpass makeClipperLowpass(int oversample, double sampleRate);

    float process(float x, int channel, float threshold, float outputGain);
    std::pair<float, float> processStereo(float left, float right, float threshold, float outputGain);
    void reset();
};

}  // namespace zantoro
