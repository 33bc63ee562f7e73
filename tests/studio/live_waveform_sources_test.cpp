/*
 * Checks which curves, loudness and options the live waveform is built from when several origins
 * could supply them, and which preview writes follow. The fixtures give each origin its own level
 * (the clip peaks at 0.9, the track at 0.7, stored versions at 0.6 or 0.8), so an expected level
 * tells which origin was picked. Tests start from a rendered track and add or remove origins step
 * by step, so the order of the assignments matters. The last tests turn a source into cache writes
 * and a live approximation.
 */
#include "studio/playback/live_waveform_sources.h"
#include "studio/library/waveform_display.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// The default of 256 points is above the 128 from which a curve must also have audible content to
// be usable.
std::vector<double> curve(double level, std::size_t n = 256) {
    return std::vector<double>(n, level);
}

// A curve as the library holds it (levels as floats).
std::vector<double> held(double level) {
    // The round trip leaves 0.6 as about 0.60000002, so a comparison with a plain curve(0.6) would
    // fail for curves that came out of an overview.
    return WaveformOverview(curve(level)).toDoubles();
}

// The clip keeps its curves as doubles, so tests compare them with curve() and not held(). Passing
// false for complete makes a clip that covers only a window of the master.
Float32AudioClipPtr masterClip(double lufs, bool complete = true) {
    Float32AudioClip::Properties properties;
    properties.integratedLufs = lufs;
    properties.isComplete = complete;
    properties.waveformValues = curve(0.9);
    properties.rmsWaveformValues = curve(0.3);
    return std::make_shared<Float32AudioClip>(std::move(properties));
}

// The measured loudness (-12.4) differs from the rendered target (-12) on purpose: a test can then
// tell which of the two a source took.
MasterTrack renderedTrack(DynamicsStyle version = DynamicsStyle::moreDynamic) {
    MasterTrack track;
    track.id = Uuid::random();
    track.hasMasteredAudio = true;
    MasteringOptions rendered;
    rendered.dynamics = version;
    rendered.loudness = -12;
    track.lastRenderedOptions = rendered;
    track.options = rendered;
    track.metrics.masteredLufs = -12.4;
    return track;
}

TEST(LiveWaveformSources, UsableWaveform) {
    EXPECT_FALSE(isUsableWaveform(std::vector<double>{}));
    EXPECT_TRUE(isUsableWaveform(curve(0, 127)));  // short overviews only need to exist
    EXPECT_FALSE(isUsableWaveform(curve(0, 128)));
    std::vector<double> sparse(1000, 0.0);
    for (std::size_t i = 0; i < 120; ++i) sparse[i] = 0.5;  // 12 % audible but spans only 12 %
    EXPECT_FALSE(isUsableWaveform(sparse));
    // The audible points now reach from index 0 to 249, which is 250 of 1000, although only 121 of
    // them are audible. The span decides here, not the count.
    sparse[249] = 0.5;  // now spans 25 %
    EXPECT_TRUE(isUsableWaveform(sparse));
    std::vector<double> nonFinite(1000, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(isUsableWaveform(nonFinite));
}

TEST(LiveWaveformSources, StableSourcePrefersStoredVersionCurvesThenTheTrackThenTheClip) {
    MasterTrack track = renderedTrack(DynamicsStyle::neutral);
    auto clip = masterClip(-11.75);
    EXPECT_FALSE(stableLiveWaveformSource(track, nullptr, nullptr));  // no curve anywhere

    auto fromClip = stableLiveWaveformSource(track, nullptr, clip);
    ASSERT_TRUE(fromClip);
    EXPECT_EQ(fromClip->peakValues, clip->waveformValues());
    EXPECT_EQ(fromClip->integratedLufs, -11.75);
    EXPECT_EQ(fromClip->exactClip, clip);
    EXPECT_EQ(fromClip->baselineOptions, track.lastRenderedOptions);

    track.masteredWaveformValues = curve(0.7);
    track.masteredRMSWaveformValues = curve(0.2);
    PersistedAudioReference reference;
    // Only a peak curve is stored for this version, so peak and RMS have to be resolved
    // separately, each from its own best origin.
    reference.masteredVersionWaveformValues = {{DynamicsStyle::neutral, curve(0.6)}};
    auto stored = stableLiveWaveformSource(track, &reference, masterClip(-11, false));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->peakValues, held(0.6));
    EXPECT_EQ(stored->rmsValues, held(0.2));   // no stored RMS: the track's
    EXPECT_EQ(stored->exactClip, nullptr);     // a window clip cannot be rendered exactly
    EXPECT_EQ(stored->integratedLufs, -12.4);  // and its loudness is not the whole master's

    // This clip is complete, so its infinite loudness is the only reason to fall back to the
    // track's -12.4.
    auto silent = masterClip(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(stableLiveWaveformSource(track, nullptr, silent)->integratedLufs, -12.4);

    // Curves are still at hand from the track, the reference and the clip, but without rendered
    // options there is no baseline to approximate from.
    track.lastRenderedOptions.reset();
    EXPECT_FALSE(stableLiveWaveformSource(track, &reference, clip));
}

TEST(LiveWaveformSources, ApproximationSourceOfAnotherVersion) {
    MasterTrack track = renderedTrack(DynamicsStyle::moreDynamic);
    track.masteredWaveformValues = curve(0.7);
    MasteringOptions denseRendered;
    denseRendered.dynamics = DynamicsStyle::denser;
    denseRendered.loudness = -9;
    PersistedAudioReference reference;
    reference.options = track.options;
    reference.lastRenderedVersionOptions = {{DynamicsStyle::denser, denseRendered}};
    reference.masteredVersionWaveformValues = {{DynamicsStyle::denser, curve(0.8)}};

    // The clip and the track's 0.7 curve belong to moreDynamic, so neither may leak into the
    // denser source.
    auto dense = liveWaveformApproximationSource(track, DynamicsStyle::denser, &reference, masterClip(-11));
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->baselineOptions, denseRendered);
    EXPECT_EQ(dense->peakValues, held(0.8));
    EXPECT_EQ(dense->rmsValues, held(0.8));  // no RMS and no clip of that version: the peak curve
    EXPECT_EQ(dense->integratedLufs, -9);    // the loudness the version was rendered for

    // Punchier has neither rendered options nor a curve in the reference, so there is no source
    // for it.
    EXPECT_FALSE(liveWaveformApproximationSource(track, DynamicsStyle::punchier, &reference, nullptr));
    auto balanced =
        liveWaveformApproximationSource(track, DynamicsStyle::moreDynamic, &reference, masterClip(-11));
    ASSERT_TRUE(balanced);
    EXPECT_EQ(balanced->peakValues, held(0.7));
    EXPECT_EQ(balanced->rmsValues, curve(0.3));  // the resident master's
    EXPECT_EQ(balanced->integratedLufs, -11);
}

