#include "engine/analysis/declipper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantoro {
namespace {

struct Stretch {
    int64_t begin = 0, end = 0;  // [begin, end): first to last clipped sample of runs solved together
};

// Prediction-error filter a[0] = 1, a[1..p] of the samples in [from, to), fitted by the autocorrelation
// method over pairs of good samples only: the plateaus would teach the model the clip. A model that turns
// unstable (Levinson's reflection reaching 1) keeps the order it reached.
std::vector<double> fitModel(std::span<const float> x, const std::vector<uint8_t>& clipped, int64_t from,
                             int64_t to, int order) {
    std::vector<double> r(order + 1, 0.0);
    for (int64_t t = from; t < to; ++t) {
        const double v = x[t];
        const int64_t last = std::min<int64_t>(to - 1, t + order);
        for (int64_t u = t; u <= last; ++u) r[u - t] += v * x[u];
    }
    std::vector<double> a(order + 1, 0.0);
    a[0] = 1;
    if (!(r[0] > 0)) return a;
    // A touch of white noise keeps the system well conditioned on quiet or tonal context.
    r[0] *= 1.0 + 1e-6;
    double error = r[0];
    std::vector<double> previous(order + 1);
    for (int m = 1; m <= order; ++m) {
        double acc = r[m];
        for (int k = 1; k < m; ++k) acc += a[k] * r[m - k];
        const double reflection = -acc / error;
        if (!(std::abs(reflection) < 1)) break;
        previous = a;
        for (int k = 1; k < m; ++k) a[k] = previous[k] + reflection * previous[m - k];
        a[m] = reflection;
        error *= 1 - reflection * reflection;
    }
    return a;
}

// Four partial sums: independent chains the processor overlaps (and pairs into vector lanes), where one
// sum waits for each addition in turn. Fixed order, so the result is the same on every run.
double dot(const double* a, const double* b, int64_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < n; ++k) s0 += a[k] * b[k];
    return (s0 + s2) + (s1 + s3);
}

// Fills the clipped samples of [s.begin, s.end) in `y` (which holds the input elsewhere).
void solveStretch(std::span<const float> x, const std::vector<uint8_t>& clipped, const Stretch& s,
                  const DeclipSettings& settings, std::span<float> y) {
    const int64_t n = static_cast<int64_t>(x.size());
    const int p = settings.order;
    const std::vector<double> a = fitModel(x, clipped, std::max<int64_t>(0, s.begin - settings.contextFrames),
                                           std::min<int64_t>(n, s.end + settings.contextFrames), p);
    // R(d) = sum_k a[k] a[k + d]: the normal equations tie samples up to p apart.
    std::vector<double> R(p + 1, 0.0);
    for (int d = 0; d <= p; ++d)
        for (int k = 0; k + d <= p; ++k) R[d] += a[k] * a[k + d];

    std::vector<int64_t> unknowns;
    for (int64_t t = s.begin; t < s.end; ++t)
        if (clipped[t]) unknowns.push_back(t);
    const int64_t m = static_cast<int64_t>(unknowns.size());
    // Lower band of the Cholesky factor, row i holding columns i - p ... i (unknowns are sorted, so two
    // within p samples are within p places).
    const int64_t width = p + 1;
    std::vector<double> band(static_cast<size_t>(m * width), 0.0);
    std::vector<double> rhs(static_cast<size_t>(m), 0.0);
    for (int64_t i = 0; i < m; ++i) {
        const int64_t u = unknowns[i];
        double b = 0;
        for (int64_t t = std::max<int64_t>(0, u - p); t <= std::min<int64_t>(n - 1, u + p); ++t)
            if (!clipped[t] || t < s.begin || t >= s.end) b -= R[std::abs(u - t)] * x[t];
        rhs[i] = b;
        for (int64_t j = std::max<int64_t>(0, i - p); j <= i; ++j) {
            const int64_t d = u - unknowns[j];
            band[i * width + (j - i + p)] = d <= p ? R[d] : 0.0;
        }
    }
    // Banded Cholesky, in place, keeping the diagonal's reciprocals. It takes half the order squared
    // multiply-adds per unknown; summed in one chain (each addition waiting for the last) and with a division
    // per entry, it ran at a fraction of the processor's pace.
    std::vector<double> inverseDiagonal(static_cast<size_t>(m), 0.0);
    for (int64_t i = 0; i < m; ++i) {
        const int64_t first = std::max<int64_t>(0, i - p);
        double* row = &band[i * width + (p - i)];  // row[k] is L(i, k)
        for (int64_t j = first; j < i; ++j) {
            const int64_t kFirst = std::max(first, j - p);
            const double* other = &band[j * width + (p - j)];
            row[j] = (row[j] - dot(row + kFirst, other + kFirst, j - kFirst)) * inverseDiagonal[j];
        }
        const double diagonal = row[i] - dot(row + first, row + first, i - first);
        row[i] = std::sqrt(std::max(diagonal, 1e-12 * R[0]));
        inverseDiagonal[i] = 1 / row[i];
    }
    for (int64_t i = 0; i < m; ++i) {
        const int64_t first = std::max<int64_t>(0, i - p);
        const double* row = &band[i * width + (p - i)];
        rhs[i] = (rhs[i] - dot(row + first, rhs.data() + first, i - first)) * inverseDiagonal[i];
    }
    for (int64_t i = m - 1; i >= 0; --i) {
        double sum = rhs[i];
        for (int64_t k = i + 1; k <= std::min<int64_t>(m - 1, i + p); ++k)
            sum -= band[k * width + (i - k + p)] * rhs[k];
        rhs[i] = sum * inverseDiagonal[i];
    }
    for (int64_t i = 0; i < m; ++i) {
        const double v = rhs[i];
        y[unknowns[i]] = std::isfinite(v) ? static_cast<float>(v) : x[unknowns[i]];
    }
}

