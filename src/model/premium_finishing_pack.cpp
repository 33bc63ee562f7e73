/*
 * Converts a whole finishing pack between its JSON document and the struct, and gives access to
 * its root numbers by name. The root fields are handled here one by one, while each nested object
 * is handed to the fromJson or toJson of its own type. Decoding fills the record without judging
 * it; validate() decides afterwards whether the pack can be used, and it gets the root numbers
 * through number().
 */
#include "model/premium_finishing_pack.h"

namespace zantoro {

PremiumFinishingPack PremiumFinishingPack::fromJson(const nlohmann::json& value,
                                                    std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumFinishingPack pack;
    // The value is stored as read: a layout other than 1 still goes through the decoding below and
    // is refused only by validate().
    pack.schemaVersion = reader.requiredInt("schemaVersion");
    pack.packId = reader.requiredString("packId");
    pack.enginePackVersion = reader.requiredString("enginePackVersion");
    pack.targetInputLufs = reader.requiredDouble("targetInputLufs");
    // The object and its path are passed on together, so the nested decoder works with the full
    // path from the document root. The other nested objects follow the same pattern.
    pack.fir = PremiumFIRSettings::fromJson(reader.required("fir"), reader.childPath("fir"));
    pack.baseContour =
        PremiumFirequalizerContour::fromJson(reader.required("baseContour"), reader.childPath("baseContour"));
    pack.sourceStage =
        PremiumSourceStageSettings::fromJson(reader.required("sourceStage"), reader.childPath("sourceStage"));
    pack.finishingPreset = PremiumFinishingPresetSettings::fromJson(reader.required("finishingPreset"),
                                                                    reader.childPath("finishingPreset"));
    pack.materialAdaptation = PremiumMaterialAdaptationSettings::fromJson(
        reader.required("materialAdaptation"), reader.childPath("materialAdaptation"));
    pack.corrective =
        PremiumCorrectiveSettings::fromJson(reader.required("corrective"), reader.childPath("corrective"));
    pack.postPolish =
        PremiumPostPolishSettings::fromJson(reader.required("postPolish"), reader.childPath("postPolish"));
    pack.defaultDeliveryTruePeakDbtp = reader.requiredDouble("defaultDeliveryTruePeakDbtp");
    pack.defaultDeliveryLra = reader.requiredDouble("defaultDeliveryLra");
    pack.postEncodeTruePeakToleranceDb = reader.requiredDouble("postEncodeTruePeakToleranceDb");
    pack.postEncodeTruePeakMaxCorrectionPasses = reader.requiredInt("postEncodeTruePeakMaxCorrectionPasses");
    pack.postEncodeTruePeakMaxStepDb = reader.requiredDouble("postEncodeTruePeakMaxStepDb");
    pack.postEncodeTruePeakMaxTotalTrimDb = reader.requiredDouble("postEncodeTruePeakMaxTotalTrimDb");
    return pack;
}

OrderedJson PremiumFinishingPack::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["schemaVersion"] = schemaVersion;
    json["packId"] = packId;
    json["enginePackVersion"] = enginePackVersion;
    // JSON has no NaN or infinity, so a non-finite double is written as 0. Such a pack does not
    // read back equal to the one that was written, whereas finite values are kept.
    json["targetInputLufs"] = finiteOr(targetInputLufs, 0.0);
    json["fir"] = fir.toJson();
    json["baseContour"] = baseContour.toJson();
    json["sourceStage"] = sourceStage.toJson();
    json["finishingPreset"] = finishingPreset.toJson();
    json["materialAdaptation"] = materialAdaptation.toJson();
    json["corrective"] = corrective.toJson();
    json["postPolish"] = postPolish.toJson();
    json["defaultDeliveryTruePeakDbtp"] = finiteOr(defaultDeliveryTruePeakDbtp, 0.0);
    json["defaultDeliveryLra"] = finiteOr(defaultDeliveryLra, 0.0);
    json["postEncodeTruePeakToleranceDb"] = finiteOr(postEncodeTruePeakToleranceDb, 0.0);
    // An integer needs no finite check and is written directly, like schemaVersion.
    json["postEncodeTruePeakMaxCorrectionPasses"] = postEncodeTruePeakMaxCorrectionPasses;
    json["postEncodeTruePeakMaxStepDb"] = finiteOr(postEncodeTruePeakMaxStepDb, 0.0);
    json["postEncodeTruePeakMaxTotalTrimDb"] = finiteOr(postEncodeTruePeakMaxTotalTrimDb, 0.0);
    return json;
}

// The limit table names its fields by these keys. A new root row in that table needs a branch here
// as well; without one the lookup yields no value and validate() refuses every pack.
std::optional<double> PremiumFinishingPack::number(std::string_view key) const {
    if (key == "schemaVersion") return static_cast<double>(schemaVersion);
    if (key == "targetInputLufs") return targetInputLufs;
    if (key == "defaultDeliveryTruePeakDbtp") return defaultDeliveryTruePeakDbtp;
    if (key == "defaultDeliveryLra") return defaultDeliveryLra;
    if (key == "postEncodeTruePeakToleranceDb") return postEncodeTruePeakToleranceDb;
    if (key == "postEncodeTruePeakMaxCorrectionPasses")
        return static_cast<double>(postEncodeTruePeakMaxCorrectionPasses);
    if (key == "postEncodeTruePeakMaxStepDb") return postEncodeTruePeakMaxStepDb;
    if (key == "postEncodeTruePeakMaxTotalTrimDb") return postEncodeTruePeakMaxTotalTrimDb;
    // Reached for unknown keys, and also for the text fields and nested objects, which are not
    // root numbers.
    return std::nullopt;
}

}  // namespace zantoro
