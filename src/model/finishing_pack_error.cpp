/*
 * Builds finishing-pack errors and the two messages that depend on the version, naming it by its
 * stored name.
 */
#include "model/finishing_pack_error.h"

namespace zantoro {

Error finishingPackError(std::string message) {
    return Error(std::string(kFinishingPackErrorDomain), kFinishingPackErrorCode, std::move(message));
}

std::string missingFinishingPackMessage(DynamicsStyle style) {
    // The copy is needed because + does not join a literal to a string_view.
    return "The local " + std::string(storedName(style)) +
           " development mastering pack is missing from this app build.";
}

std::string wrongFinishingPackIDMessage(DynamicsStyle style) {
    return "The " + std::string(storedName(style)) + " development mastering pack has the wrong pack id.";
}

}  // namespace zantoro
