/*
 * Converts the EQ contour and its nested points to and from JSON. The contour decodes each point
 * through PremiumEQPoint with that element's own path, so an error can name the exact entry.
 */
#include "model/premium_firequalizer_contour.h"

namespace zantoro {

PremiumEQPoint PremiumEQPoint::fromJson(const nlohmann::json& value, std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    // Braced initialisation evaluates left to right, so frequencyHz is read first.
    return {reader.requiredDouble("frequencyHz"), reader.requiredDouble("gainDb")};
}

OrderedJson PremiumEQPoint::toJson() const {
    OrderedJson json = OrderedJson::object();
    // JSON has no NaN or infinity, so a non-finite value is written as 0. Such a point does not
    // compare equal after a round trip.
    json["frequencyHz"] = finiteOr(frequencyHz, 0.0);
    json["gainDb"] = finiteOr(gainDb, 0.0);
    return json;
}

PremiumFirequalizerContour PremiumFirequalizerContour::fromJson(const nlohmann::json& value,
                                                                std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumFirequalizerContour record;
    const auto& points = reader.required("points");
    const std::string pointsPath = reader.childPath("points");
    // This check must precede the loop, because nlohmann's size() returns 1 for a plain number or
    // string and 0 for null. An empty array passes and gives no points.
    if (!points.is_array()) throw typeMismatchError(pointsPath, "an array");
    record.points.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        record.points.push_back(PremiumEQPoint::fromJson(points[i], elementCodingPath(pointsPath, i)));
    record.accuracy = reader.requiredInt("accuracy");
    record.windowFunction = reader.requiredString("windowFunction");
    record.fixed = reader.requiredBool("fixed");
    record.zeroPhase = reader.requiredBool("zeroPhase");
    record.scale = reader.requiredString("scale");
    record.fft2 = reader.requiredBool("fft2");
    return record;
}

OrderedJson PremiumFirequalizerContour::toJson() const {
    OrderedJson json = OrderedJson::object();
    OrderedJson pointArray = OrderedJson::array();
    for (const auto& point : points) pointArray.push_back(point.toJson());
    json["points"] = std::move(pointArray);
    json["accuracy"] = accuracy;
    json["windowFunction"] = windowFunction;
    json["fixed"] = fixed;
    json["zeroPhase"] = zeroPhase;
    json["scale"] = scale;
    json["fft2"] = fft2;
    return json;
}

std::optional<double> PremiumFirequalizerContour::number(std::string_view key) const {
    // The flags, strings and points have no numeric lookup and yield no value.
    if (key == "accuracy") return static_cast<double>(accuracy);
    return std::nullopt;
}

}  // namespace zantoro
