#include "model/json_fields.h"

#include <cmath>
#include <limits>

#include "platform/number_format.h"

namespace zantoro {

std::string childCodingPath(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    std::string result(path);
    result += '.';
    result += key;
    return result;
}

std::string elementCodingPath(std::string_view path, size_t index) {
    return std::string(path) + "[" + formatInteger(static_cast<int64_t>(index)) + "]";
}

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
            if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw typeMismatchError(path, "an integer in the 64-bit range");
            return static_cast<int64_t>(v);
        }
        case nlohmann::json::value_t::number_float: {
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
        if (element.is_null()) throw valueNotFoundError(elementCodingPath(path, i));
        result.push_back(jsonDouble(element, elementCodingPath(path, i)));
    }
    return result;
}

JsonObjectReader::JsonObjectReader(const nlohmann::json& value, std::string path)
    : value_(&value), path_(std::move(path)) {
    if (!value.is_object()) throw typeMismatchError(path_, "an object");
}

const nlohmann::json& JsonObjectReader::required(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end()) throw keyNotFoundError(childPath(key));
    if (it->is_null()) throw valueNotFoundError(childPath(key));
    return *it;
}

const nlohmann::json* JsonObjectReader::optional(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) return nullptr;
    return &*it;
}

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

nlohmann::json parseJsonDocument(std::string_view bytes) {
    auto notValid = [](std::string detail) {
        return Error(std::string(kDecodingErrorDomain),
                     static_cast<int64_t>(DecodingErrorKind::dataCorrupted), "The data is not valid JSON.",
                     std::move(detail));
    };
    // Our documents are a few levels deep. Copying or writing a value nested hundreds of thousands of
    // levels deep recurses once per level and overflows the stack, so such a document is refused here.
    auto limitDepth = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxJsonDocumentDepth)
            throw notValid("Nested deeper than " + formatInteger(kMaxJsonDocumentDepth) + " levels.");
        return true;
    };
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end(), limitDepth);
    } catch (const nlohmann::json::exception& error) {
        throw notValid(error.what());
    }
}

nlohmann::json sortedJson(const OrderedJson& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            nlohmann::json result = nlohmann::json::object();
            for (const auto& [key, element] : value.items()) result[key] = sortedJson(element);
            return result;
        }
        case nlohmann::json::value_t::array: {
            nlohmann::json result = nlohmann::json::array();
            for (const auto& element : value) result.push_back(sortedJson(element));
            return result;
        }
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.get<uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        default:
            return nullptr;
    }
}

OrderedJson orderedJson(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            OrderedJson result = OrderedJson::object();
            for (const auto& [key, element] : value.items()) result[key] = orderedJson(element);
            return result;
        }
        case nlohmann::json::value_t::array: {
            OrderedJson result = OrderedJson::array();
            for (const auto& element : value) result.push_back(orderedJson(element));
            return result;
        }
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.get<uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        default:
            return nullptr;
    }
}

std::string jsonText(const OrderedJson& value, bool pretty, bool sortKeys) {
    const int indent = pretty ? 2 : -1;
    if (sortKeys) return sortedJson(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zantoro
