/*
 * Builds the error values of the platform code, including those made from an errno.
 */
#include "platform/error.h"

#include <cstring>

namespace zantoro {

Error::Error(std::string domain_, int64_t code_, std::string description_, std::string debugDescription_,
             std::exception_ptr underlying_)
    : domain(std::move(domain_)),
      code(code_),
      description(std::move(description_)),
      debugDescription(std::move(debugDescription_)),
      underlying(std::move(underlying_)) {}

Error posixError(int errnoValue, std::string_view context) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave buffer unused, so only the
    // returned pointer is read.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    std::string description = context.empty() ? std::string(text) : std::string(context) + ": " + text;
    return Error("POSIX", errnoValue, std::move(description));
}

}  // namespace zantoro
