#pragma once

#include <string>

#include "platform/uuid.h"

namespace zantoro {

// A transient notice. Each banner gets a fresh id.
struct BannerMessage {
    Uuid id = Uuid::random();
    std::string text;         // localised
    std::string systemImage;  // symbol name shown beside it

    bool operator==(const BannerMessage&) const = default;
};

// An alert.
struct UserFacingError {
    Uuid id = Uuid::random();
    std::string title;    // localised
    std::string message;  // the error's description or a localised text

    bool operator==(const UserFacingError&) const = default;
};

}  // namespace zantoro
