/*
 * Checks that rootLayoutMetrics() chooses among four fixed sets of metrics by window width,
 * changing at 1220, 1380 and 1540.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/root_layout_metrics.h"

namespace zantoro {
namespace {

struct WidthCase {
    double width;
    RootLayoutMetrics expected;
};

// A width equal to a step's lower bound belongs to that step.
TEST(RootLayoutMetrics, StepsWithTheWindowWidth) {
    const RootLayoutMetrics narrow{14, 16, 18, 260, 300};
    const RootLayoutMetrics medium{16, 18, 18, 270, 320};
    const RootLayoutMetrics wide{18, 20, 24, 280, 340};
    const RootLayoutMetrics widest{22, 24, 24, 310, 380};
    // 1219.99 stays narrow while 1220 is medium, so widths must not be rounded first. NaN compares
    // false with every bound and still has to give narrow.
    const WidthCase cases[] = {
        {0, narrow},
        {1219, narrow},
        {1219.99, narrow},
        {1220, medium},
        {1379.5, medium},
        {1380, wide},
        {1539, wide},
        {1540, widest},
        {4000, widest},
        {-5, narrow},
        {std::numeric_limits<double>::quiet_NaN(), narrow},
        {std::numeric_limits<double>::infinity(), widest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootLayoutMetrics(c.width), c.expected) << "width " << c.width;
    }
}

}  // namespace
}  // namespace zantoro