TEST(LiveWaveformSources, PrewarmOptionsKeepTheirVersion) {
    MasterTrack track = renderedTrack();
    MasteringOptions published = track.options;
    published.air = 0.6;
    MasteringOptions fallback;
    fallback.loudness = -20;
    // Published options win only for the version they carry; the punchier and neutral requests
    // below get the same pointer and ignore it.
    EXPECT_EQ(prewarmOptions(track, DynamicsStyle::moreDynamic, fallback, &published, nullptr), published);
    MasteringOptions punchy;
    punchy.dynamics = DynamicsStyle::punchier;
    punchy.air = 0.1;
    track.masterVersionOptions[DynamicsStyle::punchier] = punchy;
    EXPECT_EQ(prewarmOptions(track, DynamicsStyle::punchier, fallback, &published, nullptr), punchy);
    // With nothing stored for neutral, the fallback keeps its loudness of -20 and only its version
    // is replaced.
    MasteringOptions expected = fallback;
    expected.dynamics = DynamicsStyle::neutral;
    EXPECT_EQ(prewarmOptions(track, DynamicsStyle::neutral, fallback, &published, nullptr), expected);
}

TEST(LiveWaveformSources, PrewarmWritesSkipWhatTheCacheHolds) {
    MasterTrack track = renderedTrack();
    LiveWaveformApproximationSource source{curve(0.5), curve(0.2), -12, *track.lastRenderedOptions};
    RealtimeMasteredPreviews cache;
    uint64_t clock = 0;
    MasteringOptions options = *track.lastRenderedOptions;
    options.loudness = -14;
    std::vector<RealtimeMasteredPreviewWrite> writes = prewarmWrites(track.id, source, options, cache);
    ASSERT_EQ(writes.size(), 71u);
    EXPECT_EQ(writes.front().options.loudness, -15.0);
    EXPECT_EQ(writes.front().integratedLufs, -15.0);
    EXPECT_FALSE(writes.front().isExact);
    storeRealtimeMasteredPreviews(cache, clock, {writes[0], writes[1]});
    // The two stored writes are left out: 71 - 2 = 69.
    EXPECT_EQ(prewarmWrites(track.id, source, options, cache).size(), 69u);

    // The source measures -12 and was rendered for -12, so asking for -14 must give a loudness of
    // exactly -14.
    StableLiveWaveformSource stable{curve(0.5), curve(0.2), -12, track.lastRenderedOptions, nullptr};
    auto live = liveWaveformApproximation(track.id, stable, options);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->options, options);
    EXPECT_EQ(live->integratedLufs, -14);
    EXPECT_EQ(live->values.size(), 256u);
}

}  // namespace
}  // namespace zantoro
