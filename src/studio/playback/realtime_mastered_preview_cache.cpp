/*
 * Keeps preview curves in a map the caller owns, and picks which to show and which to drop.
 * Storing goes through the exact-key lookup rule first, stamps each accepted entry from the shared
 * clock, then trims each bucket it touched. Lookup, trimming and eviction order all read that
 * stamp as an age relative to the clock, so callers must pass the same clock that storing
 * advances. A separate helper lists loudness targets to compute ahead.
 */
#include "studio/playback/realtime_mastered_preview_cache.h"

#include <algorithm>
#include <set>

#include "platform/number_format.h"

namespace zantoro {

namespace {

// Unsigned subtraction keeps ages right across the wrap: with the clock at 2, an entry stamped
// with the maximum uint64_t value has age 3.
uint64_t ageOf(const RealtimeMasteredPreview& preview, uint64_t clock) {
    return clock - preview.cacheSequence;  // wraps: the newest entry has age 0
}

bool evictsFirst(const RealtimeMasteredPreview& a, const RealtimeMasteredPreview& b, uint64_t clock) {
    if (a.isExact != b.isExact) return !a.isExact;
    return ageOf(a, clock) > ageOf(b, clock);
}

}  // namespace

const RealtimeMasteredPreview* cachedRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                                             const Uuid& trackID,
                                                             const MasteringOptions& options) {
    // The returned pointer refers into the map: it survives a rehash but not the erasure of its
    // entry, so don't hold it across a store or trim.
    auto it = cache.find(RealtimeMasteredPreviewKey{trackID, options});
    return it == cache.end() ? nullptr : &it->second;
}

const RealtimeMasteredPreview* latestRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                                             const Uuid& trackID, DynamicsStyle dynamics,
                                                             uint64_t clock) {
    const RealtimeMasteredPreview* newest = nullptr;
    for (const auto& [key, preview] : cache) {
        if (key.trackID != trackID || preview.options.dynamics != dynamics) continue;
        if (!newest || ageOf(preview, clock) < ageOf(*newest, clock)) newest = &preview;
    }
    return newest;
}

bool keepsRealtimeMasteredPreview(const RealtimeMasteredPreviews::value_type& entry, const Uuid& excluding) {
    return entry.first.trackID != excluding;
}

bool realtimeMasteredPreviewEvictionOrder(const RealtimeMasteredPreviewKey& first,
                                          const RealtimeMasteredPreviewKey& second,
                                          const RealtimeMasteredPreviews& cache, uint64_t clock) {
    // Both keys must be in the cache; `at` throws for a missing one.
    return evictsFirst(cache.at(first), cache.at(second), clock);
}

bool trimRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, const Uuid& trackID,
                                  DynamicsStyle dynamics, uint64_t clock) {
    // Erasing from an unordered_map invalidates only the erased iterator, so those collected here
    // stay usable through the sort and the erasures.
    std::vector<RealtimeMasteredPreviews::iterator> bucket;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->first.trackID == trackID && it->first.options.dynamics == dynamics) bucket.push_back(it);
    if (bucket.size() <= kRealtimeMasteredPreviewBucketLimit) return false;
    std::sort(bucket.begin(), bucket.end(),
              [clock](const auto& x, const auto& y) { return evictsFirst(x->second, y->second, clock); });
    // With 258 entries and a limit of 256, the first two in eviction order go.
    const std::size_t excess = bucket.size() - kRealtimeMasteredPreviewBucketLimit;
    for (std::size_t i = 0; i < excess; ++i) cache.erase(bucket[i]);
    return true;
}

bool storesAnyRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                      const std::vector<RealtimeMasteredPreviewWrite>& writes) {
    return std::any_of(writes.begin(), writes.end(), [&](const RealtimeMasteredPreviewWrite& write) {
        if (write.isExact) return true;
        const RealtimeMasteredPreview* existing =
            cachedRealtimeMasteredPreview(cache, write.trackID, write.options);
        return !(existing && existing->isExact);
    });
}

bool storeRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, uint64_t& clock,
                                   const std::vector<RealtimeMasteredPreviewWrite>& writes) {
    std::set<RealtimeMasteredPreviewBucket> touched;
    for (const auto& write : writes) {
        RealtimeMasteredPreviewKey key{write.trackID, write.options};
        auto existing = cache.find(key);
        // A skipped write neither advances the clock nor marks its bucket, so a batch of only such
        // writes returns false.
        if (existing != cache.end() && existing->second.isExact && !write.isExact) continue;
        ++clock;  // wraps
        RealtimeMasteredPreview preview{write.options,        write.values,  write.rmsValues,
                                        write.integratedLufs, write.isExact, clock};
        if (existing != cache.end())
            existing->second = std::move(preview);
        else
            cache.emplace(std::move(key), std::move(preview));
        touched.insert({write.trackID, write.options.dynamics});
    }
    // Trimming after the whole batch measures ages from the final clock. A new approximation can
    // go at once if the rest of its full bucket is exact.
    for (const auto& bucket : touched)
        trimRealtimeMasteredPreviews(cache, bucket.trackID, bucket.dynamics, clock);
    return !touched.empty();
}

std::vector<double> loudnessPrewarmTargets(double loudness) {
    std::vector<double> targets;
    const std::optional<int64_t> tenths = roundToInt64(loudness * 10);
    if (!tenths) return targets;
    // Whole tenths avoid accumulated rounding error. For -14.0 the range is -150 to -80, giving
    // -15.0 to -8.0; for -3.0 it is -40 to -60, so the list stays empty.
    const int64_t lower = std::max<int64_t>(*tenths - 10, -210);
    const int64_t upper = std::clamp<int64_t>(*tenths, -80, -60);
    for (int64_t k = lower; k <= upper; ++k) targets.push_back(static_cast<double>(k) / 10.0);
    return targets;
}

}  // namespace zantoro