// Whether runs of samples sit on `level` (to a float's precision), as a clipper leaves them: a few runs of
// three or more. A lone extreme sample, or a tone's rounded crest, is no plateau.
bool plateaued(std::span<const float> x, float level) {
    if (level == 0) return false;
    const float at = level * (1 - 4e-7f);
    int runs = 0;
    int64_t run = 0;
    for (float v : x) {
        const bool on = level > 0 ? v >= at : v <= at;
        run = on ? run + 1 : 0;
        if (run == 3 && ++runs >= 3) return true;
    }
    return false;
}

}  // namespace

DeclipSettings declipSettingsForRate(double sampleRate) {
    DeclipSettings settings;
    const double rate = sampleRate > 0 ? sampleRate : 48000;
    settings.order = static_cast<int>(std::clamp(std::lround(rate / 1000), 16L, 192L));
    settings.contextFrames = static_cast<int>(std::clamp(std::lround(rate / 48), 256L, 8192L));
    return settings;
}

int64_t declipChannelInto(std::span<const float> x, std::span<float> y, const DeclipSettings& settings,
                          float gain) {
    int64_t repaired = 0;
    const int64_t n = static_cast<int64_t>(x.size());
    std::copy(x.begin(), x.end(), y.begin());
    float top = 0, bottom = 0;
    for (float v : x) {
        top = std::max(top, v);
        bottom = std::min(bottom, v);
    }
    // Only a side the clipper flattened is repaired: the other side's extreme is the music's own peak.
    const float atTop = plateaued(x, top) ? static_cast<float>(top * settings.levelShare)
                                          : std::numeric_limits<float>::infinity();
    const float atBottom = plateaued(x, bottom) ? static_cast<float>(bottom * settings.levelShare)
                                                : -std::numeric_limits<float>::infinity();
    std::vector<uint8_t> clipped(static_cast<size_t>(n), 0);
    for (int64_t t = 0; t < n; ++t) {
        clipped[t] = x[t] >= atTop || x[t] <= atBottom;
        repaired += clipped[t];
    }
    // Runs closer than the order share good samples in their equations: one stretch.
    const int p = std::max(1, settings.order);
    Stretch current{-1, -1};
    for (int64_t t = 0; t < n; ++t) {
        if (!clipped[t]) continue;
        if (current.begin >= 0 && t - current.end <= p) {
            current.end = t + 1;
            continue;
        }
        if (current.begin >= 0) solveStretch(x, clipped, current, settings, y);
        current = {t, t + 1};
    }
    if (current.begin >= 0) solveStretch(x, clipped, current, settings, y);
    if (gain != 1.0f)
        for (float& v : y) v *= gain;
    return repaired;
}

DeclipResult declipChannel(std::span<const float> x, const DeclipSettings& settings, float gain) {
    DeclipResult result;
    result.samples.resize(x.size());
    result.repairedSamples = declipChannelInto(x, result.samples, settings, gain);
    return result;
}

}  // namespace zantoro
