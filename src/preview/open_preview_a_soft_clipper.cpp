/*
 * Runs each input sample, followed by zeros up to the oversampling factor, through the pre filter,
 * the tanh curve and the post filter in that order. The filters' memory is kept per channel and
 * carries over between calls, so a channel's samples must arrive in order and reset() belongs
 * between unrelated signals. The mono and stereo paths share the curve and its parameters but
 * differ in how far a non-finite value clears the state.
 */
#include "preview/open_preview_a_soft_clipper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "preview/open_preview_math.h"

namespace zantoro {

// A factor or channel count below 1 is raised to 1, so the loops run at least once and channel 0
// exists. Both filters of a channel start as copies of one design with empty memory.
OpenPreviewASoftClipper::OpenPreviewASoftClipper(int channelCount, int oversampleFactor, double sampleRate)
    : oversample(std::max(1, oversampleFactor)) {
    const Lowpass filter = makeClipperLowpass(oversample, sampleRate);
    channels.assign(static_cast<size_t>(std::max(1, channelCount)), ChannelState{filter, filter});
}

OpenPreviewASoftClipper::Lowpass OpenPreviewASoftClipper::makeClipperLowpass(int oversampleFactor,
                                                                             double sampleRate) {
    // The cutoff is the base rate's Nyquist frequency at N times the rate, so w0 = pi / N whatever fs is.
    const double n = std::max(1, oversampleFactor);
    // For a factor of 1 this is pi: b comes out as 1, 2, 1 and a1, a2 as 2, 1, so a filter with
    // empty memory returns its input unchanged.
    const double w0 = std::numbers::pi / n;
    const double cosw = std::cos(w0);
    const double alpha = std::sin(w0) / 1.6;
    const double a0 = 1.0 + alpha;
    double b0 = (1.0 - cosw) / 2.0 / a0;
    double b1 = (1.0 - cosw) / a0;
    double b2 = b0;
    const double a1 = -2.0 * cosw / a0;
    const double a2 = (1.0 - alpha) / a0;
    const double sum = b0 + b1 + b2;
    // Algebraically the gain at 0 Hz is already 1, since both sums equal 2 (1 - cos w0) / a0; the
    // rescaling only takes up rounding, and the test prevents a division by zero.
    if (sum != 0.0) {
        const double dc = (1.0 + a1 + a2) / sum;
        b0 *= dc;
        b1 *= dc;
        b2 *= dc;
    }
    Lowpass f;
    f.b0 = static_cast<float>(b0);
    f.b1 = static_cast<float>(b1);
    f.b2 = static_cast<float>(b2);
    f.a1 = static_cast<float>(a1);
    f.a2 = static_cast<float>(a2);
    return f;
}

void OpenPreviewASoftClipper::reset() {
    for (ChannelState& c : channels) {
        c.preFilter.resetState();
        c.postFilter.resetState();
    }
}

namespace {

// Transposed direct form II; a non-finite output or state clears the filter and gives 0.
inline float tick(OpenPreviewASoftClipper::Lowpass& f, float u) {
    float y = f.b0 * u + f.w0;
    const float w0 = f.b1 * u - f.a1 * y + f.w1;
    const float w1 = f.b2 * u - f.a2 * y;
    // The test comes before the new state is stored, because the feedback would carry one NaN or
    // infinity into later samples.
    if (!std::isfinite(y) || !std::isfinite(w0) || !std::isfinite(w1)) {
        f.resetState();
        return 0.0f;
    }
    f.w0 = w0;
    f.w1 = w1;
    return y;
}

struct ShapeParameters {
    float t;
    float g;
    float scale;
};

inline ShapeParameters shapeParameters(float threshold, float outputGain, int n) {
    ShapeParameters p;
    // std::clamp lets NaN through, so finiteness is tested first; the 1e-6 floor keeps the
    // division in shape() defined.
    p.t = std::isfinite(threshold) ? std::clamp(threshold, 1e-6f, 1.0f) : 1e-6f;
    p.g = std::isfinite(outputGain) ? std::max(1e-6f, outputGain) : 1.0f;
    p.scale = n >= 2 ? static_cast<float>(n) * 0.5f : 1.0f;
    return p;
}

// Small inputs see a slope of about g, and large ones level off at t times g: with t = 0.9 and g =
// 0.95 the result stays within 0.855 either way.
inline float shape(float y, const ShapeParameters& p) {
    return previewTanh(y / p.t) * p.t * p.g;
}

}  // namespace

float OpenPreviewASoftClipper::process(float x, int channel, float threshold, float outputGain) {
    if (channel < 0 || channel >= static_cast<int>(channels.size())) return 0.0f;
    ChannelState& state = channels[static_cast<size_t>(channel)];
    if (!std::isfinite(x)) {
        state.preFilter.resetState();
        state.postFilter.resetState();
        return 0.0f;
    }
    const int n = oversample;
    if (n <= 0) return 0.0f;
    const ShapeParameters p = shapeParameters(threshold, outputGain, n);
    float first = 0.0f;
    // Later outputs are dropped, but their sub-samples still have to run: they move both filters'
    // memory on to where the next input sample expects it.
    for (int i = 0; i < n; ++i) {
        const float u = i == 0 ? x : 0.0f;
        const float y = tick(state.preFilter, u);
        const float out = tick(state.postFilter, shape(y, p));
        if (i == 0) first = out;
    }
    const float result = p.scale * first;
    return std::isfinite(result) ? result : 0.0f;
}

std::pair<float, float> OpenPreviewASoftClipper::processStereo(float left, float right, float threshold,
                                                               float outputGain) {
    // With a single channel the right side gets 0, as process() rejects channel 1.
    if (channels.size() < 2) {
        return {process(left, 0, threshold, outputGain), process(right, 1, threshold, outputGain)};
    }
    ChannelState& l = channels[0];
    ChannelState& r = channels[1];
    // Zero into cleared filters gives zero out, so this channel yields 0 for the frame as
    // process() would, while the other one carries on.
    if (!std::isfinite(left)) {
        l.preFilter.resetState();
        l.postFilter.resetState();
        left = 0.0f;
    }
    if (!std::isfinite(right)) {
        r.preFilter.resetState();
        r.postFilter.resetState();
        right = 0.0f;
    }
    const int n = oversample;
    if (n <= 0) return {0.0f, 0.0f};
    const ShapeParameters p = shapeParameters(threshold, outputGain, n);

    // Both channels' filters of one stage advance together; a bad value in either clears that stage.
    auto tickPair = [](OpenPreviewASoftClipper::Lowpass& fl, OpenPreviewASoftClipper::Lowpass& fr, float ul,
                       float ur, float& yl, float& yr) {
        yl = fl.b0 * ul + fl.w0;
        yr = fr.b0 * ur + fr.w0;
        const float l0 = fl.b1 * ul - fl.a1 * yl + fl.w1;
        const float r0 = fr.b1 * ur - fr.a1 * yr + fr.w1;
        const float l1 = fl.b2 * ul - fl.a2 * yl;
        const float r1 = fr.b2 * ur - fr.a2 * yr;
        if (!std::isfinite(yl) || !std::isfinite(yr) || !std::isfinite(l0) || !std::isfinite(r0) ||
            !std::isfinite(l1) || !std::isfinite(r1)) {
            fl.resetState();
            fr.resetState();
            yl = yr = 0.0f;
            return;
        }
        fl.w0 = l0;
        fl.w1 = l1;
        fr.w0 = r0;
        fr.w1 = r1;
    };

    float firstL = 0.0f;
    float firstR = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float ul = i == 0 ? left : 0.0f;
        const float ur = i == 0 ? right : 0.0f;
        float yl, yr;
        tickPair(l.preFilter, r.preFilter, ul, ur, yl, yr);
        float ol, orr;
        tickPair(l.postFilter, r.postFilter, shape(yl, p), shape(yr, p), ol, orr);
        if (i == 0) {
            firstL = ol;
            firstR = orr;
        }
    }
    const float resultL = p.scale * firstL;
    const float resultR = p.scale * firstR;
    // Reached when the scaling overflows; unlike process(), this clears the filters of the whole
    // object and not just the output.
    if (!std::isfinite(resultL) || !std::isfinite(resultR)) {
        reset();
        return {0.0f, 0.0f};
    }
    return {resultL, resultR};
}

}  // namespace zantoro
