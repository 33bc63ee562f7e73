#include "app/root_layout_metrics.h"

namespace zantoro {

RootLayoutMetrics rootLayoutMetrics(double width) {
    // A width that is not a number gets the narrowest row: every comparison below is false for it.
    if (width >= 1540) return {22, 24, 24, 310, 380};
    if (width >= 1380) return {18, 20, 24, 280, 340};
    if (width >= 1220) return {16, 18, 18, 270, 320};
    return {14, 16, 18, 260, 300};
}

}  // namespace zantoro
