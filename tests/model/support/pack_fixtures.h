#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/dynamics_style.h"
#include "model/premium_finishing_pack.h"
#include "platform/error.h"
#include "platform/resource_bundle.h"

namespace zantoro::testing {

// The build's copy of resources/ (ZANTORO_TEST_RESOURCES).
ResourceBundle shippedResources();

// The shipped pack document of a version, parsed.
nlohmann::json shippedPackDocument(DynamicsStyle style);

// Decodes and validates a document; returns the error message, or "" when it passes.
std::string validationMessage(const nlohmann::json& document);

// Runs f and returns the zantoro::Error it throws (a test failure when it throws none).
template <typename F>
Error thrownError(F&& f) {
    try {
        f();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected a zantoro::Error";
    return Error("", 0, "");
}

}  // namespace zantoro::testing
