#pragma once

#include <optional>

namespace zantoro {

// Whether a master version of the selected track can be played now, is being rendered, cannot be had, or
// could not be rendered (its last render failed).
enum class MasterVersionAvailability { ready = 0, loading = 1, unavailable = 2, failed = 3 };

// State of one master-version button.
struct MasterVersionButtonState {
    MasterVersionAvailability availability = MasterVersionAvailability::unavailable;
    std::optional<double> progress;  // fraction 0...1 of the version's render

    bool operator==(const MasterVersionButtonState&) const = default;
};

}  // namespace zantoro
