// The texts and states the inspector, stage, transport and export overlay show, from plain values.
#include <cmath>

#include <gtest/gtest.h>

#include "views/inspector/inspector_texts.h"
#include "views/overlay/export_overlay_presentation.h"
#include "views/sidebar/track_row_presentation.h"
#include "views/stage/stage_presentation.h"
#include "views/support/views_test_environment.h"

namespace zantoro {
namespace {

// The expected strings use a decimal point although the German locale makes printf write a comma,
// so a formatter that follows LC_ALL fails here.
TEST(InspectorTexts, ValueTextsAreLocaleFree) {
    testing::GermanNumberLocale german;
    // Loudness keeps one decimal even for whole numbers, unlike the ceiling texts below, where -1
    // stays "-1".
    EXPECT_EQ(loudnessValueText(-14), "-14.0 LUFS");
    // Halves round away from zero: 42.5 gives 43, where rounding to even would give 42.
    EXPECT_EQ(percentValueText(42.5), "43%");
    EXPECT_EQ(percentValueText(0.4), "0%");
    EXPECT_EQ(percentValueText(-35), "-35%");
    // Not-a-number must come out as a plain zero, never as "nan%".
    EXPECT_EQ(percentValueText(NAN), "0%");
    EXPECT_EQ(signedValueText(0.5), "+0.5");
    EXPECT_EQ(signedValueText(-3), "-3");
    EXPECT_EQ(signedDbValueText(0), "0 dB");
    // Up to two decimals are kept and trailing zeros dropped, so 0.05 stays whole while 0.5 above
    // does not become "+0.50".
    EXPECT_EQ(signedDbValueText(0.05), "+0.05 dB");
    EXPECT_EQ(truePeakCeilingText(-1), "-1 dBTP");
    // A value too small for the shown decimals collapses to a bare "0", with no fraction left
    // over.
    EXPECT_EQ(truePeakCeilingText(0.00005), "0 dBTP");
    EXPECT_EQ(truePeakCeilingText(-0.3), "-0.3 dBTP");
    EXPECT_EQ(truePeakCeilingText(-0.25), "-0.25 dBTP");
}

// The text describes value minus reference: 1 against 1.5 is -0.5, hence "Gentler", though 1
// itself is positive. A difference as small as 0.004 still counts as "Default", and so does 2
// against 2.
TEST(InspectorTexts, StrengthTextAgainstReference) {
    EXPECT_EQ(strengthValueText(0.004, 0), "Default");
    EXPECT_EQ(strengthValueText(1, 0), "Stronger (+1)");
    EXPECT_EQ(strengthValueText(1, 1.5), "Gentler (-0.5)");
    EXPECT_EQ(strengthValueText(2, 2), "Default");
}

TEST(InspectorTexts, SliderRowsMatchTheInspectorOrderAndRanges) {
    const auto& rows = inspectorSliderRows();
    EXPECT_EQ(rows.front().field, &MasteringOptions::loudness);
    EXPECT_EQ(rows.back().field, &MasteringOptions::warmth);
    int ambience = 0;
    for (const auto& row : rows) {
        EXPECT_LT(row.lower, row.upper);
        // The flag adds 0 or 1 per row, so the sum checked after the loop proves that exactly one
        // row is an ambience row.
        ambience += row.isAmbience;
        // These two rows continue the group of the row above and so carry no divider. The others
        // must have one, except loudness, whose divider is left unchecked.
        const bool groupedLow =
            row.field == &MasteringOptions::bassTightness || row.field == &MasteringOptions::lowMidCleanup;
        if (row.field != &MasteringOptions::loudness)
            EXPECT_EQ(row.dividerBefore, !groupedLow) << row.titleKey;
        // `field` is a pointer to member, so a row can read its own value from any options object.
        // A default outside the slider's range could not be shown by it.
        const double defaultValue = MasteringOptions::defaultOptions().*row.field;
        EXPECT_GE(defaultValue, row.lower) << row.titleKey;
        EXPECT_LE(defaultValue, row.upper) << row.titleKey;
    }
    EXPECT_EQ(ambience, 1);
}

TEST(InspectorTexts, DeliveryPresetTargetsAndHeader) {
    EXPECT_EQ(deliveryPresetTargetText(MasteringDeliveryPreset::streamingSafe), "-14.0 LUFS \u00b7 -1 dBTP");
    EXPECT_EQ(deliveryPresetTargetText(MasteringDeliveryPreset::clubDj), "-8.0 LUFS \u00b7 -0.5 dBTP");
    // Matching tolerates small deviations: -14.02 is 0.02 away from the preset's -14 and still
    // matches, while -14.1 is 0.1 away and turns into "Custom".
    EXPECT_EQ(deliveryPresetHeaderText(matchingDeliveryPreset(-14.02, -1)), "Streaming Safe");
    EXPECT_EQ(deliveryPresetHeaderText(matchingDeliveryPreset(-14.1, -1)), "Custom");
}

TEST(InspectorTexts, PeakPillsActiveFromPointFifteen) {
    // The first argument feeds the clipper and the second the limiter, but the limiter's pill
    // comes first in the result. So 0.15 activates pills[0] while 0.1 leaves pills[1] inactive.
    auto pills = peakPills(0.1, 0.15);
    EXPECT_TRUE(pills[0].isLimiter);
    EXPECT_TRUE(pills[0].isActive);
    EXPECT_EQ(pills[0].valueLabel, "0.1 dB GR");  // 0.15 prints as 0.1 with one decimal
    EXPECT_FALSE(pills[1].isActive);
    EXPECT_EQ(pills[1].valueLabel, "0.1 dB shaved");
    // Not-a-number and negative reductions both read as 0.0 and inactive, so bad meter data cannot
    // light a pill.
    pills = peakPills(NAN, -3);
    EXPECT_FALSE(pills[0].isActive);
    EXPECT_EQ(pills[0].valueLabel, "0.0 dB GR");
    EXPECT_FALSE(pills[1].isActive);
    EXPECT_EQ(pills[1].valueLabel, "0.0 dB shaved");
    EXPECT_EQ(pills[1].accessibilityLabel, "Clipper: Inactive, 0.0 dB shaved");
}

// A version's state comes from its buttonStates entry when it has one, otherwise from the
// availability and loadingProgress functions. The test gives two versions entries and leaves the
// other two to the functions.
TEST(InspectorTexts, VersionButtonsFromStatesAndFallbacks) {
    VersionPickerValues values;
    values.isEnabled = true;
    values.selected = DynamicsStyle::neutral;
    values.availability = [](DynamicsStyle s) {
        return s == DynamicsStyle::denser ? MasterVersionAvailability::unavailable
                                          : MasterVersionAvailability::loading;
    };
    values.loadingProgress = [](DynamicsStyle s) -> std::optional<double> {
        if (s == DynamicsStyle::punchier) return 0.424;
        return std::nullopt;
    };
    values.buttonStates[DynamicsStyle::moreDynamic] = {MasterVersionAvailability::ready, 0.5};
    // The availability function would report loading for neutral; the entry takes precedence, and
    // progress 1.0 ends the loading display.
    values.buttonStates[DynamicsStyle::neutral] = {MasterVersionAvailability::ready, 1.0};

    auto balanced = versionButtonPresentation(DynamicsStyle::moreDynamic, values);
    EXPECT_TRUE(balanced.isLoading);  // ready with progress 0.5
    // Ready is enough for selecting, even at 50%; punchier below is at 42% but only loading, so it
    // cannot be selected.
    EXPECT_TRUE(balanced.isSelectable);
    EXPECT_EQ(balanced.percentText, "50%");
    auto open = versionButtonPresentation(DynamicsStyle::neutral, values);
    EXPECT_FALSE(open.isLoading);
    EXPECT_TRUE(open.isSelected);
    auto punchy = versionButtonPresentation(DynamicsStyle::punchier, values);  // no entry: the functions
    EXPECT_EQ(punchy.availability, MasterVersionAvailability::loading);
    EXPECT_FALSE(punchy.isSelectable);
    EXPECT_EQ(punchy.percentText, "42%");
    auto dense = versionButtonPresentation(DynamicsStyle::denser, values);
    // An unavailable version is dimmed to 0.42, a different value from the 0.48 that a disabled
    // picker gives its buttons at the end of this test.
    EXPECT_EQ(dense.opacity, 0.42);
    EXPECT_FALSE(dense.isSelectable);

    // The new entry replaces the function's "unavailable". A loading version without progress, or
    // with not-a-number, shows "0%" rather than an empty text.
    values.buttonStates[DynamicsStyle::denser] = {MasterVersionAvailability::loading, std::nullopt};
    EXPECT_EQ(versionButtonPresentation(DynamicsStyle::denser, values).percentText, "0%");
    values.buttonStates[DynamicsStyle::denser] = {MasterVersionAvailability::loading, NAN};
    EXPECT_EQ(versionButtonPresentation(DynamicsStyle::denser, values).percentText, "0%");

    // A switch whose audio is still being read: on its way, never selected; the heard one stays selected.
    values.pending = DynamicsStyle::moreDynamic;
    EXPECT_TRUE(versionButtonPresentation(DynamicsStyle::moreDynamic, values).isPending);
    EXPECT_FALSE(versionButtonPresentation(DynamicsStyle::moreDynamic, values).isSelected);
    EXPECT_TRUE(versionButtonPresentation(DynamicsStyle::neutral, values).isSelected);
    values.pending = DynamicsStyle::neutral;  // the one heard is never pending
    EXPECT_FALSE(versionButtonPresentation(DynamicsStyle::neutral, values).isPending);
    values.pending.reset();

    // Disabling the picker overrides the single states: neutral is ready and selected here, yet it
    // can no longer be chosen.
    values.isEnabled = false;
    for (DynamicsStyle s : allDynamicsStyles) {
        EXPECT_FALSE(versionButtonPresentation(s, values).isSelectable);
        EXPECT_EQ(versionButtonPresentation(s, values).opacity, 0.48);
    }
}

TEST(LevelMeters, ReadoutsAndBars) {
    testing::GermanNumberLocale german;
    EXPECT_EQ(meterReadout(-90), "-inf");
    // At -90 the level counts as silence, with an empty bar; -70 is still a level, so it keeps a
    // visible bar of 2.
    EXPECT_EQ(meterBarWidth(-90, 200), 0);
    EXPECT_EQ(meterReadout(-70), "-70.0");
    EXPECT_EQ(meterBarWidth(-70, 200), 2);
    EXPECT_EQ(meterReadout(-12.34), "-12.3");
    // 180 of 200 is nine tenths, which fits a linear scale from -60 to 0: (-6 + 60) / 60 = 0.9.
    EXPECT_DOUBLE_EQ(meterBarWidth(-6, 200), 180);
    EXPECT_EQ(meterReadout(3), "3.0");
    // Above full scale the number goes on to 3.0, but the bar stops at the full width.
    EXPECT_EQ(meterBarWidth(3, 200), 200);
    // Even positive infinity reads as "-inf", because non-finite levels are treated as silence.
    EXPECT_EQ(meterReadout(INFINITY), "-inf");
    EXPECT_EQ(meterBarWidth(NAN, 200), 0);
    // The pair holds peak first, then RMS; the silent RMS uses the same "-inf" as the readout.
    EXPECT_EQ(meterAccessibilityText({-6, -90}), "Level: peak -6.0 dBFS, RMS -inf dBFS");
}

TEST(TransportBar, ButtonsAndHelpFollowThePlayer) {
    TransportState idle;
    EXPECT_EQ(transportButton(TransportButtonKind::playPause, idle).systemImage, "play.fill");
    EXPECT_EQ(transportButton(TransportButtonKind::playPause, idle).helpText(), "Play");
    EXPECT_EQ(transportButton(TransportButtonKind::returnToStart, idle).helpKey, "transport.goToStart");
    EXPECT_EQ(transportStatusKey(idle), "transport.paused");
    EXPECT_FALSE(transportButton(TransportButtonKind::loop, idle).isEnabled());  // no resident clip

    // Playing and looping, with 12.5 seconds as the return target; the help text cuts that down to
    // whole seconds, 0:12.
    TransportState looping{true, true, "41%", 12.5, false, false};
    auto play = transportButton(TransportButtonKind::playPause, looping);
    EXPECT_EQ(play.systemImage, "stop.fill");
    EXPECT_EQ(play.helpText(), "Stop and return to the loop start (0:12)");
    EXPECT_EQ(transportButton(TransportButtonKind::returnToStart, looping).helpKey,
              "transport.goToLoopStart");
    EXPECT_TRUE(transportButton(TransportButtonKind::loop, looping).isActive);
    EXPECT_EQ(transportStatusKey(looping), "transport.playing");

    // Same as above without the loop: the target is now just a time, and 65.4 seconds becomes
    // 1:05.
    TransportState fromAnchor{true, false, "50%", 65.4, false, false};
    EXPECT_EQ(transportButton(TransportButtonKind::playPause, fromAnchor).helpText(),
              "Stop and return to 1:05");
    // Without a target there is no time to name, so the help falls back to the plain stop text.
    fromAnchor.returnTargetTime.reset();
    EXPECT_EQ(transportButton(TransportButtonKind::playPause, fromAnchor).helpKey, "transport.stop");

    TransportState preparing;
    preparing.isPreparingPlayback = true;
    preparing.isLoopDisabled = false;
    auto loading = transportButton(TransportButtonKind::playPause, preparing);
    EXPECT_TRUE(loading.isLoading);
    // isDisabled stays false while loading, yet isEnabled() is false, so callers must ask
    // isEnabled() to learn whether the button reacts.
    EXPECT_FALSE(loading.isDisabled);
    EXPECT_FALSE(loading.isEnabled());
    EXPECT_EQ(loading.helpKey, "transport.loadingTrack");
    for (auto kind :
         {TransportButtonKind::returnToStart, TransportButtonKind::back, TransportButtonKind::forward})
        EXPECT_FALSE(transportButton(kind, preparing).isEnabled());
    // Preparing blocks the moves through the track but not the loop button, which follows
    // isLoopDisabled.
    EXPECT_TRUE(transportButton(TransportButtonKind::loop, preparing).isEnabled());
    EXPECT_EQ(transportStatusKey(preparing), "transport.loading");
}

// Rates from 1000 Hz are shown in kHz with at most one decimal, so 22050 becomes 22.1 and 48010
// becomes 48. The bit depth gets "float" only for the float kinds.
TEST(HeroCard, AudioFormatSummary) {
    testing::GermanNumberLocale german;
    EXPECT_EQ(audioFormatSummary(44100, SampleFormatKind::float32, 32), "44.1 kHz / 32-bit float");
    EXPECT_EQ(audioFormatSummary(48000, SampleFormatKind::float32, 32), "48 kHz / 32-bit float");
    EXPECT_EQ(audioFormatSummary(96000, SampleFormatKind::int16, 16), "96 kHz / 16-bit");
    EXPECT_EQ(audioFormatSummary(22050, SampleFormatKind::float64, 64), "22.1 kHz / 64-bit float");
    EXPECT_EQ(audioFormatSummary(48010, SampleFormatKind::int32, 32), "48 kHz / 32-bit");
    EXPECT_EQ(audioFormatSummary(800, SampleFormatKind::other, 24), "800 Hz / 24-bit");
    // An unknown depth of 0 bits reads "PCM", and a rate that is not a number reads like 0.
    EXPECT_EQ(audioFormatSummary(0, SampleFormatKind::other, 0), "0 Hz / PCM");
    EXPECT_EQ(audioFormatSummary(NAN, SampleFormatKind::other, 0), "0 Hz / PCM");
    EXPECT_EQ(formatFactText("WAV", std::string("44.1 kHz / 32-bit float")),
              "WAV \u2022 44.1 kHz / 32-bit float");
    // An empty summary is treated like a missing one, so no separator is left dangling after the
    // container name.
    EXPECT_EQ(formatFactText("WAV", std::string()), "WAV");
    EXPECT_EQ(formatFactText("WAV", std::nullopt), "WAV");
}

// The choices arrive as m4a, wav16, wavFloat32 and leave as a WAV section with float before
// 16-bit, then M4A: the order is fixed and not taken from the input. The second wavFloat32 is
// dropped, so the first filename, "a32.wav", survives.
TEST(ExportOverlay, SectionsKeepGroupOrderAndDropEmptyGroups) {
    std::vector<ExportFormatChoice> choices{{ExportFormat::m4a_96, "a.m4a"},
                                            {ExportFormat::wav16, "a16.wav"},
                                            {ExportFormat::wavFloat32, "a32.wav"},
                                            {ExportFormat::wavFloat32, "duplicate.wav"}};
    auto sections = exportFormatSections(choices);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].group, ExportFormatGroup::wav);
    ASSERT_EQ(sections[0].choices.size(), 2u);
    EXPECT_EQ(sections[0].choices[0].filename, "a32.wav");
    EXPECT_EQ(sections[0].choices[1].format, ExportFormat::wav16);
    EXPECT_EQ(sections[1].group, ExportFormatGroup::m4a);
    EXPECT_EQ(exportFormatSecondLine(ExportFormat::wavFloat32), "PCM");
    EXPECT_EQ(exportFormatFirstLine(ExportFormat::mp3_320), "320k");
    EXPECT_EQ(exportFormatSecondLine(ExportFormat::m4a_128), "kbps");
}

