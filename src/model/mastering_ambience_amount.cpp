/*
 * Maps ambience amounts to their stored texts and default depths through one table indexed by the
 * enum value. Writing uses the raw text; decoding also accepts the alternative one and throws on
 * anything else.
 */
#include "model/mastering_ambience_amount.h"

#include "model/json_fields.h"

namespace zantoro {

namespace {
struct AmountTexts {
    std::string_view raw, alternative;
    double defaultDepth;
};
// Rows must stand in enum order, because the lookups cast the amount to an index without a bounds
// check: medium is 2 and finds the depth 55.
constexpr std::array<AmountTexts, 3> kTexts{
    {{"off", "Off", 0}, {"light", "Light", 30}, {"medium", "Medium", 55}}};
}  // namespace

std::string_view rawValue(MasteringAmbienceAmount amount) {
    return kTexts[static_cast<size_t>(amount)].raw;
}

double defaultAmbienceDepth(MasteringAmbienceAmount amount) {
    return kTexts[static_cast<size_t>(amount)].defaultDepth;
}

std::optional<MasteringAmbienceAmount> masteringAmbienceAmountFromRawValue(std::string_view text) {
    for (auto amount : allMasteringAmbienceAmounts)
        if (rawValue(amount) == text) return amount;
    return std::nullopt;
}

std::optional<MasteringAmbienceAmount> masteringAmbienceAmountFromStoredName(std::string_view text) {
    for (auto amount : allMasteringAmbienceAmounts) {
        const auto& t = kTexts[static_cast<size_t>(amount)];
        // The comparison is case-sensitive: "light" and "Light" match, "LIGHT" does not.
        if (text == t.raw || text == t.alternative) return amount;
    }
    return std::nullopt;
}

nlohmann::json masteringAmbienceAmountJson(MasteringAmbienceAmount amount) {
    return std::string(rawValue(amount));
}

MasteringAmbienceAmount decodeMasteringAmbienceAmount(const nlohmann::json& value,
                                                      std::string_view codingPath) {
    // A value that is not a string throws a type mismatch here, before the text is looked up.
    const std::string text = jsonString(value, codingPath);
    if (auto amount = masteringAmbienceAmountFromStoredName(text)) return *amount;
    throw dataCorruptedError(codingPath, "Unknown ambience amount: " + text);
}

}  // namespace zantoro
