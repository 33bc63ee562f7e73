#pragma once

// What the waveform views draw, derived from a track's peak and RMS overviews: a fixed number of display
// values with a fingerprint, and the filled, mirrored outline of such values in a rectangle. Both are
// cached process-wide (least recently used entries go first), so repainting the same data at the same
// size — which happens on every player tick — costs one fingerprint and two look-ups.
//
//   const auto samples = WaveformDisplayCache::displaySamples(values, 512);
//   painter.fillPath(WaveformDisplayCache::path(samples, plotRect), brush);
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zantoro::views {

struct WaveformDisplaySamples {
    std::vector<double> values;  // each within 0…1
    uint64_t fingerprint = 0;    // WaveformDisplayCache::fingerprint(values)
    bool operator==(const WaveformDisplaySamples&) const = default;
};

namespace WaveformDisplayCache {

inline constexpr uint64_t kEmptyFingerprint = 0xaf63bd4c8601b7dfull;
inline constexpr int kSampleCacheCapacity = 1024;
inline constexpr int kPathCacheCapacity = 2048;

// FNV-1a over whole 64-bit words: the count first, then each value limited to −8…8 (not finite → 0).
uint64_t fingerprint(std::span<const double> values);

// n values, each the largest of its bucket; n < 1 gives none, an empty input n zeros.
std::vector<double> downsample(std::span<const double> values, int count);

// Downsampled to count and limited to 0…1, cached by count, input length and input fingerprint. The
// fingerprint returned is that of the display values.
WaveformDisplaySamples displaySamples(std::span<const double> values, int count);

std::string sampleKey(int count, size_t inputLength, uint64_t inputFingerprint);
// The rectangle snapped to a half-point grid.
std::string pathKey(uint64_t fingerprint, size_t count, const QRectF& rect);

// The filled outline, mirrored about the horizontal centre; amplitude 1 reaches 8 points from the edges.
QPainterPath makeFillPath(std::span<const double> values, const QRectF& rect);

// The cached outline for display values with their fingerprint (empty values: an empty path). Trusts the
// fingerprint: equal fingerprint, length and snapped rectangle share one path.
QPainterPath path(const WaveformDisplaySamples& samples, const QRectF& rect);

// A uniform Catmull-Rom spline through the points as cubic segments, control points kept inside bounds.
// The first point is moved to (or, with lineToFirst, joined by a line).
void appendSmoothCurve(QPainterPath& path, std::span<const QPointF> points, const QRectF& bounds,
                       bool lineToFirst);
void appendReversedSmoothCurve(QPainterPath& path, std::span<const QPointF> points, const QRectF& bounds,
                               bool lineToFirst);

// For tests and the benchmark: how much work the caches saved, and emptying them.
struct Statistics {
    int64_t downsamples = 0;  // sample-cache misses
    int64_t pathBuilds = 0;   // path-cache misses
    int sampleEntries = 0;
    int pathEntries = 0;
};
Statistics statistics();
void clear();

}  // namespace WaveformDisplayCache
}  // namespace zantoro::views
