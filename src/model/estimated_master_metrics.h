#pragma once

#include <cstdint>

#include "model/master_metrics.h"
#include "model/mastering_options.h"

namespace zantoro {

// The loudness figures shown before a render has measured anything, derived from the options and the
// track's seed only (so a track reads the same on every launch). Never fails: non-finite controls give
// figures at the ends of their ranges.
MasterMetrics estimatedMasterMetrics(const MasteringOptions& options, int64_t seed);

}  // namespace zantoro
