/*
 * Answers what each delivery preset stands for from one constant table, and finds a preset again
 * from its raw text or from a pair of targets. Both searches walk the preset list through the same
 * accessors, so the numbers and texts are kept only in the table rows.
 */
#include "model/mastering_delivery_preset.h"

#include <cmath>

#include "localization/app_localization.h"
#include "model/true_peak.h"

namespace zantoro {

namespace {
struct PresetRow {
    std::string_view raw;
    double loudness, truePeak;
    std::string_view titleKey;
};
// Rows must stand in enumerator order, because row() uses the enum's value as the index: clubDj is
// 3 and reads the fourth row.
constexpr std::array<PresetRow, 4> kRows{{
    {"streamingSafe", -14, -1.0, "controls.deliveryPreset.streamingSafe"},
    {"streamingLoud", -11, -2.0, "controls.deliveryPreset.streamingLoud"},
    {"appleAlbum", -16, -1.0, "controls.deliveryPreset.appleAlbum"},
    {"clubDj", -8, -0.5, "controls.deliveryPreset.clubDj"},
}};
const PresetRow& row(MasteringDeliveryPreset preset) {
    return kRows[static_cast<size_t>(preset)];
}
}  // namespace

std::string_view rawValue(MasteringDeliveryPreset preset) {
    return row(preset).raw;
}
double targetLoudness(MasteringDeliveryPreset preset) {
    return row(preset).loudness;
}
double targetTruePeak(MasteringDeliveryPreset preset) {
    return row(preset).truePeak;
}
std::string_view titleKey(MasteringDeliveryPreset preset) {
    return row(preset).titleKey;
}

std::string title(MasteringDeliveryPreset preset) {
    return title(preset, AppLocalization::shared());
}

std::string title(MasteringDeliveryPreset preset, const AppLocalization& localization) {
    return localization.text(titleKey(preset));
}

std::optional<MasteringDeliveryPreset> masteringDeliveryPresetFromRawValue(std::string_view text) {
    for (auto preset : allMasteringDeliveryPresets)
        if (rawValue(preset) == text) return preset;
    return std::nullopt;
}

std::optional<MasteringDeliveryPreset> matchingDeliveryPreset(double loudness, double truePeak) {
    const double snapped = normalizedTruePeak(truePeak);
    // A loudness of -13.96 is 0.04 away from streamingSafe's -14 and passes; -13.9 is 0.1 away and
    // does not.
    for (auto preset : allMasteringDeliveryPresets) {
        // Written so that a NaN loudness matches nothing.
        if (std::abs(targetLoudness(preset) - loudness) <= 0.05 &&
            std::abs(targetTruePeak(preset) - snapped) <= 0.0001)
            return preset;
    }
    return std::nullopt;
}

}  // namespace zantoro