// The five flags stand, in order, for the detail text, the format choices, the result, the cancel
// button and completion. Each step changes the presentation and checks that only the matching
// blocks follow; a title alone switches none of them on.
TEST(ExportOverlay, BlocksForEachStepOfAnExport) {
    ExportProgressPresentation p;
    p.title = "Preparing";
    EXPECT_EQ(exportOverlayBlocks(p), ExportOverlayBlocks{});
    p.detail = "d";
    p.formatChoices = {{ExportFormat::wav24, "x.wav"}};
    p.canCancel = true;
    EXPECT_EQ(exportOverlayBlocks(p), (ExportOverlayBlocks{true, true, false, true, false}));
    p.formatChoices.clear();
    p.canCancel = false;
    p.destinationURL = "/tmp/x.wav";
    EXPECT_EQ(exportOverlayBlocks(p), (ExportOverlayBlocks{true, false, true, false, false}));
    p.isComplete = true;
    p.canCancel = true;  // complete: no cancel even when allowed
    EXPECT_EQ(exportOverlayBlocks(p), (ExportOverlayBlocks{true, false, true, false, true}));
    // The result block depends on the destination, not on completion: isComplete is still true
    // here.
    p.destinationURL.reset();
    EXPECT_FALSE(exportOverlayBlocks(p).result);
}

