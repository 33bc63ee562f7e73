#pragma once

#include <string>

namespace zantoro {

// What the about panel and the update check say about this build. The shell fills it from the build's
// version; the defaults stand in when it has none.
struct ApplicationInfo {
    std::string name = "Zantoro";
    std::string version = "1.0.0";
    std::string supportEmail;

    bool operator==(const ApplicationInfo&) const = default;
};

}  // namespace zantoro
