#include "engine/analysis/declipper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantoro {
namespace {

struct Stretch {
    int64_t begin = 0, end = 0;  // [begin, end): first to last clipped sample of runs solved together
};

// r[d] += sum_t x[t] x[t + d] over the `count` samples, d = 0 ... order. Built for wider vectors too (see
// factorBand): each lag sums its products in the same order either way.
__attribute__((target_clones("avx2", "default"))) void autocorrelate(const float* x, int64_t count, int order,
                                                                     double* r) {
    for (int64_t t = 0; t < count; ++t) {
        const double v = x[t];
        const int64_t lags = std::min<int64_t>(count - 1 - t, order);
        for (int64_t d = 0; d <= lags; ++d) r[d] += v * x[t + d];
    }
}

// Prediction-error filter a[0] = 1, a[1..p] of the samples in [from, to), fitted by the autocorrelation
// method over all of them, the plateaus included: a plateau lies nearer the music than a gap does, and a
// model fitted with the clipped samples left out (taken as zeros) restores runs worse, by 2 to 6 dB inside
// them on real songs. A model that turns unstable (Levinson's reflection reaching 1) keeps the order it
// reached.
std::vector<double> fitModel(std::span<const float> x, int64_t from, int64_t to, int order) {
    std::vector<double> r(order + 1, 0.0);
    autocorrelate(x.data() + from, to - from, order, r.data());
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

// Banded Cholesky in place, by columns (right-looking): column j of `band` holds the matrix's entries
// (j + d, j), d = 0 ... p, and becomes the factor's; each finished column updates the p columns after it. The
// updates are independent multiply-adds along contiguous memory, which the processor runs side by side
// (computed row by row, each entry waited for a dot product of the one before). Built for wider vectors
// too, picked at load time where the processor has them: each entry is still one multiply and one subtract
// in the same order, so the result is the same bit for bit.
__attribute__((target_clones("avx2", "default"))) void factorBand(double* band, int64_t m, int p,
                                                                  double floor) {
    const int64_t width = p + 1;
    for (int64_t j = 0; j < m; ++j) {
        double* column = band + j * width;
        const double pivot = std::sqrt(std::max(column[0], floor));
        column[0] = pivot;
        const double inverse = 1 / pivot;
        const int64_t below = std::min<int64_t>(p, m - 1 - j);
        for (int64_t d = 1; d <= below; ++d) column[d] *= inverse;
        for (int64_t c = 1; c <= below; ++c) {
            const double factor = column[c];
            if (factor == 0) continue;
            double* target = band + (j + c) * width;
            const double* source = column + c;
            const int64_t count = below - c + 1;
            for (int64_t e = 0; e < count; ++e) target[e] -= source[e] * factor;
        }
    }
}

// The buffers of one channel's stretches, kept from stretch to stretch: a heavily clipped song has hundreds
// of thousands of them, and a fresh, zeroed band for each cost as much as the solve.
struct SolveSpace {
    std::vector<int64_t> unknowns;
    std::vector<double> band;  // column j of the factor: L(j + d, j) at j * (order + 1) + d
    std::vector<double> rhs;
    std::vector<double> known;   // the samples around the stretch, 0 where they are unknown
    std::vector<double> kernel;  // R(|d|) for d = -order ... order

    template <class T>
    static T* sized(std::vector<T>& v, size_t n) {
        if (v.size() < n) v.resize(n);
        return v.data();
    }
};

// Fills the clipped samples of [s.begin, s.end) in `y` (which holds the input elsewhere); `top` and `bottom`
// are the channel's extremes, the clip's levels.
void solveStretch(std::span<const float> x, const std::vector<uint8_t>& clipped, const Stretch& s,
                  const DeclipSettings& settings, float top, float bottom, std::span<float> y,
                  SolveSpace& space) {
    const int64_t n = static_cast<int64_t>(x.size());
    const int p = settings.order;
    const std::vector<double> a = fitModel(x, std::max<int64_t>(0, s.begin - settings.contextFrames),
                                           std::min<int64_t>(n, s.end + settings.contextFrames), p);
    // R(d) = sum_k a[k] a[k + d]: the normal equations tie samples up to p apart.
    std::vector<double> R(p + 1, 0.0);
    for (int d = 0; d <= p; ++d)
        for (int k = 0; k + d <= p; ++k) R[d] += a[k] * a[k + d];

    space.unknowns.clear();
    for (int64_t t = s.begin; t < s.end; ++t)
        if (clipped[t]) space.unknowns.push_back(t);
    const int64_t* unknowns = space.unknowns.data();
    const int64_t m = static_cast<int64_t>(space.unknowns.size());

    // Right-hand side: minus the known samples within p of each unknown, weighted by R. The samples of
    // [begin - p, end + p) are laid out once with the unknowns as zeros (clipped samples outside the
    // stretch are known: they belong to another stretch's solve), so each unknown's sum is one plain dot.
    const int64_t base = s.begin - p;
    const int64_t span = (s.end + p) - base;
    double* known = SolveSpace::sized(space.known, static_cast<size_t>(span));
    for (int64_t k = 0; k < span; ++k) {
        const int64_t t = base + k;
        known[k] = t < 0 || t >= n || (clipped[t] && t >= s.begin && t < s.end) ? 0.0 : x[t];
    }
    double* kernel = SolveSpace::sized(space.kernel, static_cast<size_t>(2 * p + 1));
    for (int d = -p; d <= p; ++d) kernel[d + p] = R[std::abs(d)];
    double* rhs = SolveSpace::sized(space.rhs, static_cast<size_t>(m));
    for (int64_t i = 0; i < m; ++i) rhs[i] = -dot(kernel, known + (unknowns[i] - p - base), 2 * p + 1);

    // The band by columns: column j holds the matrix's entries (j + d, j), d = 0 ... p (unknowns are sorted,
    // so two within p samples are within p places), every entry written, so the space needs no zeroing.
    const int64_t width = p + 1;
    double* band = SolveSpace::sized(space.band, static_cast<size_t>(m * width));
    for (int64_t j = 0; j < m; ++j) {
        double* column = band + j * width;
        for (int64_t d = 0; d <= p; ++d) {
            const int64_t distance = j + d < m ? unknowns[j + d] - unknowns[j] : p + 1;
            column[d] = distance <= p ? R[distance] : 0.0;
        }
    }
    factorBand(band, m, p, 1e-12 * R[0]);
    // L z = rhs, then L^T v = z, both along the columns.
    for (int64_t j = 0; j < m; ++j) {
        const double* column = band + j * width;
        const double z = rhs[j] / column[0];
        rhs[j] = z;
        const int64_t below = std::min<int64_t>(p, m - 1 - j);
        for (int64_t d = 1; d <= below; ++d) rhs[j + d] -= column[d] * z;
    }
    for (int64_t j = m - 1; j >= 0; --j) {
        const double* column = band + j * width;
        const int64_t below = std::min<int64_t>(p, m - 1 - j);
        rhs[j] = (rhs[j] - dot(column + 1, rhs + j + 1, below)) / column[0];
    }
    // A clipper only ever lowers a sample's size, so the original lay at or past the level: where the
    // model's best fit dips inside it, near a run's edges mostly (or fails), the sample is held just past the
    // level on its own side. Nearer the truth than the fit, and it no longer reads as on the clip.
    const double share = 1 + settings.pastLevel;
    for (int64_t i = 0; i < m; ++i) {
        const int64_t t = unknowns[i];
        const double v = rhs[i];
        const double bound = (x[t] > 0 ? top : bottom) * share;
        const bool inside = x[t] > 0 ? !(v >= bound) : !(v <= bound);
        y[t] = static_cast<float>(inside ? bound : v);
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
    SolveSpace space;
    Stretch current{-1, -1};
    for (int64_t t = 0; t < n; ++t) {
        if (!clipped[t]) continue;
        if (current.begin >= 0 && t - current.end <= p) {
            current.end = t + 1;
            continue;
        }
        if (current.begin >= 0) solveStretch(x, clipped, current, settings, top, bottom, y, space);
        current = {t, t + 1};
    }
    if (current.begin >= 0) solveStretch(x, clipped, current, settings, top, bottom, y, space);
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
