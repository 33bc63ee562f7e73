#include "studio/playback/realtime_mastered_preview_cache.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "model/hash_combine.h"
#include "platform/number_format.h"

namespace zantoro {

std::size_t RealtimeMasteredPreviewKeyHash::operator()(const RealtimeMasteredPreviewKey& key) const noexcept {
    std::size_t seed = std::hash<Uuid>{}(key.trackID);
    hashCombine(seed, std::hash<MasteringOptions>{}(key.options));
    return seed;
}

bool keepsRealtimeMasteredPreview(const RealtimeMasteredPreviews::value_type& entry, const Uuid& excluding) {
    return entry.first.trackID != excluding;
}

namespace {

uint64_t ageOf(const RealtimeMasteredPreview& preview, uint64_t clock) {
    return clock - preview.cacheSequence;  // wraps: the newest entry has age 0
}

}  // namespace

bool realtimeMasteredPreviewEvictionOrder(const RealtimeMasteredPreviewKey& first,
                                          const RealtimeMasteredPreviewKey& second,
                                          const RealtimeMasteredPreviews& cache, uint64_t clock) {
    const RealtimeMasteredPreview& a = cache.at(first);
    const RealtimeMasteredPreview& b = cache.at(second);
    if (a.isExact != b.isExact) return !a.isExact;
    return ageOf(a, clock) > ageOf(b, clock);
}

bool trimRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, const Uuid& trackID,
                                  DynamicsStyle dynamics, uint64_t clock) {
    std::vector<RealtimeMasteredPreviews::iterator> ordered;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->first.trackID == trackID && it->first.options.dynamics == dynamics) ordered.push_back(it);
    if (ordered.size() <= kRealtimeMasteredPreviewBucketLimit) return false;
    std::sort(ordered.begin(), ordered.end(), [clock](const auto& x, const auto& y) {
        if (x->second.isExact != y->second.isExact) return !x->second.isExact;
        return ageOf(x->second, clock) > ageOf(y->second, clock);
    });
    const std::size_t excess = ordered.size() - kRealtimeMasteredPreviewBucketLimit;
    for (std::size_t i = 0; i < excess; ++i) cache.erase(ordered[i]);
    return true;
}

std::vector<double> loudnessPrewarmTargets(double loudness) {
    std::vector<double> targets;
    const std::optional<int64_t> tenths = roundToInt64(loudness * 10);
    if (!tenths) return targets;
    const int64_t lower = std::max<int64_t>(*tenths - 10, -210);
    const int64_t upper = std::clamp<int64_t>(*tenths, -80, -60);
    for (int64_t k = lower; k <= upper; ++k) targets.push_back(static_cast<double>(k) / 10.0);
    return targets;
}

const RealtimeMasteredPreview* RealtimeMasteredPreviewCache::cached(const Uuid& trackID,
                                                                    const MasteringOptions& options) const {
    auto it = entries_.find({trackID, options});
    return it == entries_.end() ? nullptr : &it->second;
}

const RealtimeMasteredPreview* RealtimeMasteredPreviewCache::latest(const Uuid& trackID,
                                                                    DynamicsStyle dynamics) const {
    const RealtimeMasteredPreview* newest = nullptr;
    for (const auto& [key, preview] : entries_) {
        if (key.trackID != trackID || preview.options.dynamics != dynamics) continue;
        if (!newest || ageOf(preview, clock_) < ageOf(*newest, clock_)) newest = &preview;
    }
    return newest;
}

bool RealtimeMasteredPreviewCache::store(const std::vector<RealtimeMasteredPreviewWrite>& writes) {
    std::set<RealtimeMasteredPreviewBucket> touched;
    for (const auto& write : writes) {
        RealtimeMasteredPreviewKey key{write.trackID, write.options};
        auto existing = entries_.find(key);
        if (existing != entries_.end() && existing->second.isExact && !write.isExact) continue;
        ++clock_;  // wraps
        RealtimeMasteredPreview preview{write.options,        write.values,  write.rmsValues,
                                        write.integratedLufs, write.isExact, clock_};
        if (existing != entries_.end())
            existing->second = std::move(preview);
        else
            entries_.emplace(std::move(key), std::move(preview));
        touched.insert({write.trackID, write.options.dynamics});
    }
    for (const auto& bucket : touched)
        trimRealtimeMasteredPreviews(entries_, bucket.trackID, bucket.dynamics, clock_);
    return !touched.empty();
}

bool RealtimeMasteredPreviewCache::removeTrack(const Uuid& trackID) {
    return std::erase_if(entries_, [&](const auto& entry) {
               return !keepsRealtimeMasteredPreview(entry, trackID);
           }) > 0;
}

}  // namespace zantoro
