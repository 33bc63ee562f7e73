#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/decoding_error.h"

namespace zantoro {

// Strict reading of stored JSON on top of nlohmann:
// - required keys must be present and not null; optional keys read as absent when missing or null;
// - keys a record does not list are ignored;
// - integers are checked strictly: 3.5 is not an integer, and neither is a value outside int64
//   (nlohmann's own get<int64_t>() would silently truncate or wrap). An integral float such as 3.0 is
//   accepted as 3, as the platform decoders we read documents from accept it;
// - numbers (doubles) accept any JSON number, never a Boolean or a string.
// Every failure is a decoding error (model/decoding_error.h) naming the full coding path.
//
// Writing uses nlohmann::ordered_json so keys come out in declaration order; file writers that want
// sorted keys go through jsonText(). Non-finite doubles are never written: writers pass them through
// finiteOr() with a per-field fallback.

using OrderedJson = nlohmann::ordered_json;

std::string childCodingPath(std::string_view path, std::string_view key);
std::string elementCodingPath(std::string_view path, size_t index);

double jsonDouble(const nlohmann::json& value, std::string_view path);
int64_t jsonInt(const nlohmann::json& value, std::string_view path);
std::string jsonString(const nlohmann::json& value, std::string_view path);
bool jsonBool(const nlohmann::json& value, std::string_view path);
std::vector<double> jsonDoubleArray(const nlohmann::json& value, std::string_view path);

class JsonObjectReader {
public:
    // Fails with a type mismatch when the value is not a JSON object.
    JsonObjectReader(const nlohmann::json& value, std::string path);

    const std::string& path() const { return path_; }
    std::string childPath(std::string_view key) const { return childCodingPath(path_, key); }

    // The value of a required key (present, not null).
    const nlohmann::json& required(std::string_view key) const;
    // The value of an optional key; nullptr when absent or null.
    const nlohmann::json* optional(std::string_view key) const;

    double requiredDouble(std::string_view key) const;
    int64_t requiredInt(std::string_view key) const;
    std::string requiredString(std::string_view key) const;
    bool requiredBool(std::string_view key) const;
    JsonObjectReader requiredObject(std::string_view key) const;

    std::optional<double> optionalDouble(std::string_view key) const;
    std::optional<int64_t> optionalInt(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<std::vector<double>> optionalDoubleArray(std::string_view key) const;
    std::optional<JsonObjectReader> optionalObject(std::string_view key) const;

    const nlohmann::json& value() const { return *value_; }

private:
    const nlohmann::json* value_;
    std::string path_;
};

// The value, or the fallback when the value is NaN or infinite.
inline double finiteOr(double value, double fallback) {
    return (value - value == 0.0) ? value : fallback;
}

// Parses a whole document. Syntax errors (and numbers beyond double range, and nesting deeper than
// kMaxJsonDocumentDepth) become a data-corrupted decoding error "The data is not valid JSON." with the
// parser's message as debug description.
inline constexpr int kMaxJsonDocumentDepth = 512;
nlohmann::json parseJsonDocument(std::string_view bytes);

// Document text. Invalid UTF-8 in strings is replaced by U+FFFD rather than failing the write.
// With sortKeys, object keys are written in byte order at every depth.
std::string jsonText(const OrderedJson& value, bool pretty, bool sortKeys);

// Text of a large stored document (the library manifest): pretty, keys in byte order at every depth,
// but an array that holds only numbers goes on one line without spaces, since overviews hold thousands of
// numbers. Numbers are written locale-free as the shortest text that reads back the same double (an integral
// float keeps a ".0"); non-finite ones as null. Written straight from the value, without a sorted copy.
std::string storedDocumentText(const OrderedJson& value);
// The same text for a value that stands `indent` spaces deep in such a document (its first line is not
// indented: whoever places it writes that), and for a string.
void appendStoredValueText(std::string& out, const OrderedJson& value, int indent);
void appendStoredStringText(std::string& out, const std::string& text);

// A copy of the value with sorted keys (nlohmann::json keeps its keys in a std::map).
nlohmann::json sortedJson(const OrderedJson& value);
// The same value as an OrderedJson (keys in the map's order), to place a read value into a written one.
OrderedJson orderedJson(const nlohmann::json& value);

}  // namespace zantoro
