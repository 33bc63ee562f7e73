/*
 * Converts an options record to and from JSON and hashes it, with one member-pointer table driving
 * the plain numbers in all three. Table numbers that are missing on reading or non-finite on
 * writing fall back to the shared default record. Ambience depth is handled outside the table,
 * because its default on reading depends on the decoded ambience amount.
 */
#include "model/mastering_options.h"

#include <cmath>
#include <string>

#include "model/hash_combine.h"

namespace zantoro {

namespace {

// Field table shared by the encoder, the decoder and the hash so the order lives in one place.
struct NumberField {
    std::string_view key;
    double MasteringOptions::*member;
};

// A field added here is read, written and hashed without further code, but kMasteringOptionKeys
// and the number list in checkedOptions() have to be extended separately.
constexpr std::array<NumberField, 13> kLeadingNumbers{{
    {"loudness", &MasteringOptions::loudness},
    {"truePeakDbTP", &MasteringOptions::truePeakDbTP},
    {"bassWeight", &MasteringOptions::bassWeight},
    {"lowMidCleanup", &MasteringOptions::lowMidCleanup},
    {"air", &MasteringOptions::air},
    {"presence", &MasteringOptions::presence},
    {"stereoWidth", &MasteringOptions::stereoWidth},
    {"harshnessControl", &MasteringOptions::harshnessControl},
    {"vocalFocus", &MasteringOptions::vocalFocus},
    {"masteringStrength", &MasteringOptions::masteringStrength},
    {"toneTilt", &MasteringOptions::toneTilt},
    {"warmth", &MasteringOptions::warmth},
    {"bassTightness", &MasteringOptions::bassTightness},
}};

}  // namespace

const MasteringOptions& MasteringOptions::defaultOptions() {
    // Built once, on first use; C++ makes this initialisation thread-safe.
    static const MasteringOptions defaults = [] {
        MasteringOptions options;
        options.truePeakDbTP = normalizedTruePeak(-1.0);
        return options;
    }();
    return defaults;
}

OrderedJson MasteringOptions::toJson() const {
    const MasteringOptions& defaults = defaultOptions();
    OrderedJson json = OrderedJson::object();
    for (const auto& field : kLeadingNumbers)
        json[std::string(field.key)] = finiteOr(this->*field.member, defaults.*field.member);
    json["ambienceDepth"] = finiteOr(ambienceDepth, defaults.ambienceDepth);
    json["ambience"] = std::string(rawValue(ambience));
    json["ambienceStyle"] = std::string(rawValue(ambienceStyle));
    json["dynamics"] = std::string(storedName(dynamics));
    return json;
}

MasteringOptions MasteringOptions::fromJson(const nlohmann::json& value, std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    MasteringOptions options = defaultOptions();
    for (const auto& field : kLeadingNumbers)
        if (auto number = reader.optionalDouble(field.key)) options.*field.member = *number;
    options.truePeakDbTP = normalizedTruePeak(options.truePeakDbTP);

    if (const auto* amount = reader.optional("ambience"))
        options.ambience = decodeMasteringAmbienceAmount(*amount, reader.childPath("ambience"));
    if (const auto* style = reader.optional("ambienceStyle")) {
        options.ambienceStyle = decodeMasteringAmbienceStyle(*style, reader.childPath("ambienceStyle"));
        // Only softPlate and naturalRoom leave this function: any other style that decodes is
        // turned into naturalRoom.
        if (options.ambienceStyle != MasteringAmbienceStyle::softPlate)
            options.ambienceStyle = MasteringAmbienceStyle::naturalRoom;
    }
    // The ambience amount must be decoded before this line, since a missing depth takes the
    // default for that amount.
    double depth = reader.optionalDouble("ambienceDepth").value_or(defaultAmbienceDepth(options.ambience));
    // Testing for finiteness first sends positive infinity to 0, not to 100. A depth of 250
    // becomes 100, and -0 becomes plain 0.
    if (!std::isfinite(depth) || depth <= 0)
        depth = 0;
    else if (depth > 100)
        depth = 100;
    options.ambienceDepth = depth;

    if (const auto* dynamics = reader.optional("dynamics"))
        options.dynamics = decodeDynamicsStyle(*dynamics, reader.childPath("dynamics"));
    return options;
}

}  // namespace zantoro

// Equal records must hash equally, and equality treats 0 and -0 as the same number, so
// hashCombineDouble() has to give both the same result.
std::size_t std::hash<zantoro::MasteringOptions>::operator()(
    const zantoro::MasteringOptions& o) const noexcept {
    std::size_t seed = 0;
    auto number = [&seed](double v) { zantoro::hashCombineDouble(seed, v); };
    for (const auto& field : zantoro::kLeadingNumbers) number(o.*field.member);
    number(o.ambienceDepth);
    auto text = [&seed](std::string_view t) { zantoro::hashCombine(seed, std::hash<std::string_view>{}(t)); };
    text(zantoro::rawValue(o.ambience));
    text(zantoro::rawValue(o.ambienceStyle));
    text(zantoro::rawValue(o.dynamics));
    return seed;
}