// rowDrawsSame decides whether a repaint can be skipped, so a change that shows must make it
// false.
TEST(TrackRow, RedrawsOnlyForWhatItShows) {
    MasterTrack track;
    track.name = "Song";
    track.duration = 65;
    track.waveformValues = {0.1, 0.2};
    const auto base = TrackRowValues::from(track, false);
    MasterTrack notes = track;
    notes.notes = "new notes";
    notes.subtitle = "x";
    // Two values replace two others, and that is no reason to redraw; notes and subtitle do not
    // count either.
    notes.waveformValues = {0.5, 0.6};  // same count
    EXPECT_TRUE(rowDrawsSame(base, TrackRowValues::from(notes, false), "en", "en"));
    EXPECT_FALSE(rowDrawsSame(base, TrackRowValues::from(track, true), "en", "en"));
    // The same values in another language need a redraw, because the row's texts depend on it.
    EXPECT_FALSE(rowDrawsSame(base, base, "en", "de"));
    MasterTrack progress = track;
    progress.progress = NAN;
    const auto nanRow = TrackRowValues::from(progress, false);
    // Not-a-number never equals itself, so even a row compared with itself counts as changed,
    // which costs a repaint but never leaves a stale row.
    EXPECT_FALSE(rowDrawsSame(nanRow, nanRow, "en", "en"));
    EXPECT_TRUE(isBusyStage(RenderStage::encoding));
    EXPECT_FALSE(isBusyStage(RenderStage::failed));
}

}  // namespace
}  // namespace zantoro
