/*
 * Turns a style into the parsed JSON of its shipped pack, and reduces decoding plus validation to
 * one string, so a test can alter a document and compare the message it gets.
 */
#include <gtest/gtest.h>

#include "model/json_fields.h"
#include "model/support/pack_fixtures.h"
#include "platform/atomic_file.h"

namespace zantoro::testing {

ResourceBundle shippedResources() {
    return ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES);
}

nlohmann::json shippedPackDocument(DynamicsStyle style) {
    const auto path = shippedResources().resource(finishingPackID(style), "dev.json", "PremiumPacks");
    if (!path) throw std::runtime_error("shipped pack missing");
    return parseJsonDocument(readWholeFile(*path));
}

std::string validationMessage(const nlohmann::json& document) {
    try {
        PremiumFinishingPack::fromJson(document).validate();
    } catch (const Error& error) {
        return error.description;
    }
    // Only zantoro::Error becomes text; other exceptions reach the caller.
    return "";
}

}  // namespace zantoro::testing
