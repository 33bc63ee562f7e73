/*
 * Checks the rules behind the mastering controls: when a track may be edited, how depths, presets
 * and notes are applied, what a reset returns to and what a write-back does to a track. The rules
 * take plain values and return results, so no store or player is needed. Most tests that need a
 * track start from masteredTrack(), whose options equal its render, and then break that state. The
 * write-back tests add clips from clipWith(), whose presence decides between measured and
 * estimated metrics.
 */
#include "studio/mastering/mastering_control_rules.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "model/estimated_master_metrics.h"

namespace zantoro {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The seed is an input of estimatedMasterMetrics, so a test gets the same estimate as the
// write-back by passing the track's own seed.
MasterTrack masteredTrack() {
    MasterTrack track;
    track.id = Uuid::random();
    track.name = "Night Drive";
    track.hasOriginalAudio = true;
    track.hasMasteredAudio = true;
    track.stage = RenderStage::ready;
    track.lastRenderedOptions = MasteringOptions{};
    track.options = *track.lastRenderedOptions;
    track.waveformSeed = 4242;
    return track;
}

Float32AudioClipPtr clipWith(double lufs, double peakDb) {
    Float32AudioClip::Properties properties;
    properties.integratedLufs = lufs;
    properties.samplePeakDbFS = peakDb;
    return std::make_shared<Float32AudioClip>(std::move(properties));
}

TEST(MasteringControlRules, EditingNeedsAMasterItsRenderedOptionsAndAnIdleTrack) {
    EXPECT_FALSE(canEditMasteringSettings(nullptr));
    MasterTrack track = masteredTrack();
    EXPECT_TRUE(canEditMasteringSettings(&track));
    for (RenderStage stage : allRenderStages) {
        track.stage = stage;
        EXPECT_EQ(canEditMasteringSettings(&track), !isBusy(stage)) << rawValue(stage);
    }
    // The loop above only ties editing to isBusy and would pass with any split of the stages.
    // These checks pin the split itself.
    EXPECT_TRUE(isBusy(RenderStage::uploading) && isBusy(RenderStage::analyzing) &&
                isBusy(RenderStage::mastering) && isBusy(RenderStage::encoding));
    EXPECT_FALSE(isBusy(RenderStage::idle) || isBusy(RenderStage::ready) || isBusy(RenderStage::failed));

    // Built anew because the loop left its last stage on the track, and a busy one would hide the
    // effect of the missing master.
    track = masteredTrack();
    track.hasMasteredAudio = false;
    EXPECT_FALSE(canEditMasteringSettings(&track));
    track = masteredTrack();
    track.lastRenderedOptions.reset();
    EXPECT_FALSE(canEditMasteringSettings(&track));
}

TEST(MasteringControlRules, AmbienceDepthIsClampedAndSetsItsAmount) {
    struct Case {
        double depth;
        double stored;
        MasteringAmbienceAmount amount;
    };
    // Both thresholds belong to the upper amount: 0.4 is off and 0.5 light, 42.4 is light and 42.5
    // medium. Finite depths are clamped to 0 to 100, so 150 becomes 100, but infinity is not
    // treated as a very large depth: like NaN, it becomes 0 and off.
    const Case cases[] = {
        {0.4, 0.4, MasteringAmbienceAmount::off},     {0.5, 0.5, MasteringAmbienceAmount::light},
        {42.4, 42.4, MasteringAmbienceAmount::light}, {42.5, 42.5, MasteringAmbienceAmount::medium},
        {150, 100, MasteringAmbienceAmount::medium},  {-3, 0, MasteringAmbienceAmount::off},
        {kNaN, 0, MasteringAmbienceAmount::off},      {INFINITY, 0, MasteringAmbienceAmount::off},
    };
    for (const Case& c : cases) {
        MasteringOptions options = optionsWithAmbienceDepth({}, c.depth);
        EXPECT_EQ(options.ambienceDepth, c.stored) << c.depth;
        EXPECT_EQ(options.ambience, c.amount) << c.depth;
    }
}

TEST(MasteringControlRules, DeliveryPresetsSetExactlyLoudnessAndCeiling) {
    // Air and dynamics get values of their own, so comparing whole options shows that a preset
    // leaves them alone.
    MasteringOptions start;
    start.air = 0.7;
    start.dynamics = DynamicsStyle::punchier;
    const std::pair<MasteringDeliveryPreset, std::pair<double, double>> table[] = {
        {MasteringDeliveryPreset::streamingSafe, {-14.0, -1.0}},
        {MasteringDeliveryPreset::streamingLoud, {-11.0, -2.0}},
        {MasteringDeliveryPreset::appleAlbum, {-16.0, -1.0}},
        {MasteringDeliveryPreset::clubDj, {-8.0, -0.5}},
    };
    for (const auto& [preset, targets] : table) {
        MasteringOptions expected = start;
        expected.loudness = targets.first;
        expected.truePeakDbTP = targets.second;
        EXPECT_EQ(optionsWithDeliveryPreset(start, preset), expected) << rawValue(preset);
    }
}

TEST(MasteringControlRules, ASingleValueChangeCountsNaNAsAChange) {
    EXPECT_FALSE(valueChanges(0.3, 0.3));
    EXPECT_TRUE(valueChanges(0.3, 0.31));
    // NaN is unequal even to itself, so a repeated NaN is not skipped the way a repeated 0.3 is.
    EXPECT_TRUE(valueChanges(kNaN, kNaN));
    EXPECT_TRUE(valueChanges(0.3, kNaN));
    EXPECT_EQ(optionsWithValue({}, &MasteringOptions::stereoWidth, 31).stereoWidth, 31);
}

TEST(MasteringControlRules, ResetRestoresTheRenderedMasterOrTheDefaults) {
    MasterTrack track = masteredTrack();
    // Only the rendered options move. A reset that took the track's current options instead would
    // fail the next check.
    track.lastRenderedOptions->air = 0.4;
    ControlsResetTarget target = controlsResetTarget(track);
    EXPECT_EQ(target.options, *track.lastRenderedOptions);
    EXPECT_EQ(controlsResetBannerKey(target), "banner.controlsResetToRenderedMaster");
    EXPECT_TRUE(controlsDifferFromRenderedMaster(MasteringOptions{}, &track));
    EXPECT_FALSE(controlsDifferFromRenderedMaster(*track.lastRenderedOptions, &track));

    track.lastRenderedOptions.reset();
    // Without rendered options the reset falls back to the defaults, and the banner key changes
    // too, so the message does not mention a rendered master.
    target = controlsResetTarget(track);
    EXPECT_EQ(target.options, MasteringOptions::defaultOptions());
    EXPECT_EQ(controlsResetBannerKey(target), "banner.controlsReset");
    EXPECT_FALSE(controlsDifferFromRenderedMaster(MasteringOptions::defaultOptions(), nullptr));
}

TEST(MasteringControlRules, NotesKeepTheirFirst8000UserPerceivedCharacters) {
    EXPECT_EQ(limitedTrackNotes(std::string(9000, 'a')), std::string(8000, 'a'));
    EXPECT_EQ(limitedTrackNotes(std::string(8000, 'a')), std::string(8000, 'a'));
    EXPECT_EQ(limitedTrackNotes("  spaced  "), "  spaced  ");  // nothing trimmed

    // "é" written as e + combining acute is one character of three bytes; a family emoji is one character.
    const std::string accented = "e\xCC\x81";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // These are 3 + 18 + 1 bytes, yet three characters: the count follows what a reader sees, not
    // bytes or code points.
    EXPECT_EQ(userPerceivedCharacterCount(accented + family + "x"), 3u);
    std::string notes;
    // 7999 accented letters make the family character 8000, the last one kept, and put the tail
    // just past the limit. The kept text is 7999 * 3 + 18 = 24015 bytes, so a limit in bytes would
    // cut far earlier.
    for (int i = 0; i < 7999; ++i) notes += accented;
    notes += family;
    notes += "tail";
    const std::string limited = limitedTrackNotes(notes);
    EXPECT_EQ(userPerceivedCharacterCount(limited), 8000u);
    EXPECT_EQ(limited.substr(limited.size() - family.size()), family);  // never cut inside a character

    // A CR LF pair is one character; ill-formed bytes are repaired, not dropped.
    EXPECT_EQ(userPerceivedCharacterCount("a\r\nb"), 3u);
    // FF cannot occur in UTF-8 and becomes U+FFFD, which takes three bytes, so the result can be
    // longer than the input: here 3 bytes become 5.
    EXPECT_EQ(limitedTrackNotes("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(MasteringControlRules, WriteBackEstimatesMetricsAndClearsTheNoteForUnrenderedOptions) {
    MasterTrack track = masteredTrack();
    track.lastRenderNote = "Rendered master ready to export";
    track.metrics.originalLufs = -19.5;
    MasteringOptions moved = track.options;
    moved.loudness = -9;

    // Without a resident source the stored source loudness stays.
    TrackOptionsWriteBack result = trackWithLiveOptions(track, moved, nullptr, nullptr, "ready");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.track.options, moved);
    // The options are also filed under their dynamics style, next to the track's current options.
    EXPECT_EQ(result.track.masterVersionOptions.at(moved.dynamics), moved);
    MasterMetrics expected = estimatedMasterMetrics(moved, track.waveformSeed);
    expected.originalLufs = -19.5;
    EXPECT_EQ(result.track.metrics, expected);
    // The note described the finished render, and a loudness of -9 is not what was rendered.
    EXPECT_EQ(result.track.lastRenderNote, "");

    // With it, its measured loudness replaces the stored one.
    auto original = clipWith(-17.25, -3);
    result = trackWithLiveOptions(track, moved, original.get(), nullptr, "ready");
    EXPECT_EQ(result.track.metrics.originalLufs, -17.25);

    // Writing the same options again changes nothing.
    EXPECT_FALSE(trackWithLiveOptions(result.track, moved, original.get(), nullptr, "ready").changed);
}

TEST(MasteringControlRules, ReturningToTheRenderedOptionsRestoresMeasuredMetricsAndTheReadyNote) {
    MasterTrack track = masteredTrack();
    // Moves the track away from its render, so writing the rendered options back is a real change.
    track.options.loudness = -9;
    auto original = clipWith(-18, -2);
    auto master = clipWith(-11.5, -1.25);
    const MasteringOptions rendered = *track.lastRenderedOptions;

    // Only the measured figures need both clips; with one missing they are estimated.
    TrackOptionsWriteBack estimated = trackWithLiveOptions(track, rendered, original.get(), nullptr, "ready");
    EXPECT_EQ(estimated.track.metrics.masteredLufs,
              estimatedMasterMetrics(rendered, track.waveformSeed).masteredLufs);
    EXPECT_EQ(estimated.track.lastRenderNote, "ready");

    TrackOptionsWriteBack measured =
        trackWithLiveOptions(track, rendered, original.get(), master.get(), "ready");
    const MasterMetrics estimate = estimatedMasterMetrics(rendered, track.waveformSeed);
    // Source loudness comes from the original, loudness and peak from the master, and the range is
    // peak minus loudness: -1.25 - (-11.5) = 10.25. Stereo image and clarity stay estimates even
    // with both clips.
    EXPECT_EQ(measured.track.metrics,
              (MasterMetrics{-18, -11.5, -1.25, 10.25, estimate.stereoImage, estimate.clarityScore}));
    EXPECT_EQ(measured.track.lastRenderNote, "ready");

    // A master louder than its peak allows still reports a dynamic range of at least 1 LU.
    auto squashed = clipWith(-0.5, -1.0);
    // Peak minus loudness is -1.0 - (-0.5) = -0.5 here, which is raised to 1.
    EXPECT_EQ(trackWithLiveOptions(track, rendered, original.get(), squashed.get(), "ready")
                  .track.metrics.dynamicRange,
              1.0);

    // Without a master the note stays what it was.
    track.hasMasteredAudio = false;
    // The options still equal the rendered ones, so that match alone does not bring the ready
    // note: the track must also have a master.
    track.lastRenderNote = "kept";
    EXPECT_EQ(trackWithLiveOptions(track, rendered, nullptr, nullptr, "ready").track.lastRenderNote, "kept");
}

// A failed track is drawn in red with its note: the note keeps saying why it failed, whichever options the
// controls write back (the rendered master's, or others).
TEST(MasteringControlRules, AFailedTrackKeepsItsFailureNote) {
    MasterTrack track = masteredTrack();
    track.stage = RenderStage::failed;
    track.lastRenderNote = "Export failed";
    MasteringOptions moved = *track.lastRenderedOptions;
    moved.loudness = -9;
    auto original = clipWith(-18, -2);
    auto master = clipWith(-11.5, -1.25);
    // The two passes cover both note rules: on a ready track the rendered options would set the
    // ready text and the moved ones would clear it. The failed stage overrides both.
    for (const MasteringOptions& options : {*track.lastRenderedOptions, moved}) {
        const TrackOptionsWriteBack written =
            trackWithLiveOptions(track, options, original.get(), master.get(), "ready");
        EXPECT_EQ(written.track.stage, RenderStage::failed);
        EXPECT_EQ(written.track.lastRenderNote, "Export failed");
    }
}

}  // namespace
}  // namespace zantoro
