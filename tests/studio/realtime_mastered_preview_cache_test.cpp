/*
 * Checks how a preview cache keyed by track and mastering options decides what to keep, and which
 * loudness values are prewarmed. A small fixture holds the entries and the sequence clock and
 * hands them to the free functions under test, so a test's stores and lookups share one state. An
 * accepted write advances the clock and takes the new value as its sequence, which later decides
 * what is latest and what is oldest. Entries sharing a track and dynamics style form a bucket of
 * at most 256, where approximations are evicted before exact entries.
 */
#include "studio/playback/realtime_mastered_preview_cache.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// The view model's cache and sequence clock, as the tests drive them.
struct Cache {
    RealtimeMasteredPreviews entries;
    uint64_t clock = 0;

    bool store(const std::vector<RealtimeMasteredPreviewWrite>& writes) {
        // The prediction has to be taken before the store, which changes the entries it looks at.
        // Comparing the two results here makes every store in these tests also check that
        // predictor and store agree.
        const bool expected = storesAnyRealtimeMasteredPreview(entries, writes);
        const bool stored = storeRealtimeMasteredPreviews(entries, clock, writes);
        EXPECT_EQ(stored, expected);
        return stored;
    }
    // Returns a pointer to the stored entry or null when the key is absent; don't hold it across a
    // store that may evict that entry.
    const RealtimeMasteredPreview* cached(const Uuid& track, const MasteringOptions& options) const {
        return cachedRealtimeMasteredPreview(entries, track, options);
    }
    const RealtimeMasteredPreview* latest(const Uuid& track, DynamicsStyle version) const {
        return latestRealtimeMasteredPreview(entries, track, version, clock);
    }
    bool removeTrack(const Uuid& track) {
        return std::erase_if(entries, [&](const auto& entry) {
                   // The predicate is negated because the helper answers which entries stay, while
                   // erase_if wants those that go.
                   return !keepsRealtimeMasteredPreview(entry, track);
               }) > 0;
    }
};

// The parse result is dereferenced unchecked during static initialisation, so both literals must
// remain valid UUIDs.
const Uuid kTrack = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid kOther = *Uuid::parse("99999999-2222-3333-4444-555555555555");

MasteringOptions optionsAt(double loudness, DynamicsStyle version = DynamicsStyle::moreDynamic) {
    MasteringOptions options;
    options.loudness = loudness;
    options.dynamics = version;
    return options;
}

RealtimeMasteredPreviewWrite write(double loudness, bool exact, const Uuid& track = kTrack,
                                   DynamicsStyle version = DynamicsStyle::moreDynamic) {
    return {track, optionsAt(loudness, version), {0.5, 0.25}, {0.1, 0.05}, loudness, exact};
}

TEST(RealtimeMasteredPreviewCache, AnApproximationNeverReplacesAnExactEntry) {
    Cache cache;
    EXPECT_TRUE(cache.store({write(-14, true)}));
    EXPECT_EQ(cache.clock, 1u);
    EXPECT_FALSE(cache.store({write(-14, false)}));  // nothing stored, nothing to publish
    EXPECT_EQ(cache.clock, 1u);
    ASSERT_NE(cache.cached(kTrack, optionsAt(-14)), nullptr);
    EXPECT_TRUE(cache.cached(kTrack, optionsAt(-14))->isExact);

    EXPECT_TRUE(cache.store({write(-13, false)}));
    EXPECT_TRUE(cache.store({write(-13, true)}));  // exact over approximation: replaced, newer sequence
    EXPECT_TRUE(cache.cached(kTrack, optionsAt(-13))->isExact);
    // The exact -14 entry took sequence 1 and the approximate -13 took 2; the refused write used
    // none, so this replacement gets 3.
    EXPECT_EQ(cache.cached(kTrack, optionsAt(-13))->cacheSequence, 3u);
    EXPECT_FALSE(cache.store({}));
}

