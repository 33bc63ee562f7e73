#pragma once

#include "model/dynamics_style.h"
#include "model/premium_finishing_pack.h"
#include "platform/resource_bundle.h"

namespace zantoro {

// Packs ship as <resources>/PremiumPacks/<packId>.dev.json, one per master version.
inline constexpr std::string_view kFinishingPackSubdirectory = "PremiumPacks";
inline constexpr std::string_view kFinishingPackExtension = "dev.json";

// Finds, reads, decodes and validates the version's pack, then checks that it is that version's pack.
// Throws: the missing-pack message (finishingPackError) when there is no document; the file-reading error
// ("POSIX") unchanged; the decoding error unchanged; the validation error unchanged; the wrong-pack-id
// message when the document belongs to another version. Every call reads the file anew.
PremiumFinishingPack loadFinishingPack(DynamicsStyle style,
                                       const ResourceBundle& bundle = ResourceBundle::main());

// Whether the bundle holds the version's document (it is not read: a broken document still counts).
bool developmentPackExists(DynamicsStyle style, const ResourceBundle& bundle = ResourceBundle::main());
// Whether the version can be offered: the same as developmentPackExists.
bool finishingPackAvailable(DynamicsStyle style, const ResourceBundle& bundle = ResourceBundle::main());

}  // namespace zantoro
