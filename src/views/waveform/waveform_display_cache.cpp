/*
 * Reduces waveform data to a fixed number of display values and turns those into a fillable
 * outline, with a cache in front of both steps. displaySamples hashes the raw input, looks it up
 * and on a miss downsamples, limits and hashes the result; path then uses that second hash plus
 * the rectangle as its own key. The two caches are process-wide and lock separately. The work on a
 * miss runs outside the locks, so two threads may build the same entry, and the later store
 * replaces the earlier one.
 */
#include "views/waveform/waveform_display_cache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace zantoro::views::WaveformDisplayCache {

namespace {

constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;

// A least-recently-used map with a count limit, safe from any thread.
template <typename Value>
class LruCache {
public:
    explicit LruCache(size_t capacity) : capacity_(capacity) {}

    // Copies the value out under the lock, so a later eviction by another thread cannot affect
    // what the caller holds. A hit also moves the entry to the back, the most recent end; splice
    // relinks the node and leaves the iterator in index_ valid.
    bool find(const std::string& key, Value& out) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        entries_.splice(entries_.end(), entries_, it->second);
        out = it->second->second;
        return true;
    }

    void store(const std::string& key, Value value) {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            entries_.splice(entries_.end(), entries_, it->second);
            return;
        }
        entries_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(entries_.end()));
        // The new entry is already at the back, so the list briefly holds one more than the
        // capacity and the front, the least recently used, goes. The index entry must be erased
        // first, because its key is read from the list node that pop_front destroys.
        while (entries_.size() > capacity_) {
            index_.erase(entries_.front().first);
            entries_.pop_front();
        }
    }

    int size() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(entries_.size());
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        index_.clear();
    }

private:
    std::mutex mutex_;
    size_t capacity_;
    // Ordered from least to most recently used. The key is stored here as well as in index_, so
    // that an eviction can find its index entry.
    std::list<std::pair<std::string, Value>> entries_;
    std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator> index_;
};

LruCache<WaveformDisplaySamples>& sampleCache() {
    static LruCache<WaveformDisplaySamples> cache(kSampleCacheCapacity);
    return cache;
}

LruCache<QPainterPath>& pathCache() {
    static LruCache<QPainterPath> cache(kPathCacheCapacity);
    return cache;
}

std::atomic<int64_t> downsampleCount{0};
std::atomic<int64_t> pathBuildCount{0};

// NaN passes through both comparisons unchanged, so callers with doubtful input test isfinite
// first.
double limited(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

// Half away from zero, guarded: a non-finite or huge coordinate snaps to 0 or the int64 limits.
int64_t snapHalf(double v) {
    // Works in half points: 10.3 becomes 20.6 and snaps to 21, which stands for 10.5. The limits
    // below stay just under 2^63, since casting a larger double to int64 is undefined.
    const double doubled = v * 2;
    if (!std::isfinite(doubled)) return 0;
    const double r = std::round(doubled);
    if (r >= 9.2e18) return INT64_MAX;
    if (r <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(r);
}

}  // namespace

uint64_t fingerprint(std::span<const double> values) {
    // Mixing in the count first makes inputs of different length start from different states. An
    // empty span ends here, with the value of kEmptyFingerprint.
    uint64_t h = (kBasis ^ static_cast<uint64_t>(values.size())) * kPrime;
    for (double v : values) {
        double clampedValue;
        if (!std::isfinite(v)) {
            clampedValue = 0.0;
        } else if (v <= -8) {
            clampedValue = -8;
        } else {
            clampedValue = std::min(v, 8.0);
        }
        // Hashes the bit pattern, so 0.0 and -0.0 differ although they compare equal. Values from
        // 8 upwards share one pattern, which does not matter to displaySamples because they end as
        // 1 anyway.
        h = (h ^ std::bit_cast<uint64_t>(clampedValue)) * kPrime;
    }
    return h;
}

std::vector<double> downsample(std::span<const double> values, int count) {
    if (count < 1) return {};
    const size_t n = static_cast<size_t>(count);
    const size_t total = values.size();
    if (total == 0) return std::vector<double>(n, 0.0);
    if (total == n) return std::vector<double>(values.begin(), values.end());
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        // 128-bit products are not needed: counts are far below 2^32.
        const size_t a = i * total / n;
        const size_t b = (i + 1) * total / n;
        // Gives a bucket at least one value when there are fewer inputs than outputs. Ten values
        // into four give the buckets 0-1, 2-4, 5-6 and 7-9; two values into four repeat as 0, 0,
        // 1, 1.
        const size_t last = std::max(b, a + 1);
        double best = values[a];
        for (size_t j = a + 1; j < last; ++j) {
            // A later value wins when greater or equal, so a later NaN never replaces a number.
            if (values[j] >= best) best = values[j];
        }
        out[i] = best;
    }
    return out;
}

std::string sampleKey(int count, size_t inputLength, uint64_t inputFingerprint) {
    return "display:" + std::to_string(count) + ":" + std::to_string(inputLength) + ":" +
           std::to_string(inputFingerprint);
}

