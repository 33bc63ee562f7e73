/*
 * Builds the errors reported for unreadable documents and recognises them again. The specific
 * makers only compose a message; all go through decodingError, which sets the shared domain, uses
 * the kind as the code and passes the coding path along.
 */
#include "model/decoding_error.h"

namespace zantoro {

namespace {
std::string pathText(std::string_view codingPath) {
    return codingPath.empty() ? std::string("the top level") : "\"" + std::string(codingPath) + "\"";
}
}  // namespace

Error decodingError(DecodingErrorKind kind, std::string_view codingPath, std::string description) {
    // The enum's numeric value becomes the code, so renumbering the kinds changes the codes of
    // these errors.
    return Error(std::string(kDecodingErrorDomain), static_cast<int64_t>(kind), std::move(description),
                 std::string(codingPath));
}

Error keyNotFoundError(std::string_view codingPath) {
    return decodingError(DecodingErrorKind::keyNotFound, codingPath,
                         "The key " + pathText(codingPath) + " is missing.");
}

Error valueNotFoundError(std::string_view codingPath) {
    return decodingError(DecodingErrorKind::valueNotFound, codingPath,
                         "The key " + pathText(codingPath) + " holds null where a value is required.");
}

// The expected text is placed straight into the sentence and needs its article: "tracks" with "an
// array" reads: The value at "tracks" is not an array.
Error typeMismatchError(std::string_view codingPath, std::string_view expected) {
    return decodingError(DecodingErrorKind::typeMismatch, codingPath,
                         "The value at " + pathText(codingPath) + " is not " + std::string(expected) + ".");
}

// The description is used as given; the path is passed on but not worked into the text.
Error dataCorruptedError(std::string_view codingPath, std::string description) {
    return decodingError(DecodingErrorKind::dataCorrupted, codingPath, std::move(description));
}

bool isDecodingError(const Error& error, DecodingErrorKind kind) {
    // The domain must match as well, since another domain may use the same number for something
    // else.
    return error.domain == kDecodingErrorDomain && error.code == static_cast<int64_t>(kind);
}

}  // namespace zantoro
