/*
 * Limits slider-backed settings by applying the range table through member pointers: a loudness of
 * -3 becomes -6.
 */
#include "model/mastering_control_ranges.h"

#include <algorithm>

namespace zantoro {

MasteringOptions clampedToControlRanges(MasteringOptions options) {
    for (const MasteringControlRange& range : kMasteringControlRanges)
        options.*range.field = std::clamp(options.*range.field, range.minimum, range.maximum);
    return options;
}

}  // namespace zantoro
