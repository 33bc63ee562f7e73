/*
 * Turns nlohmann JSON into checked C++ values and writes JSON values back as text. Input text
 * first passes the depth scan in parseJsonDocument; a JsonObjectReader then wraps one object,
 * looks keys up and hands each value to the converter for its type, together with a dotted path
 * that a failure can name. On the writing side the stored-document functions share one recursive
 * writer, while jsonText leaves the layout to the library's dump. A reader keeps a pointer into
 * the parsed document, so the document must outlive the readers made from it.
 */
#include "model/json_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/packed_number_arrays.h"
#include "model/stored_overview_text.h"
#include "platform/number_format.h"

namespace zantoro {

// An empty path stands for the root, so the first key gets no leading dot: "metrics" at the root
// stays "metrics", and "truePeak" below it becomes "metrics.truePeak".
std::string childCodingPath(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    std::string result(path);
    result += '.';
    result += key;
    return result;
}

// The index counts from zero, so the fourth element of "levels" is "levels[3]".
std::string elementCodingPath(std::string_view path, size_t index) {
    return std::string(path) + "[" + formatInteger(static_cast<int64_t>(index)) + "]";
}

// Integers beyond 2^53 in magnitude may be rounded to a neighbouring double; they are accepted,
// not refused.
double jsonDouble(const nlohmann::json& value, std::string_view path) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return static_cast<double>(value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<double>(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        default:
            throw typeMismatchError(path, "a number");
    }
}

int64_t jsonInt(const nlohmann::json& value, std::string_view path) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return value.get<int64_t>();
        case nlohmann::json::value_t::number_unsigned: {
            const uint64_t v = value.get<uint64_t>();
            // The parser stores non-negative integers as unsigned, so a plain 3 takes this branch.
            // 9223372036854775807 passes; one more would turn negative in the cast and is refused.
            if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw typeMismatchError(path, "an integer in the 64-bit range");
            return static_cast<int64_t>(v);
        }
        case nlohmann::json::value_t::number_float: {
            // The tests come before the cast because converting an out-of-range double to int64_t
            // is undefined behaviour. 3.5 fails the trunc test, and 1e19 is integral but fails the
            // range test.
            const double v = value.get<double>();
            // -2^63 is exact; 2^63 is not representable as int64.
            if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 &&
                v < 9223372036854775808.0)
                return static_cast<int64_t>(v);
            throw typeMismatchError(path, "an integer");
        }
        default:
            throw typeMismatchError(path, "an integer");
    }
}

std::string jsonString(const nlohmann::json& value, std::string_view path) {
    if (!value.is_string()) throw typeMismatchError(path, "a string");
    return value.get<std::string>();
}

bool jsonBool(const nlohmann::json& value, std::string_view path) {
    if (!value.is_boolean()) throw typeMismatchError(path, "a Boolean");
    return value.get<bool>();
}

std::vector<double> jsonDoubleArray(const nlohmann::json& value, std::string_view path) {
    // A packed array is recognised first and skips the element checks below.
    if (isPackedNumberArray(value)) return packedNumbers(value);
    if (!value.is_array()) throw typeMismatchError(path, "an array");
    std::vector<double> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const auto& element = value[i];
        // Overviews hold thousands of numbers: the coding path is only built for an element that fails.
        if (element.is_number_float()) {
            result.push_back(element.get<double>());
            continue;
        }
        // Null gets its own "value not found" error; jsonDouble would report it as a type
        // mismatch.
        if (element.is_null()) throw valueNotFoundError(elementCodingPath(path, i));
        result.push_back(jsonDouble(element, elementCodingPath(path, i)));
    }
    return result;
}

// Stores the address of the value, not a copy, so a reader must not be built on a temporary that
// dies before it.
JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string path)
    : value_(&value), path_(std::move(path)) {
    // The parameter has been moved from by now, so the error has to use path_.
    if (!value.is_object()) throw typeMismatchError(path_, "an object");
}

// The returned reference points into the document and is valid only while that is alive and
// unchanged. A missing key and a null value throw different errors, and the end() test must come
// first because the null test dereferences the iterator.
const nlohmann::json& JsonObjectReader::required(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end()) throw keyNotFoundError(childPath(key));
    if (it->is_null()) throw valueNotFoundError(childPath(key));
    return *it;
}

// The optional getters below turn this nullptr into nullopt. A value that is present but of the
// wrong type still throws in the converter, so a damaged field is not mistaken for an absent one.
const nlohmann::json* JsonObjectReader::optional(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) return nullptr;
    return &*it;
}

