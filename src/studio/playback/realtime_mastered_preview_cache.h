#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/mastering_options.h"
#include "platform/uuid.h"
#include "studio/library/studio_records.h"

namespace zantoro {

// The live mastered waveforms computed while the controls move: approximations at once, exact renders when
// the controls rest. Keyed by track and the complete options, so returning to earlier settings shows the
// right curve immediately. Never persisted. The view model publishes the map; these functions work on it
// in place, with the view model's sequence clock. Main thread only.

using RealtimeMasteredPreviews = std::unordered_map<RealtimeMasteredPreviewKey, RealtimeMasteredPreview>;

// One row to store.
struct RealtimeMasteredPreviewWrite {
    Uuid trackID;
    MasteringOptions options;
    std::vector<double> values;
    std::vector<double> rmsValues;
    double integratedLufs = 0;
    bool isExact = false;
};

// The unit of trimming: every entry of one track whose options have one master version.
struct RealtimeMasteredPreviewBucket {
    Uuid trackID;
    DynamicsStyle dynamics = DynamicsStyle::moreDynamic;

    auto operator<=>(const RealtimeMasteredPreviewBucket&) const = default;
};

inline constexpr std::size_t kRealtimeMasteredPreviewBucketLimit = 256;

// The entry under exactly that key.
const RealtimeMasteredPreview* cachedRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                                             const Uuid& trackID,
                                                             const MasteringOptions& options);
// The newest entry of that track whose options have that version (newest counted back from `clock`).
const RealtimeMasteredPreview* latestRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                                             const Uuid& trackID, DynamicsStyle dynamics,
                                                             uint64_t clock);

// True when the entry belongs to another track (filtering a track's entries out of the cache).
bool keepsRealtimeMasteredPreview(const RealtimeMasteredPreviews::value_type& entry, const Uuid& excluding);

// Whether `first` is evicted before `second`: approximations before exact entries, then older before newer.
// Age is counted back from `clock` with wrapping arithmetic, so the order stays right when the sequence
// clock wraps past its maximum.
bool realtimeMasteredPreviewEvictionOrder(const RealtimeMasteredPreviewKey& first,
                                          const RealtimeMasteredPreviewKey& second,
                                          const RealtimeMasteredPreviews& cache, uint64_t clock);

// Removes the bucket's excess entries in eviction order; true when it held more than the limit.
bool trimRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, const Uuid& trackID,
                                  DynamicsStyle dynamics, uint64_t clock);

// Whether storing `writes` would change anything (an approximation never replaces an exact entry), so the
// caller publishes only real changes.
bool storesAnyRealtimeMasteredPreview(const RealtimeMasteredPreviews& cache,
                                      const std::vector<RealtimeMasteredPreviewWrite>& writes);

// Stores the writes in order: an approximation never replaces an exact entry under the same key; each
// stored write advances `clock` (wrapping) and carries its new value; touched buckets are trimmed at the end.
// Returns whether anything was stored.
bool storeRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, uint64_t& clock,
                                   const std::vector<RealtimeMasteredPreviewWrite>& writes);

// Loudness targets 0.1 LU apart for the prewarm: from one LU below `loudness` (never below -21.0) up to
// -8.0, or up to the target itself when it lies between -8.0 and -6.0; never above -6.0.
std::vector<double> loudnessPrewarmTargets(double loudness);

}  // namespace zantoro
