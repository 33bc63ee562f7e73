#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_corrective_settings.h"
#include "model/premium_finishing_preset_settings.h"
#include "model/premium_fir_settings.h"
#include "model/premium_firequalizer_contour.h"
#include "model/premium_material_adaptation_settings.h"
#include "model/premium_post_polish_settings.h"
#include "model/premium_source_stage_settings.h"

namespace zantoro {

// The engine parameter set of one master version, read from PremiumPacks/<packId>.dev.json. The engine
// only reads it. Every key is required at every depth; unknown keys are ignored; packs are never written
// by the application (toJson exists so a decoded pack encodes to an equivalent document).
struct PremiumFinishingPack {
    int64_t schemaVersion = 0;      // 1 is the only accepted layout
    std::string packId;             // one of allowedFinishingPackIDs()
    std::string enginePackVersion;  // equal to packId
    double targetInputLufs = 0;     // loudness the source is brought to at the chain input
    PremiumFIRSettings fir;
    PremiumFirequalizerContour baseContour;
    PremiumSourceStageSettings sourceStage;
    PremiumFinishingPresetSettings finishingPreset;
    PremiumMaterialAdaptationSettings materialAdaptation;
    PremiumCorrectiveSettings corrective;
    PremiumPostPolishSettings postPolish;
    double defaultDeliveryTruePeakDbtp = 0;
    double defaultDeliveryLra = 0;  // loudness-range target of the loudnorm stages
    double postEncodeTruePeakToleranceDb = 0;
    int64_t postEncodeTruePeakMaxCorrectionPasses = 0;
    double postEncodeTruePeakMaxStepDb = 0;
    double postEncodeTruePeakMaxTotalTrimDb = 0;

    // All 17 fields in declaration order; numbers as IEEE doubles.
    bool operator==(const PremiumFinishingPack&) const = default;

    static PremiumFinishingPack fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
    // A root number by name (integers converted), or no value.
    std::optional<double> number(std::string_view key) const;

    // Whether this build can use the pack: layout, pack id, and every value finite and inside the range
    // the engine (and the FFmpeg filters that receive it) supports. Throws the first failure as
    // finishingPackError(message); changes nothing.
    void validate() const;
};

}  // namespace zantoro