// required() deals with missing and null, so the converter sees only non-null values. The other
// required getters work the same way.
double JsonObjectReader::requiredDouble(std::string_view key) const {
    return jsonDouble(required(key), childPath(key));
}

int64_t JsonObjectReader::requiredInt(std::string_view key) const {
    return jsonInt(required(key), childPath(key));
}

std::string JsonObjectReader::requiredString(std::string_view key) const {
    return jsonString(required(key), childPath(key));
}

bool JsonObjectReader::requiredBool(std::string_view key) const {
    return jsonBool(required(key), childPath(key));
}

// The child has its own path and points straight into the document, so it may outlive this reader
// but not the document.
JsonObjectReader JsonObjectReader::requiredObject(std::string_view key) const {
    return JsonObjectReader(required(key), childPath(key));
}

std::optional<double> JsonObjectReader::optionalDouble(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    return jsonDouble(*v, childPath(key));
}

std::optional<int64_t> JsonObjectReader::optionalInt(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    return jsonInt(*v, childPath(key));
}

std::optional<std::string> JsonObjectReader::optionalString(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    return jsonString(*v, childPath(key));
}

// Only the whole array may be missing or null; a null element inside it throws.
std::optional<std::vector<double>> JsonObjectReader::optionalDoubleArray(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    return jsonDoubleArray(*v, childPath(key));
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    return JsonObjectReader(*v, childPath(key));
}

namespace {

// The deepest nesting of arrays and objects in the text (brackets inside strings do not count).
int nestingDepth(std::string_view bytes) {
    // Brackets are counted without matching their kinds. A stray closing bracket can push depth
    // below zero and make the result too low, but the parser then rejects the text at that
    // bracket.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string and expose its brackets to the count. If the text ends in a backslash, the
            // index steps past the size and the loop stops.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth is raised before the comparison: {"a":[1]} gives 2, a bare number 0.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

// The limit is inclusive: 512 levels are parsed, 513 are refused. The scan must run before the
// parser builds a value.
nlohmann::json parseJsonDocument(std::string_view bytes) {
    auto notValid = [](std::string detail) {
        return Error(std::string(kDecodingErrorDomain),
                     static_cast<int64_t>(DecodingErrorKind::dataCorrupted), "The data is not valid JSON.",
                     std::move(detail));
    };
    // Our documents are a few levels deep. Copying or writing a value nested hundreds of thousands of
    // levels deep recurses once per level and overflows the stack, so such a document is refused here.
    // A scan of the text rather than a parser callback: the callback runs for every value, and a
    // library's overviews hold millions of them.
    if (nestingDepth(bytes) > kMaxJsonDocumentDepth)
        throw notValid("Nested deeper than " + formatInteger(kMaxJsonDocumentDepth) + " levels.");
    try {
        // The library's exceptions, including the one for a number such as 1e999, become the same
        // error as a refused depth, with what() as the detail.
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& error) {
        throw notValid(error.what());
    }
}

namespace {

// The same value in another of the library's JSON types; only the key order of objects differs.
template <typename To, typename From>
To convertedJson(const From& value) {
    // Recurses once per nesting level, so the stack use follows the depth of the value. Parsed
    // documents are bounded by parseJsonDocument; values built in code are not checked here.
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            To result = To::object();
            // Assigning by key sorts when the target is nlohmann::json, and keeps the source's
            // order when it is OrderedJson. The latter searches its keys linearly on each insert,
            // so time grows with the square of the key count.
            for (const auto& [key, element] : value.items()) result[key] = convertedJson<To>(element);
            return result;
        }
        case nlohmann::json::value_t::array: {
            To result = To::array();
            for (const auto& element : value) result.push_back(convertedJson<To>(element));
            return result;
        }
        case nlohmann::json::value_t::string:
            return value.template get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.template get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.template get<int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.template get<uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.template get<double>();
        // Null lands here, and so does a binary value, which has no case above and therefore comes
        // out as null.
        default:
            return nullptr;
    }
}

}  // namespace

nlohmann::json sortedJson(const OrderedJson& value) {
    return convertedJson<nlohmann::json>(value);
}

OrderedJson orderedJson(const nlohmann::json& value) {
    return convertedJson<OrderedJson>(value);
}

