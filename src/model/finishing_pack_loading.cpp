/*
 * Takes a version's pack from a bundle lookup to a checked object, each step working on what the
 * one before let through, so a returned pack has passed validation and the id check. The
 * availability queries stop after the lookup, so true does not promise that loading succeeds.
 */
#include "model/finishing_pack_loading.h"

#include "model/finishing_pack_error.h"
#include "platform/atomic_file.h"

namespace zantoro {

namespace {
// Packs are a few kilobytes; anything far larger is not a pack and is not read into memory.
constexpr std::uintmax_t kMaximumPackBytes = 4 * 1024 * 1024;
}  // namespace

PremiumFinishingPack loadFinishingPack(DynamicsStyle style, const ResourceBundle& bundle) {
    const auto path =
        bundle.resource(finishingPackID(style), kFinishingPackExtension, kFinishingPackSubdirectory);
    if (!path) throw finishingPackError(missingFinishingPackMessage(style));
    const std::string bytes = readWholeFile(*path, kMaximumPackBytes);
    const PremiumFinishingPack pack = PremiumFinishingPack::fromJson(parseJsonDocument(bytes));
    pack.validate();
    // The file name alone proves nothing: a Dense pack stored under the Punchy name is found for
    // Punchy and stopped here.
    if (pack.packId != finishingPackID(style)) throw finishingPackError(wrongFinishingPackIDMessage(style));
    return pack;
}

bool developmentPackExists(DynamicsStyle style, const ResourceBundle& bundle) {
    return bundle.resource(finishingPackID(style), kFinishingPackExtension, kFinishingPackSubdirectory)
        .has_value();
}

bool finishingPackAvailable(DynamicsStyle style, const ResourceBundle& bundle) {
    return developmentPackExists(style, bundle);
}

}  // namespace zantoro
