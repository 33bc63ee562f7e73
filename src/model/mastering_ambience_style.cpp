/*
 * Translates ambience styles to and from their stored texts. Writing and the raw-value lookup keep
 * all three styles apart, while decoding folds wideHall into naturalRoom, so a wideHall that is
 * written and decoded again comes back as naturalRoom.
 */
#include "model/mastering_ambience_style.h"

#include "model/json_fields.h"

namespace zantoro {

std::string_view rawValue(MasteringAmbienceStyle style) {
    switch (style) {
        case MasteringAmbienceStyle::softPlate:
            return "soft_plate";
        case MasteringAmbienceStyle::wideHall:
            return "wide_hall";
        case MasteringAmbienceStyle::naturalRoom:
            break;
    }
    // Reached by naturalRoom, and by a value outside the enum, so the function returns a text in
    // either case.
    return "natural_room";
}

std::optional<MasteringAmbienceStyle> masteringAmbienceStyleFromRawValue(std::string_view text) {
    // The styles are listed by hand because allMasteringAmbienceStyles leaves out wideHall, and
    // "wide_hall" would then find no match.
    for (auto style : {MasteringAmbienceStyle::naturalRoom, MasteringAmbienceStyle::softPlate,
                       MasteringAmbienceStyle::wideHall})
        if (rawValue(style) == text) return style;
    return std::nullopt;
}

std::optional<MasteringAmbienceStyle> masteringAmbienceStyleFromStoredName(std::string_view text) {
    if (text == "natural_room" || text == "Natural Room" || text == "wide_hall" || text == "Wide Hall")
        return MasteringAmbienceStyle::naturalRoom;
    if (text == "soft_plate" || text == "Soft Plate") return MasteringAmbienceStyle::softPlate;
    return std::nullopt;
}

nlohmann::json masteringAmbienceStyleJson(MasteringAmbienceStyle style) {
    return std::string(rawValue(style));
}

MasteringAmbienceStyle decodeMasteringAmbienceStyle(const nlohmann::json& value,
                                                    std::string_view codingPath) {
    const std::string text = jsonString(value, codingPath);
    if (auto style = masteringAmbienceStyleFromStoredName(text)) return *style;
    throw dataCorruptedError(codingPath, "Unknown ambience style: " + text);
}

}  // namespace zantoro