namespace {

void appendNumber(std::string& out, const OrderedJson& value) {
    // The shortest round-trip text of a double needs at most 24 characters and a 64-bit integer at
    // most 20, so to_chars cannot run out of room and its error code is not checked.
    char buffer[40];
    std::to_chars_result written{};
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            written = std::to_chars(buffer, buffer + sizeof buffer, value.get<int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            written = std::to_chars(buffer, buffer + sizeof buffer, value.get<uint64_t>());
            break;
        default: {
            const double v = value.get<double>();
            // to_chars would write "inf" or "nan", which JSON does not allow.
            if (!std::isfinite(v)) {
                out += "null";
                return;
            }
            written = std::to_chars(buffer, buffer + sizeof buffer, v);
            // 1.0 comes out as "1" and gets ".0" appended; 0.5 has a dot and 1e+22 an exponent, so
            // both stay as they are.
            const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
            out += text;
            // Keeps a float a float when read again ("1.0", not the integer 1).
            if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
            return;
        }
    }
    out.append(buffer, written.ptr);
}

void appendIndent(std::string& out, int indent) {
    out.append(static_cast<size_t>(indent), ' ');
}

void appendString(std::string& out, const std::string& text) {
    // Wrapping the text in a JSON value lets dump add the quotes and escapes. With the ASCII flag
    // false, non-ASCII characters stay as UTF-8, and the replace handler avoids the exception that
    // dump throws by default on invalid bytes.
    out += OrderedJson(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The indent is the column of the line the value starts on. With indent 2, members stand at column
// 4 and the closing bracket returns to column 2.
void appendStoredValue(std::string& out, const OrderedJson& value, int indent) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            // Sorting pointers avoids copying the members, which may hold long arrays. The
            // pointers stay valid because the value is not changed during the call.
            std::vector<std::pair<const std::string*, const OrderedJson*>> items;
            items.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(&it.key(), &it.value());
            // Compares bytes, not letters of a locale: "Z" sorts before "a", and a key starting
            // with a non-ASCII character comes after both.
            std::sort(items.begin(), items.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += "{\n";
            for (size_t i = 0; i < items.size(); ++i) {
                appendIndent(out, indent + 2);
                appendString(out, *items[i].first);
                out += ": ";
                appendStoredValue(out, *items[i].second, indent + 2);
                // JSON forbids a trailing comma, so the last member gets only the line break.
                out += i + 1 < items.size() ? ",\n" : "\n";
            }
            appendIndent(out, indent);
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            // A single element that is not a number switches the whole array to one element per
            // line: [1,2.5] stays on one line, while [1,null] takes four.
            const bool numbers =
                std::all_of(value.begin(), value.end(), [](const OrderedJson& e) { return e.is_number(); });
            if (numbers) {
                out += '[';
                for (size_t i = 0; i < value.size(); ++i) {
                    if (i > 0) out += ',';
                    appendNumber(out, value[i]);
                }
                out += ']';
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < value.size(); ++i) {
                appendIndent(out, indent + 2);
                appendStoredValue(out, value[i], indent + 2);
                out += i + 1 < value.size() ? ",\n" : "\n";
            }
            appendIndent(out, indent);
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            appendString(out, value.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::binary: {
            const auto& bytes = value.get_binary();
            // The subtype is what marks a binary value as overview levels. Other bytes must not be
            // read as floats, so they are written as null.
            if (!bytes.has_subtype() || bytes.subtype() != kStoredOverviewLevelsSubtype) {
                out += "null";
                return;
            }
            out += '[';
            // Takes whole floats only: with a 4-byte float, 10 bytes give two levels and the last
            // 2 bytes are ignored.
            for (size_t at = 0; at + sizeof(float) <= bytes.size(); at += sizeof(float)) {
                float level = 0;
                // memcpy because the byte buffer need not be aligned for float and must not be
                // read through a float pointer. The bytes are taken in the machine's own order.
                std::memcpy(&level, bytes.data() + at, sizeof(float));
                if (at > 0) out += ',';
                appendStoredFloatOverviewLevel(out, level);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            appendNumber(out, value);
            return;
        default:
            out += "null";
            return;
    }
}

}  // namespace

std::string storedDocumentText(const OrderedJson& value) {
    std::string out;
    appendStoredValue(out, value, 0);
    return out;
}

void appendStoredValueText(std::string& out, const OrderedJson& value, int indent) {
    appendStoredValue(out, value, indent);
}

void appendStoredStringText(std::string& out, const std::string& text) {
    appendString(out, text);
}

std::string jsonText(const OrderedJson& value, bool pretty, bool sortKeys) {
    // dump reads -1 as compact text on one line. With 2 it puts each array element on its own
    // line, numbers too, unlike the stored-document writer.
    const int indent = pretty ? 2 : -1;
    // Sorting here makes a full copy of the value first.
    if (sortKeys) return sortedJson(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zantoro
