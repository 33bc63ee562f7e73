#pragma once

#include <string>

namespace zantoro {

// Texts the interface shows for numbers. Locale-free: the decimal separator is always ".".

// "m:ss" of the value rounded down to whole seconds; minutes are not folded into hours (3725 -> "62:05").
// Not finite or at most 0 gives "0:00".
std::string formatDuration(double seconds);

// "m:ss.mmm", or "h:mm:ss.mmm" from one hour on; milliseconds rounded half away from zero.
// Not finite or at most 0 gives "0:00.000".
std::string formatTimestamp(double seconds);

// "%.<decimals>f" with trailing zeros (and a point left bare) removed, "-0" shown as "0", and "+" in
// front of values above 0 (0.004 with two decimals shows "+0"). Meant for one or two decimals.
std::string formatSignedNumber(double value, int decimals);

// "%.<decimals>f", nothing trimmed.
std::string formatNumber(double value, int decimals);

}  // namespace zantoro
