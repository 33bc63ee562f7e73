#pragma once

namespace zantoro {

// Spacing, paddings and column widths of the studio window; they step with the window width so the
// stage keeps its room on small screens. All values in logical pixels.
struct RootLayoutMetrics {
    int spacing = 0;
    int horizontalPadding = 0;
    int verticalPadding = 0;
    int sidebarWidth = 0;
    int inspectorWidth = 0;

    bool operator==(const RootLayoutMetrics&) const = default;
};

// A width equal to a step's lower bound belongs to that step (1220, 1380, 1540).
RootLayoutMetrics rootLayoutMetrics(double width);

}  // namespace zantoro
