/*
 * Derives what the export overlay shows from the presentation's fields, without changing them.
 */
#include "model/export_progress_presentation.h"

#include <algorithm>
#include <cmath>

#include "platform/number_format.h"

namespace zantoro {

std::string ExportProgressPresentation::percentText() const {
    int64_t percent = 0;
    // Capping before the product keeps llround in range; 0.125 gives 12.5 and shows "13%".
    if (progress > 0) percent = std::llround(std::min(progress, 1.0) * 100);  // NaN fails "> 0"
    return formatInteger(percent) + "%";
}

bool ExportProgressPresentation::showsProgressBar() const {
    if (isComplete) return true;
    return destinationURL.has_value() && formatChoices.empty() && !canCancel;
}

}  // namespace zantoro