std::string pathKey(uint64_t fp, size_t count, const QRectF& rect) {
    return "path:" + std::to_string(fp) + ":" + std::to_string(count) + ":" +
           std::to_string(snapHalf(rect.x())) + ":" + std::to_string(snapHalf(rect.y())) + ":" +
           std::to_string(snapHalf(rect.width())) + ":" + std::to_string(snapHalf(rect.height()));
}

WaveformDisplaySamples displaySamples(std::span<const double> values, int count) {
    if (count < 1) return {{}, kEmptyFingerprint};
    const std::string key = sampleKey(count, values.size(), fingerprint(values));
    WaveformDisplaySamples found;
    if (sampleCache().find(key, found)) return found;
    ++downsampleCount;
    std::vector<double> display = downsample(values, count);
    for (double& v : display) v = std::isfinite(v) ? limited(v, 0, 1) : 0;
    WaveformDisplaySamples samples{std::move(display), 0};
    // Must follow the limiting above: path looks outlines up by this hash, so it has to describe
    // the final values and not the raw input.
    samples.fingerprint = fingerprint(samples.values);
    sampleCache().store(key, samples);
    return samples;
}

void appendSmoothCurve(QPainterPath& path, std::span<const QPointF> p, const QRectF& bounds,
                       bool lineToFirst) {
    const size_t k = p.size();
    if (k == 0) return;
    if (lineToFirst) {
        path.lineTo(p[0]);
    } else {
        path.moveTo(p[0]);
    }
    auto inside = [&](QPointF c) {
        return QPointF(limited(c.x(), bounds.left(), bounds.right()),
                       limited(c.y(), bounds.top(), bounds.bottom()));
    };
    for (size_t i = 0; i + 1 < k; ++i) {
        // At either end the missing neighbour is replaced by the end point itself. A sixth of the
        // distance between the neighbours turns the spline's tangent into a cubic control point:
        // for (0,0), (6,0), (12,12) the first control point after (6,0) is (8,2).
        const QPointF p0 = p[i == 0 ? 0 : i - 1];
        const QPointF p1 = p[i];
        const QPointF p2 = p[i + 1];
        const QPointF p3 = p[std::min(i + 2, k - 1)];
        path.cubicTo(inside(p1 + (p2 - p0) / 6), inside(p2 - (p3 - p1) / 6), p2);
    }
}

void appendReversedSmoothCurve(QPainterPath& path, std::span<const QPointF> points, const QRectF& bounds,
                               bool lineToFirst) {
    std::vector<QPointF> reversed(points.rbegin(), points.rend());
    appendSmoothCurve(path, reversed, bounds, lineToFirst);
}

QPainterPath makeFillPath(std::span<const double> values, const QRectF& r) {
    QPainterPath path;
    const size_t n = values.size();
    // The margin shrinks to half the height in rectangles lower than 16 points, so the inner
    // height never turns negative. At height 220 the inner height is 204, and amplitude 0.5
    // reaches 51 points either side of the centre.
    const double m = std::min(std::max(r.height() / 2, 0.0), 8.0);
    const QRectF inner = r.adjusted(0, m, 0, -m);
    const double mid = inner.center().y();
    const double step = n >= 2 ? r.width() / static_cast<double>(n - 1) : 0;
    std::vector<QPointF> top(n), bottom(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = std::isfinite(values[i]) ? limited(values[i], 0, 1) : 0;
        const double h = a * inner.height() / 2;
        const double x = r.left() + static_cast<double>(i) * step;
        top[i] = QPointF(x, mid - h);
        bottom[i] = QPointF(x, mid + h);
    }
    // A single value has no curve to span, so it becomes a plain box across the full width.
    if (n == 1) {
        path.moveTo(r.left(), top[0].y());
        path.lineTo(r.right(), top[0].y());
        path.lineTo(r.right(), bottom[0].y());
        path.lineTo(r.left(), bottom[0].y());
    } else {
        appendSmoothCurve(path, top, r, false);
        // Runs right to left, joined to the end of the top edge by a line, so that the two edges
        // form one closed loop; closeSubpath adds the left side.
        appendReversedSmoothCurve(path, bottom, r, true);
    }
    if (n > 0) path.closeSubpath();
    return path;
}

QPainterPath path(const WaveformDisplaySamples& samples, const QRectF& rect) {
    if (samples.values.empty()) return {};
    const std::string key = pathKey(samples.fingerprint, samples.values.size(), rect);
    QPainterPath found;
    if (pathCache().find(key, found)) return found;
    ++pathBuildCount;
    QPainterPath built = makeFillPath(samples.values, rect);
    pathCache().store(key, built);
    return built;
}

// The four numbers are read one after another, so they need not belong to the same moment while
// other threads draw.
Statistics statistics() {
    return {downsampleCount.load(), pathBuildCount.load(), sampleCache().size(), pathCache().size()};
}

// Empties the entries but leaves both miss counters running, so measurements have to compare
// counts before and after.
void clear() {
    sampleCache().clear();
    pathCache().clear();
}

}  // namespace zantoro::views::WaveformDisplayCache
