/*
 * Converts the metrics to and from their JSON record and hashes them. toJson replaces non-finite
 * doubles because the library dumps them as null, which the required reads in fromJson refuse.
 */
#include "model/master_metrics.h"

#include "model/hash_combine.h"

namespace zantoro {

OrderedJson MasterMetrics::toJson() const {
    OrderedJson json = OrderedJson::object();
    // The replacement is one-way: a silent source with -inf reads back as -120, so it no longer
    // equals the original.
    json["originalLufs"] = finiteOr(originalLufs, kStoredSilenceLevel);
    json["masteredLufs"] = finiteOr(masteredLufs, kStoredSilenceLevel);
    json["truePeak"] = finiteOr(truePeak, kStoredSilenceLevel);
    json["dynamicRange"] = finiteOr(dynamicRange, 0.0);
    json["stereoImage"] = stereoImage;
    json["clarityScore"] = clarityScore;
    return json;
}

// Throws at the first missing, null or mistyped field in reading order, and returns no partial
// result.
MasterMetrics MasterMetrics::fromJson(const nlohmann::json& value, std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    MasterMetrics metrics;
    metrics.originalLufs = reader.requiredDouble("originalLufs");
    metrics.masteredLufs = reader.requiredDouble("masteredLufs");
    metrics.truePeak = reader.requiredDouble("truePeak");
    metrics.dynamicRange = reader.requiredDouble("dynamicRange");
    metrics.stereoImage = reader.requiredInt("stereoImage");
    metrics.clarityScore = reader.requiredInt("clarityScore");
    return metrics;
}

}  // namespace zantoro

// The defaulted operator== picks up a new field by itself, but toJson, fromJson and this hash must
// be extended by hand.
std::size_t std::hash<zantoro::MasterMetrics>::operator()(const zantoro::MasterMetrics& m) const noexcept {
    std::size_t seed = 0;
    zantoro::hashCombineDouble(seed, m.originalLufs);
    zantoro::hashCombineDouble(seed, m.masteredLufs);
    zantoro::hashCombineDouble(seed, m.truePeak);
    zantoro::hashCombineDouble(seed, m.dynamicRange);
    zantoro::hashCombine(seed, std::hash<int64_t>{}(m.stereoImage));
    zantoro::hashCombine(seed, std::hash<int64_t>{}(m.clarityScore));
    return seed;
}
