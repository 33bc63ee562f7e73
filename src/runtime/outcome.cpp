/*
 * Rethrows the stored exception to let the catch clauses sort cancellation from other failures;
 * null counts as no cancellation.
 */
#include "runtime/outcome.h"

#include "platform/error.h"

namespace zantoro {

bool isCancellationError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace zantoro
