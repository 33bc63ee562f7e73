#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"

namespace zantoro {

// A large stored document (the library manifest) is mostly overview arrays: thousands of decimal numbers
// per track. A generic JSON value per number costs far more time and memory than the numbers themselves,
// so those arrays are decoded straight from the text into one packed value (a nlohmann binary value of
// native doubles with its own subtype) and everything else is parsed as usual.
//
// The result is the generic parse with each such array in packed form: jsonDoubleArray() reads a packed
// array exactly as it reads the array it stands for, and expandedPackedNumbers() gives back the generic
// value (for a part of the document that is carried through unread). Only arrays that are certain to read
// the same are packed: a non-empty array of floating-point literals (a fraction or an exponent each; an
// integer literal keeps its integer type in the generic value) in the strict JSON grammar, each finite in
// double range. Anything else, malformed text included, is left to the generic parser, so a damaged
// document fails with the same error as parseJsonDocument().

inline constexpr std::uint64_t kPackedNumberArraySubtype = 0x5A4E;  // arbitrary, ours alone

// Where arrays are packed: the value of a key in `arrayKeys`, or a value of an object that is itself the
// value of a key in `mapKeys` (overviews keyed by master version). Keys are compared as written in the
// text (a key spelled with escapes is not recognised and its array stays generic).
struct PackedNumberArrayKeys {
    std::span<const std::string_view> arrayKeys;
    std::span<const std::string_view> mapKeys;
};

nlohmann::json parseJsonDocumentPackingNumbers(std::string_view bytes, const PackedNumberArrayKeys& keys);

// The same parse of a document read from a file, but the arrays are not decoded at all: each one stands
// as a deferred value that refers to its place in the file, to be read and decoded later (by
// deferredNumbers(), on any thread). The file is scanned through a buffer of `bufferBytes`, so a document
// of a hundred megabytes costs no more memory than the parts of it that are not deferred. The document
// around the arrays is parsed and checked as above; an array is deferred only when its text holds nothing
// but the characters of numbers, commas and spaces. None when the document is not one this parse takes
// (nothing to defer, nested too deeply, or not valid JSON): the caller parses it whole, which gives the
// generic parser's verdict. The values refer to `file` through a pointer to the caller's shared pointer:
// keep it for as long as the parsed value is read.
inline constexpr std::uint64_t kDeferredNumberArraySubtype = 0x5A44;
std::optional<nlohmann::json> parseJsonFileDeferringNumbers(const std::shared_ptr<const OpenedFile>& file,
                                                            const PackedNumberArrayKeys& keys,
                                                            size_t bufferBytes = 1 << 20);

// Where a deferred array stands: the file (shared, so whoever decodes the array later keeps it open) and
// the array's text in it, brackets included.
struct DeferredNumberArray {
    std::shared_ptr<const OpenedFile> file;
    std::uint64_t offset = 0;
    size_t length = 0;
    // The array's text; none when the file no longer holds it.
    std::optional<std::string> text() const;
};
bool isDeferredNumberArray(const nlohmann::json& value);
DeferredNumberArray deferredNumberArray(const nlohmann::json& value);
// The array as the generic parser reads it, and its numbers exactly as the packing parse decodes them;
// none when it is not an array of finite numbers (a damaged document).
nlohmann::json deferredArrayJson(const DeferredNumberArray& array);
std::optional<std::vector<double>> deferredNumbers(const DeferredNumberArray& array);

bool isPackedNumberArray(const nlohmann::json& value);
// The numbers of a packed array.
std::vector<double> packedNumbers(const nlohmann::json& value);
// The value with every packed (or deferred) array turned back into the generic array it stands for.
nlohmann::json expandedPackedNumbers(const nlohmann::json& value);

}  // namespace zantoro