TEST(RealtimeMasteredPreviewCache, TwoWritesForOneKeyInOneCall) {
    Cache cache;
    RealtimeMasteredPreviewWrite first = write(-12, false);
    RealtimeMasteredPreviewWrite second = write(-12, false);
    // Only the measured value changes; the options still say -12, so both writes share one key and
    // the later one wins.
    second.integratedLufs = -12.5;
    cache.store({first, second});
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.cached(kTrack, optionsAt(-12))->integratedLufs, -12.5);
    EXPECT_EQ(cache.cached(kTrack, optionsAt(-12))->cacheSequence, 2u);

    Cache exactFirst;
    exactFirst.store({write(-12, true), second});
    EXPECT_TRUE(exactFirst.cached(kTrack, optionsAt(-12))->isExact);
    // The refused approximation leaves the clock at 1, even inside a batch whose first write was
    // accepted.
    EXPECT_EQ(exactFirst.clock, 1u);
}

// Fills one bucket with `approximations` then `exacts` entries, interleaved so the kinds are not in
// sequence order, and returns the loudness of each entry in storing order.
std::vector<double> fillBucket(Cache& cache, int total, int exactEvery) {
    std::vector<double> order;
    for (int i = 0; i < total; ++i) {
        // 256 steps of 0.01 run from -30 to about -27.45, clear of the -1 to -13 values the tests
        // add afterwards.
        const double loudness = -30 + i * 0.01;
        // One store per entry gives each its own sequence in loop order; an exactEvery of 0 makes
        // all of them approximations.
        cache.store({write(loudness, exactEvery > 0 && i % exactEvery == 0)});
        order.push_back(loudness);
    }
    return order;
}

TEST(RealtimeMasteredPreviewCache, AFullBucketEvictsTheOldestApproximationFirst) {
    Cache cache;
    std::vector<double> order = fillBucket(cache, 256, 3);  // entries 0, 3, 6 ... are exact
    // Other buckets are never trimmed by this one.
    cache.store({write(-9, false, kOther), write(-9, false, kTrack, DynamicsStyle::denser)});
    // 256 entries in the full bucket plus one for the other track and one for the other dynamics
    // style.
    EXPECT_EQ(cache.entries.size(), 258u);

    cache.store({write(-1, false)});
    EXPECT_EQ(cache.entries.size(), 258u);
    EXPECT_NE(cache.cached(kTrack, optionsAt(order[0])), nullptr);  // oldest, but exact
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[1])), nullptr);  // oldest approximation
    EXPECT_NE(cache.cached(kTrack, optionsAt(order[2])), nullptr);
    EXPECT_NE(cache.cached(kTrack, optionsAt(-1)), nullptr);  // the new entry stays
    EXPECT_NE(cache.cached(kOther, optionsAt(-9)), nullptr);

    // Several new entries in one call: the bucket is trimmed once, back to 256.
    cache.store({write(-2, false), write(-3, false), write(-4, false)});
    // The bucket reaches 259, so three must go: entries 2, 4 and 5, since 1 is already gone and 3
    // is exact.
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[2])), nullptr);
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[4])), nullptr);
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[5])), nullptr);
    EXPECT_NE(cache.cached(kTrack, optionsAt(order[3])), nullptr);  // exact
    EXPECT_EQ(cache.entries.size(), 258u);
}

TEST(RealtimeMasteredPreviewCache, ABucketOfExactEntriesEvictsTheOldestExact) {
    Cache cache;
    std::vector<double> order = fillBucket(cache, 256, 1);
    // With no approximation to give up, the 257th entry pushes out the exact entry with the oldest
    // sequence.
    cache.store({write(-1, true)});
    EXPECT_EQ(cache.entries.size(), 256u);
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[0])), nullptr);
    EXPECT_NE(cache.cached(kTrack, optionsAt(order[1])), nullptr);
}

