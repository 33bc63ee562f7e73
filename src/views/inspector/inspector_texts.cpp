/*
 * Turns the inspector's numbers and version states into what its controls show: slider rows, value
 * texts, pills and version buttons. The functions work on plain values alone, and the only thing
 * kept between calls is the constant row table, built at first use. The view walks that table to
 * create and fill its sliders, and sliderValueText then picks a row's wording by its kind. Words
 * come from viewText by key, while units and number shapes are set here.
 */
#include "views/inspector/inspector_texts.h"

#include <algorithm>
#include <cmath>

#include "model/display_formatting.h"
#include "platform/number_format.h"
#include "views/view_text.h"

namespace zantoro {

const std::array<InspectorSliderRow, 13>& inspectorSliderRows() {
    using T = SliderValueText;
    using O = MasteringOptions;
    // The view pairs its sliders with these rows by index, so the order here is also the order on
    // screen. The two closing flags are dividerBefore and isAmbience. The length 13 stands in the
    // declaration too: with a row fewer, the last element would have a null field pointer, which
    // the view would follow.
    static const std::array<InspectorSliderRow, 13> rows{{
        {"controls.loudness.title", "controls.loudness.subtitle", "help.loudnessPlatform", &O::loudness, -21,
         -6, 0.1, T::loudness, false, false},
        {"controls.masteringStrength.title", "controls.masteringStrength.subtitle", "", &O::masteringStrength,
         -6, 6, 0.05, T::strength, true, false},
        {"controls.ambience.title", "controls.ambience.subtitle", "", &O::ambienceDepth, 0, 100, 1,
         T::percent, true, true},
        {"controls.tone.title", "controls.tone.subtitle", "", &O::toneTilt, -6, 6, 0.05, T::signedNumber,
         true, false},
        {"controls.mixClarity.title", "controls.mixClarity.subtitle", "", &O::presence, -6, 6, 0.05,
         T::signedDb, true, false},
        {"controls.smoothness.title", "controls.smoothness.subtitle", "", &O::harshnessControl, 0, 12, 0.05,
         T::signedNumber, true, false},
        {"controls.bass.title", "controls.bass.subtitle", "", &O::bassWeight, -4, 4, 0.05, T::signedDb, true,
         false},
        {"controls.bassTightness.title", "controls.bassTightness.subtitle", "", &O::bassTightness, -6, 6,
         0.05, T::signedNumber, false, false},
        {"controls.mudCleanup.title", "controls.mudCleanup.subtitle", "", &O::lowMidCleanup, -2, 6, 0.05,
         T::signedDb, false, false},
        {"controls.vocalFocus.title", "controls.vocalFocus.subtitle", "", &O::vocalFocus, -6, 6, 0.05,
         T::signedNumber, true, false},
        {"controls.stereoWidth.title", "controls.stereoWidth.subtitle", "", &O::stereoWidth, -100, 100, 1,
         T::percent, true, false},
        {"controls.air.title", "controls.air.subtitle", "", &O::air, -5, 5, 0.05, T::signedDb, true, false},
        {"controls.warmth.title", "controls.warmth.subtitle", "", &O::warmth, -6, 6, 0.05, T::signedNumber,
         true, false},
    }};
    return rows;
}

std::string loudnessValueText(double value) {
    return formatNumber(value, 1) + " LUFS";
}

std::string signedValueText(double value) {
    return formatSignedNumber(value, 2);
}

std::string signedDbValueText(double value) {
    return signedValueText(value) + " dB";
}

std::string percentValueText(double value) {
    return formatInteger(roundToInt64(value).value_or(0)) + "%";
}

std::string strengthValueText(double value, double reference, bool isolateNumber) {
    const double d = value - reference;
    // Strength is told relative to the reference, not as its own value: 1.5 against 0.5 reads as
    // stronger by +1. A difference under 0.005 counts as none, so floating-point noise still reads
    // as the default.
    if (std::fabs(d) < 0.005) return viewText("controls.masteringStrength.value.default");
    const std::string key =
        d > 0 ? "controls.masteringStrength.value.stronger" : "controls.masteringStrength.value.gentler";
    const std::string number = formatSignedNumber(d, 1);
    return viewText(key, {{"value", isolateNumber ? leftToRightIsolated(number) : number}});
}

std::string sliderValueText(SliderValueText kind, double value, double strengthReference,
                            bool isolateNumbers) {
    switch (kind) {
        case SliderValueText::loudness:
            return loudnessValueText(value);
        case SliderValueText::strength:
            return strengthValueText(value, strengthReference, isolateNumbers);
        case SliderValueText::percent:
            return percentValueText(value);
        case SliderValueText::signedNumber:
            return signedValueText(value);
        case SliderValueText::signedDb:
            return signedDbValueText(value);
    }
    return {};
}

std::string truePeakCeilingText(double value) {
    // Catches tiny values such as -0.00005, so that no sign or decimals can appear on what is
    // meant as zero.
    if (std::fabs(value) < 0.0001) return "0 dBTP";
    return formatSignedNumber(value, 2) + " dBTP";
}

bool isCeilingChecked(double current, double ceiling) {
    // The tolerance lets -1.00005 still tick -1, while -1.01 does not. NaN ticks nothing.
    return std::fabs(current - ceiling) <= 0.0001;
}

std::string deliveryPresetTargetText(MasteringDeliveryPreset preset, bool isolateNumbers) {
    auto number = [isolateNumbers](std::string text) {
        return isolateNumbers ? leftToRightIsolated(text) : text;
    };
    // The peak brings its unit along from truePeakCeilingText, while the loudness goes in as a
    // bare number with one decimal.
    return viewText("controls.deliveryPreset.target",
                    {{"loudness", number(formatNumber(targetLoudness(preset), 1))},
                     {"peak", number(truePeakCeilingText(targetTruePeak(preset)))}});
}

std::string deliveryPresetHeaderText(std::optional<MasteringDeliveryPreset> selected) {
    return selected ? viewText(titleKey(*selected)) : viewText(kManualDeliveryPresetTitleKey);
}

std::array<PeakPillPresentation, 2> peakPills(double clipperShaveDb, double limiterGainReductionDb) {
    auto pill = [](std::string_view titleKey, std::string_view valueKey, double reading, bool limiter) {
        // NaN is replaced before std::max, whose result with NaN depends on the argument order.
        // Negative readings show as 0. Activity is judged on the raw reading, so 0.1 is shown as a
        // value on an inactive pill.
        const double shown = std::isnan(reading) ? 0 : std::max(reading, 0.0);
        PeakPillPresentation p;
        p.title = viewText(titleKey);
        p.valueLabel = viewText(valueKey, {{"value", formatNumber(shown, 1)}});
        p.isActive = reading >= 0.15;  // false for NaN
        p.isLimiter = limiter;
        p.accessibilityLabel = viewText(
            "meters.accessibility", {{"title", p.title},
                                     {"state", viewText(p.isActive ? "common.active" : "common.inactive")},
                                     {"value", p.valueLabel}});
        return p;
    };
    return {pill("meters.limiter", "meters.gainReduction", limiterGainReductionDb, true),
            pill("meters.clipper", "meters.shave", clipperShaveDb, false)};
}

std::string loadingPercentText(std::optional<double> progress) {
    int64_t n = 0;
    if (progress && std::isfinite(*progress)) n = roundToInt64(*progress * 100).value_or(0);
    return formatInteger(n) + "%";
}

VersionButtonPresentation versionButtonPresentation(DynamicsStyle version,
                                                    const VersionPickerValues& values) {
    VersionButtonPresentation p;
    const auto entry = values.buttonStates.find(version);
    // An entry in buttonStates wins over the callback, even when it says unavailable. Progress is
    // looked up separately: an entry without one still asks loadingProgress, so the two may come
    // from different sources.
    if (entry != values.buttonStates.end())
        p.availability = entry->second.availability;
    else if (values.availability)
        p.availability = values.availability(version);
    if (entry != values.buttonStates.end() && entry->second.progress)
        p.progress = entry->second.progress;
    else if (values.loadingProgress)
        p.progress = values.loadingProgress(version);
    // Progress below 1 counts as loading whatever the availability, so a ready version at 0.5
    // shows a percentage and stays selectable. Loading also outranks failed.
    p.isLoading = p.availability == MasterVersionAvailability::loading || (p.progress && *p.progress < 1);
    p.isFailed = !p.isLoading && p.availability == MasterVersionAvailability::failed;
    p.isSelectable = p.availability == MasterVersionAvailability::ready && values.isEnabled;
    p.isSelected = version == values.selected;
    // A pending version equal to the selected one is not marked, so no button carries both marks.
    p.isPending = !p.isSelected && values.pending == version;
    if (values.isEnabled)
        p.opacity = p.availability == MasterVersionAvailability::unavailable ? 0.42 : 1;
    else
        p.opacity = 0.48;
    // A failed version dims to 0.8 while the picker is enabled; when it is disabled, the lower
    // 0.48 stays.
    if (p.isFailed) p.opacity = std::min(p.opacity, 0.8);
    if (p.isLoading) p.percentText = loadingPercentText(p.progress);
    return p;
}

}  // namespace zantoro
