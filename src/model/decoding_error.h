#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace zantoro {

// Errors of reading stored JSON (library manifest, presets, finishing packs). The description names the
// key by its full coding path ("corrective.deess.ratio", "points[3].gainDb") so a message alone says
// where a document is wrong; debugDescription holds the bare coding path.
inline constexpr std::string_view kDecodingErrorDomain = "Zantoro.JSONDecoding";

enum class DecodingErrorKind : int64_t {
    keyNotFound = 1,    // a required key is absent
    valueNotFound = 2,  // a required key holds null
    typeMismatch = 3,   // a value of the wrong JSON type (or a fractional number where an integer belongs)
    dataCorrupted = 4,  // well-typed but unacceptable data (unknown enum text, not JSON at all)
};

Error decodingError(DecodingErrorKind kind, std::string_view codingPath, std::string description);

// "The key "a.b" is missing."
Error keyNotFoundError(std::string_view codingPath);
// "The key "a.b" holds null where a value is required."
Error valueNotFoundError(std::string_view codingPath);
// "The value at "a.b" is not <expected>." (expected: "a number", "an integer", "a string", ...)
Error typeMismatchError(std::string_view codingPath, std::string_view expected);
// The given description, e.g. "Unknown master version: PUNCHY".
Error dataCorruptedError(std::string_view codingPath, std::string description);

// True when the error is a decoding error of the given kind.
bool isDecodingError(const Error& error, DecodingErrorKind kind);

}  // namespace zantoro