TEST(RealtimeMasteredPreviewCache, EvictionOrderSurvivesTheSequenceClockWrapping) {
    // Starting 100 below the maximum, 256 writes carry the unsigned clock past its limit and leave
    // it at a small value.
    Cache cache{{}, std::numeric_limits<uint64_t>::max() - 100};
    std::vector<double> order = fillBucket(cache, 256, 0);  // the clock wraps past 0 halfway through
    EXPECT_LT(cache.clock, 200u);
    const RealtimeMasteredPreview* beforeWrap = cache.cached(kTrack, optionsAt(order[0]));
    const RealtimeMasteredPreview* afterWrap = cache.cached(kTrack, optionsAt(order[255]));
    ASSERT_TRUE(beforeWrap && afterWrap);
    // The older entry holds the larger raw sequence, so comparing sequences alone would evict the
    // newest; the ordering helper therefore also receives the current clock.
    EXPECT_GT(beforeWrap->cacheSequence, afterWrap->cacheSequence);
    EXPECT_TRUE(realtimeMasteredPreviewEvictionOrder(
        {kTrack, optionsAt(order[0])}, {kTrack, optionsAt(order[255])}, cache.entries, cache.clock));
    EXPECT_EQ(cache.latest(kTrack, DynamicsStyle::moreDynamic), afterWrap);

    cache.store({write(-1, false)});
    EXPECT_EQ(cache.cached(kTrack, optionsAt(order[0])), nullptr);  // the oldest goes, not the wrapped newest
    EXPECT_NE(cache.cached(kTrack, optionsAt(order[255])), nullptr);
}

TEST(RealtimeMasteredPreviewCache, LatestOfAVersionAndDroppingATrack) {
    Cache cache;
    EXPECT_EQ(cache.latest(kTrack, DynamicsStyle::neutral), nullptr);
    cache.store({write(-14, true, kTrack, DynamicsStyle::neutral),
                 write(-13, false, kTrack, DynamicsStyle::neutral),
                 write(-12, false, kTrack, DynamicsStyle::denser),
                 write(-11, false, kOther, DynamicsStyle::neutral)});
    ASSERT_NE(cache.latest(kTrack, DynamicsStyle::neutral), nullptr);
    // Both neutral entries came from one call; the later write wins although it is only an
    // approximation and the earlier one is exact.
    EXPECT_EQ(cache.latest(kTrack, DynamicsStyle::neutral)->options.loudness, -13);
    EXPECT_EQ(cache.latest(kTrack, DynamicsStyle::moreDynamic), nullptr);

    EXPECT_TRUE(cache.removeTrack(kTrack));
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_NE(cache.cached(kOther, optionsAt(-11, DynamicsStyle::neutral)), nullptr);
    // Nothing of the track is left, so a second removal reports no change.
    EXPECT_FALSE(cache.removeTrack(kTrack));
}

TEST(RealtimeMasteredPreviewCache, LoudnessPrewarmTargets) {
    struct Case {
        double around;
        std::size_t count;
        double first;
        double last;
    };
    // Targets are 0.1 apart with both ends included: -15.0 to -8.0 gives 71. The centre is rounded
    // to tenths first, so -14.05 starts a step lower than -14.04, at -15.1. The start is one below
    // the centre but not under -21, and the end stays between -8 and -6.
    const Case cases[] = {
        {-14.0, 71, -15.0, -8.0},  {-14.04, 71, -15.0, -8.0}, {-14.05, 72, -15.1, -8.0},
        {-7.0, 11, -8.0, -7.0},    {-6.0, 11, -7.0, -6.0},    {-5.0, 1, -6.0, -6.0},
        {-30.0, 131, -21.0, -8.0},
    };
    for (const Case& c : cases) {
        std::vector<double> targets = loudnessPrewarmTargets(c.around);
        ASSERT_EQ(targets.size(), c.count) << c.around;
        EXPECT_DOUBLE_EQ(targets.front(), c.first) << c.around;
        EXPECT_DOUBLE_EQ(targets.back(), c.last) << c.around;
    }
    // One below -4.9 is -5.9, already past the highest end of -6, so no target remains.
    EXPECT_TRUE(loudnessPrewarmTargets(-4.9).empty());
    EXPECT_TRUE(loudnessPrewarmTargets(std::numeric_limits<double>::quiet_NaN()).empty());
    // Targets are exact tenths, so they key the same entries the loudness slider produces.
    EXPECT_EQ(loudnessPrewarmTargets(-14.0)[1], -14.9);
}

}  // namespace
}  // namespace zantoro
