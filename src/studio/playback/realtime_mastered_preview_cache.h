#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/mastering_options.h"
#include "platform/uuid.h"

namespace zantoro {

// The live mastered waveforms computed while the controls move: approximations at once, exact renders when
// the controls rest. Keyed by track and the complete options, so returning to earlier settings shows the
// right curve immediately. Never persisted. Main thread only.

struct RealtimeMasteredPreviewKey {
    Uuid trackID;
    MasteringOptions options;

    bool operator==(const RealtimeMasteredPreviewKey&) const = default;
};

struct RealtimeMasteredPreviewKeyHash {
    std::size_t operator()(const RealtimeMasteredPreviewKey& key) const noexcept;
};

struct RealtimeMasteredPreview {
    MasteringOptions options;
    std::vector<double> values;     // peak curve
    std::vector<double> rmsValues;  // RMS curve
    double integratedLufs = 0;
    bool isExact = false;        // an offline render through the live DSP, not an approximation
    uint64_t cacheSequence = 0;  // the cache clock when stored

    bool operator==(const RealtimeMasteredPreview&) const = default;
};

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

using RealtimeMasteredPreviews =
    std::unordered_map<RealtimeMasteredPreviewKey, RealtimeMasteredPreview, RealtimeMasteredPreviewKeyHash>;

inline constexpr std::size_t kRealtimeMasteredPreviewBucketLimit = 256;

// True when the entry belongs to another track (filtering a track's entries out of the cache).
bool keepsRealtimeMasteredPreview(const RealtimeMasteredPreviews::value_type& entry, const Uuid& excluding);

// Whether `first` is evicted before `second`: approximations before exact entries, then older before newer.
// Age is measured back from `clock` with wrapping arithmetic, so the order stays right when the sequence
// clock wraps past its maximum.
bool realtimeMasteredPreviewEvictionOrder(const RealtimeMasteredPreviewKey& first,
                                          const RealtimeMasteredPreviewKey& second,
                                          const RealtimeMasteredPreviews& cache, uint64_t clock);

// Removes the bucket's excess entries in eviction order; true when it held more than the limit.
bool trimRealtimeMasteredPreviews(RealtimeMasteredPreviews& cache, const Uuid& trackID,
                                  DynamicsStyle dynamics, uint64_t clock);

// Loudness targets 0.1 LU apart for the prewarm: from one LU below `loudness` (never below -21.0) up to
// -8.0, or up to the target itself when it lies between -8.0 and -6.0; never above -6.0.
std::vector<double> loudnessPrewarmTargets(double loudness);

class RealtimeMasteredPreviewCache {
public:
    // `clock` is the sequence of the last stored entry (tests start near the wrap).
    explicit RealtimeMasteredPreviewCache(uint64_t clock = 0) : clock_(clock) {}

    const RealtimeMasteredPreviews& entries() const { return entries_; }
    uint64_t clock() const { return clock_; }

    // The entry under exactly that key.
    const RealtimeMasteredPreview* cached(const Uuid& trackID, const MasteringOptions& options) const;
    // The newest entry of that track whose options have that version.
    const RealtimeMasteredPreview* latest(const Uuid& trackID, DynamicsStyle dynamics) const;

    // Stores the writes in order: an approximation never replaces an exact entry under the same key; each
    // stored write advances the clock and gets the new value; touched buckets are trimmed at the end.
    // Returns whether anything was stored (the one change to publish).
    bool store(const std::vector<RealtimeMasteredPreviewWrite>& writes);

    // Drops every entry of the track (a new master was stored, or the track's resources were released).
    // Returns whether anything was dropped.
    bool removeTrack(const Uuid& trackID);

private:
    RealtimeMasteredPreviews entries_;
    uint64_t clock_;
};

}  // namespace zantoro
