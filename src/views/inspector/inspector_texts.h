#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/dynamics_style.h"
#include "model/master_version_button_state.h"
#include "model/mastering_delivery_preset.h"
#include "model/mastering_options.h"

namespace zantoro {

// How a slider shows its value.
enum class SliderValueText { loudness, strength, percent, signedNumber, signedDb };

// One slider row of the inspector, in display order.
struct InspectorSliderRow {
    std::string_view titleKey;
    std::string_view subtitleKey;
    std::string_view helpKey;  // empty: no help badge
    double MasteringOptions::*field;
    double lower;
    double upper;
    double step;
    SliderValueText valueText;
    bool dividerBefore;  // bass, bass tightness and mud cleanup stand together
    bool isAmbience;     // written through the ambience setter, which also sets the amount
};

const std::array<InspectorSliderRow, 13>& inspectorSliderRows();

// "-14.0 LUFS".
std::string loudnessValueText(double value);
// "+0.5", "-3", "0".
std::string signedValueText(double value);
// "+0.05 dB".
std::string signedDbValueText(double value);
// Rounded half away from zero: "43%", "-35%"; a value that is not finite reads "0%".
std::string percentValueText(double value);
// Against the rendered master's strength: "Default", "Stronger (+1)", "Gentler (-0.5)". With
// `isolateNumber` the number is a left-to-right isolate inside the sentence (right-to-left layouts).
std::string strengthValueText(double value, double reference, bool isolateNumber = false);
std::string sliderValueText(SliderValueText kind, double value, double strengthReference,
                            bool isolateNumbers = false);

// "0 dBTP" within 0.0001 of 0, else "-0.25 dBTP", "-1 dBTP".
std::string truePeakCeilingText(double value);
bool isCeilingChecked(double current, double ceiling);

// "-14.0 LUFS · -1 dBTP" (through the target key); `isolateNumbers` as for the strength text.
std::string deliveryPresetTargetText(MasteringDeliveryPreset preset, bool isolateNumbers = false);
// The matching preset's name, or the manual text.
std::string deliveryPresetHeaderText(std::optional<MasteringDeliveryPreset> selected);

struct PeakPillPresentation {
    std::string title;
    std::string valueLabel;
    bool isActive = false;
    bool isLimiter = false;
    std::string accessibilityLabel;
    bool operator==(const PeakPillPresentation&) const = default;
};
// Limiter first, then clipper. Active from 0.15 dB; a reading that is not a number counts as 0.
std::array<PeakPillPresentation, 2> peakPills(double clipperShaveDb, double limiterGainReductionDb);

// What the version picker is given, as plain values.
struct VersionPickerValues {
    // The version heard (or, with the original playing, the master's); `pending`: a switch to another
    // version whose audio is still being read, shown on its way and never as heard.
    DynamicsStyle selected = DynamicsStyle::moreDynamic;
    std::optional<DynamicsStyle> pending;
    bool isEnabled = false;
    // A modal layer (the export's overlay) covers the picker: a loading version's spinner stands still.
    bool isCovered = false;
    std::map<DynamicsStyle, MasterVersionButtonState> buttonStates;
    // Used for a version without an entry in buttonStates (or an entry without progress).
    std::function<MasterVersionAvailability(DynamicsStyle)> availability;
    std::function<std::optional<double>(DynamicsStyle)> loadingProgress;
};

struct VersionButtonPresentation {
    MasterVersionAvailability availability = MasterVersionAvailability::unavailable;
    std::optional<double> progress;
    bool isLoading = false;
    bool isFailed = false;  // its last render failed: marked, with the reason as its help text
    bool isSelectable = false;
    bool isSelected = false;
    bool isPending =
        false;  // chosen, its audio still being read: outlined, the highlight stays on `selected`
    double opacity = 1;
    std::string percentText;  // "42%" while loading
    bool operator==(const VersionButtonPresentation&) const = default;
};
VersionButtonPresentation versionButtonPresentation(DynamicsStyle version, const VersionPickerValues& values);
// Whole percent of a fraction, halves away from zero; absent or not finite reads "0%".
std::string loadingPercentText(std::optional<double> progress);

}  // namespace zantoro
