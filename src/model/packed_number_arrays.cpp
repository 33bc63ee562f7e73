#include "model/packed_number_arrays.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/json_fields.h"

namespace zantoro {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t skipSpace(std::string_view text, size_t i) {
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    return i;
}

// Decodes the array that opens at text[open] into `bytes` (native doubles, appended). Returns the index
// just past its closing bracket, or 0 when the array is not one the fast path decodes exactly as the
// generic parser would (then `bytes` is left as it was).
// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decodes the array that opens at text[open] into `bytes` (native doubles, appended). Returns the index
// just past its closing bracket, or 0 when the array is not one the fast path decodes exactly as the
// generic parser would (then `bytes` is left as it was).
size_t decodeNumberArray(std::string_view text, size_t open, std::vector<std::uint8_t>& bytes) {
    const size_t n = text.size();
    size_t i = skipSpace(text, open + 1);
    if (i >= n || text[i] == ']') return 0;  // empty arrays stay generic: nothing to gain
    const size_t initialSize = bytes.size();
    // One allocation: a number array ends at the first closing bracket.
    if (const void* close = std::memchr(text.data() + i, ']', n - i)) {
        const char* end = static_cast<const char*>(close);
        bytes.reserve(initialSize +
                      sizeof(double) * (1 + static_cast<size_t>(std::count(text.data() + i, end, ','))));
    }
    auto fail = [&] {
        bytes.resize(initialSize);
        return size_t{0};
    };
    for (;;) {
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, with a fraction or an exponent. The digits are
        // gathered on the way for the exact short-number case below.
        const size_t start = i;
        const bool negative = i < n && text[i] == '-';
        if (negative) ++i;
        std::uint64_t mantissa = 0;
        int digits = 0;  // significant digits gathered into the mantissa (leading zeros skipped)
        int scale = 0;   // decimal exponent of the mantissa's last digit
        auto gather = [&](char c) {
            if (digits == 0 && c == '0') return;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
        };
        if (i < n && text[i] == '0') {
            ++i;
        } else if (i < n && text[i] >= '1' && text[i] <= '9') {
            while (i < n && isDigit(text[i]) && digits < 19) gather(text[i++]);
            while (i < n && isDigit(text[i])) ++i, ++digits, ++scale;  // beyond 19 digits: see below
        } else {
            return fail();
        }
        bool isFloat = false;
        if (i < n && text[i] == '.') {
            ++i;
            if (i >= n || !isDigit(text[i])) return fail();
            while (i < n && isDigit(text[i])) {
                if (digits < 19) {
                    gather(text[i]);
                    --scale;
                } else {
                    ++digits;
                }
                ++i;
            }
            isFloat = true;
        }
        int exponent = 0;
        bool exponentInRange = true;
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            const bool negativeExponent = i < n && text[i] == '-';
            if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
            if (i >= n || !isDigit(text[i])) return fail();
            while (i < n && isDigit(text[i])) {
                if (exponent < 100000)
                    exponent = exponent * 10 + (text[i] - '0');
                else
                    exponentInRange = false;
                ++i;
            }
            if (negativeExponent) exponent = -exponent;
            isFloat = true;
        }
        if (!isFloat) return fail();

        double value = 0;
        const int power = scale + exponent;
        if (mantissa == 0 && digits == 0) {
            value = negative ? -0.0 : 0.0;  // every digit was zero
        } else if (digits <= 15 && exponentInRange && power >= -22 && power <= 22) {
            // Both factors are exact doubles, so one multiplication or division rounds correctly: the same
            // double any correct decimal reader gives (the classic fast path of decimal conversion).
            const double exact = static_cast<double>(mantissa);
            value = power < 0 ? exact / kExactPowersOfTen[-power] : exact * kExactPowersOfTen[power];
            if (negative) value = -value;
        } else {
            const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
            // Out of range (overflow, or underflow the generic parser may read differently): generic path.
            if (error != std::errc() || end != text.data() + i || !std::isfinite(value)) return fail();
        }
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(double));
        std::memcpy(bytes.data() + at, &value, sizeof(double));

        i = skipSpace(text, i);
        if (i >= n) return fail();
        if (text[i] == ']') return i + 1;
        if (text[i] != ',') return fail();
        i = skipSpace(text, i + 1);
    }
}

bool contains(std::span<const std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

struct Container {
    bool isObject = false;
    std::string_view key;  // the latest key read in an object, as written
};

// Marks where a packed array was cut out of the text: a string the document itself cannot hold in practice
// (a NUL, a random tag of this parse, the array's index).
class Markers {
public:
    Markers() {
        std::random_device device;
        const std::uint64_t tag = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        static constexpr char kHex[] = "0123456789abcdef";
        tag_.push_back('\0');
        for (int shift = 60; shift >= 0; shift -= 4) tag_.push_back(kHex[(tag >> shift) & 0xF]);
        tag_.push_back('#');
        escapedTag_ = "\"\\u0000";
        escapedTag_.append(tag_, 1);
    }

    void append(std::string& text, size_t index) const {
        text += escapedTag_;
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, index);
        text.append(digits, written.ptr);
        text += '"';
    }

    // The index a decoded string stands for, or none.
    std::optional<size_t> index(const std::string& value) const {
        if (value.size() <= tag_.size() || value.compare(0, tag_.size(), tag_) != 0) return std::nullopt;
        size_t result = 0;
        const auto [end, error] =
            std::from_chars(value.data() + tag_.size(), value.data() + value.size(), result);
        if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return result;
    }

private:
    std::string tag_;
    std::string escapedTag_;
};

void restorePackedArrays(nlohmann::json& value, const Markers& markers,
                         std::vector<std::vector<std::uint8_t>>& arrays, std::uint64_t subtype) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            for (auto& element : value) restorePackedArrays(element, markers, arrays, subtype);
            return;
        case nlohmann::json::value_t::string:
            if (auto index = markers.index(value.get_ref<const std::string&>());
                index && *index < arrays.size())
                value = nlohmann::json::binary(std::move(arrays[*index]), subtype);
            return;
        default:
            return;
    }
}

// The bytes a number array's text can hold.
struct NumberCharacters {
    bool allowed[256] = {};
    constexpr NumberCharacters() {
        for (char c : std::string_view("0123456789.eE+-, \n\r\t"))
            allowed[static_cast<unsigned char>(c)] = true;
    }
};
constexpr NumberCharacters kNumberCharacters;

constexpr size_t kNotNumberText = static_cast<size_t>(-1);

// Scans the text of a number array: the index of its first ']' when every byte before it is a number
// character, `size` when all of them are and none is ']', else kNotNumberText. Sixteen bytes a step: a
// large manifest is mostly this text, and the launch scans all of it.
size_t scanNumberText(const char* text, size_t size) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i aboveAsterisk = _mm_set1_epi8(0x2A);
    const __m128i belowColon = _mm_set1_epi8(0x3A);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i e = _mm_set1_epi8('e');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i close = _mm_set1_epi8(']');
    for (; i + 16 <= size; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // '+' ',' '-' '.' and the digits are 0x2B...0x39, all but '/' (bytes from 0x80 compare negative).
        __m128i ok =
            _mm_andnot_si128(_mm_cmpeq_epi8(c, slash),
                             _mm_and_si128(_mm_cmpgt_epi8(c, aboveAsterisk), _mm_cmplt_epi8(c, belowColon)));
        ok = _mm_or_si128(ok, _mm_cmpeq_epi8(_mm_or_si128(c, caseBit), e));  // 'e' or 'E'
        ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(c, newline)));
        ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(c, carriageReturn), _mm_cmpeq_epi8(c, tab)));
        const unsigned closing = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, close)));
        const unsigned allowed = static_cast<unsigned>(_mm_movemask_epi8(ok));
        if (closing != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(closing));
            const unsigned before = (1u << at) - 1;
            return (allowed & before) == before ? i + at : kNotNumberText;
        }
        if (allowed != 0xFFFF) return kNotNumberText;
    }
#endif
    for (; i < size; ++i) {
        if (text[i] == ']') return i;
        if (!kNumberCharacters.allowed[static_cast<unsigned char>(text[i])]) return kNotNumberText;
    }
    return size;
}

// The file seen through a buffer that moves forward with the scan. Any earlier part of the file can be
// read again.
class FileWindow {
public:
    FileWindow(const OpenedFile& file, size_t bytes)
        : file_(file), buffer_(std::make_unique<char[]>(bytes)), capacity_(bytes) {}

    // The byte at `at`, or -1 where the file ends.
    int at(std::uint64_t at) {
        if (at - base_ >= held_ && !load(at)) return -1;
        return static_cast<unsigned char>(buffer_[at - base_]);
    }

    // The bytes held from `at` on (at least one, unless the file ends there).
    std::string_view from(std::uint64_t at) {
        if (at - base_ >= held_ && !load(at)) return {};
        return std::string_view(buffer_.get() + (at - base_), held_ - (at - base_));
    }

    // Appends the text from `begin` to `end`; false when the file no longer holds all of it.
    bool append(std::uint64_t begin, std::uint64_t end, std::string& out) const {
        const size_t length = static_cast<size_t>(end - begin);
        if (begin >= base_ && end <= base_ + held_) {
            out.append(buffer_.get() + (begin - base_), length);
            return true;
        }
        const size_t start = out.size();
        out.resize(start + length);
        const size_t read = file_.read(begin, out.data() + start, length);
        out.resize(start + read);
        return read == length;
    }

private:
    bool load(std::uint64_t at) {
        base_ = at;
        held_ = file_.read(at, buffer_.get(), capacity_);
        return held_ > 0;
    }

    const OpenedFile& file_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    std::uint64_t base_ = 0;
    size_t held_ = 0;
};

// The end (just past its closing bracket) of the number array that opens at `open`; 0 when it is empty
// or holds anything but the characters of numbers (then the array is parsed as usual).
std::uint64_t deferredArrayEnd(FileWindow& text, std::uint64_t open) {
    std::uint64_t i = open + 1;
    int c = 0;
    while ((c = text.at(i)) >= 0 && isJsonSpace(static_cast<char>(c))) ++i;
    if (c < 0 || c == ']') return 0;
    for (;;) {
        const std::string_view held = text.from(i);
        if (held.empty()) return 0;  // the file ends inside the array
        const size_t length = scanNumberText(held.data(), held.size());
        if (length == kNotNumberText) return 0;
        if (length < held.size()) return i + length + 1;
        i += held.size();
    }
}

nlohmann::json parseArrays(std::string_view bytes, const PackedNumberArrayKeys& keys);

}  // namespace

nlohmann::json parseJsonDocumentPackingNumbers(std::string_view bytes, const PackedNumberArrayKeys& keys) {
    return parseArrays(bytes, keys);
}

std::optional<nlohmann::json> parseJsonFileDeferringNumbers(const std::shared_ptr<const OpenedFile>& file,
                                                            const PackedNumberArrayKeys& keys,
                                                            size_t bufferBytes) {
    FileWindow text(*file, std::max<size_t>(bufferBytes, 1));
    const Markers markers;
    std::vector<std::vector<std::uint8_t>> arrays;
    std::string remaining;  // the text without the deferred arrays
    std::uint64_t copiedUpTo = 0;
    struct Open {
        bool isObject = false;
        std::string key;  // the latest key read in an object, as written
    };
    std::vector<Open> open;
    size_t deepest = 0;

    std::uint64_t i = 0;
    for (;; ++i) {
        const int c = text.at(i);
        if (c < 0) break;
        if (c == '"') {
            const std::uint64_t start = i + 1;
            int d = 0;
            for (++i; (d = text.at(i)) >= 0 && d != '"'; ++i)
                if (d == '\\') ++i;
            if (d < 0) break;  // unterminated: the generic parser says so
            std::uint64_t after = i + 1;
            int next = 0;
            while ((next = text.at(after)) >= 0 && isJsonSpace(static_cast<char>(next))) ++after;
            if (next == ':' && !open.empty() && open.back().isObject) {
                open.back().key.clear();
                if (!text.append(start, i, open.back().key)) return std::nullopt;
            }
        } else if (c == '{') {
            open.push_back({true, {}});
            deepest = std::max(deepest, open.size());
        } else if (c == '[') {
            const bool deferrable = !open.empty() && open.back().isObject &&
                                    (contains(keys.arrayKeys, open.back().key) ||
                                     (open.size() >= 2 && open[open.size() - 2].isObject &&
                                      contains(keys.mapKeys, open[open.size() - 2].key)));
            if (deferrable) {
                if (const std::uint64_t end = deferredArrayEnd(text, i)) {
                    deepest = std::max(deepest, open.size() + 1);
                    if (remaining.empty()) remaining.reserve(1 << 20);
                    if (!text.append(copiedUpTo, i, remaining)) return std::nullopt;
                    markers.append(remaining, arrays.size());
                    const std::uint64_t fields[3] = {reinterpret_cast<std::uintptr_t>(&file), i, end - i};
                    std::vector<std::uint8_t> place(sizeof fields);
                    std::memcpy(place.data(), fields, sizeof fields);
                    arrays.push_back(std::move(place));
                    copiedUpTo = end;
                    i = end - 1;
                    continue;
                }
            }
            open.push_back({false, {}});
            deepest = std::max(deepest, open.size());
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
        }
    }

    // Nothing deferred, too deep, or text the generic parser must judge: the caller parses the whole.
    if (arrays.empty() || deepest > static_cast<size_t>(kMaxJsonDocumentDepth)) return std::nullopt;
    if (!text.append(copiedUpTo, std::max(copiedUpTo, i), remaining)) return std::nullopt;
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(remaining);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    restorePackedArrays(value, markers, arrays, kDeferredNumberArraySubtype);
    return value;
}

bool isDeferredNumberArray(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kDeferredNumberArraySubtype &&
           value.get_binary().size() == 3 * sizeof(std::uint64_t);
}

DeferredNumberArray deferredNumberArray(const nlohmann::json& value) {
    std::uint64_t fields[3] = {};
    std::memcpy(fields, value.get_binary().data(), sizeof fields);
    const auto* file = reinterpret_cast<const std::shared_ptr<const OpenedFile>*>(fields[0]);
    return DeferredNumberArray{*file, fields[1], static_cast<size_t>(fields[2])};
}

std::optional<std::string> DeferredNumberArray::text() const {
    std::string bytes(length, '\0');
    if (file->read(offset, bytes.data(), length) != length) return std::nullopt;
    return bytes;
}

nlohmann::json deferredArrayJson(const DeferredNumberArray& array) {
    const auto text = array.text();
    if (!text) return nullptr;
    try {
        return parseJsonDocument(*text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::vector<double>> deferredNumbers(const DeferredNumberArray& array) {
    const auto stored = array.text();
    if (!stored) return std::nullopt;
    const std::string_view text = *stored;
    std::vector<std::uint8_t> bytes;
    if (decodeNumberArray(text, 0, bytes) == text.size()) {
        std::vector<double> numbers(bytes.size() / sizeof(double));
        if (!numbers.empty()) std::memcpy(numbers.data(), bytes.data(), bytes.size());
        return numbers;
    }
    // Not in the short form (integer literals, say): as the generic parser reads it.
    const nlohmann::json value = deferredArrayJson(array);
    if (!value.is_array()) return std::nullopt;
    try {
        std::vector<double> numbers = jsonDoubleArray(value, "");
        for (double number : numbers)
            if (!std::isfinite(number)) return std::nullopt;
        return numbers;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

nlohmann::json parseArrays(std::string_view bytes, const PackedNumberArrayKeys& keys) {
    const Markers markers;
    std::vector<std::vector<std::uint8_t>> arrays;
    std::string remaining;  // the text without the packed arrays, once there is one
    size_t copiedUpTo = 0;
    std::vector<Container> open;
    size_t deepest = 0;

    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '"') {
            const size_t start = i + 1;
            for (++i; i < n && bytes[i] != '"'; ++i)
                if (bytes[i] == '\\') ++i;
            if (i >= n) break;  // unterminated: the generic parser says so
            const size_t after = skipSpace(bytes, i + 1);
            if (after < n && bytes[after] == ':' && !open.empty() && open.back().isObject)
                open.back().key = bytes.substr(start, i - start);
        } else if (c == '{') {
            open.push_back({true, {}});
            deepest = std::max(deepest, open.size());
        } else if (c == '[') {
            const bool packable = !open.empty() && open.back().isObject &&
                                  (contains(keys.arrayKeys, open.back().key) ||
                                   (open.size() >= 2 && open[open.size() - 2].isObject &&
                                    contains(keys.mapKeys, open[open.size() - 2].key)));
            if (packable) {
                std::vector<std::uint8_t> values;
                if (const size_t end = decodeNumberArray(bytes, i, values)) {
                    deepest = std::max(deepest, open.size() + 1);
                    if (remaining.empty()) remaining.reserve(n / 8 + 64);
                    remaining.append(bytes.substr(copiedUpTo, i - copiedUpTo));
                    markers.append(remaining, arrays.size());
                    arrays.push_back(std::move(values));
                    copiedUpTo = end;
                    i = end - 1;
                    continue;
                }
            }
            open.push_back({false, {}});
            deepest = std::max(deepest, open.size());
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
        }
    }

    // Too deep, nothing packed, or text the generic parser must judge: the generic path decides (and gives
    // its own error for a damaged document).
    if (arrays.empty() || deepest > static_cast<size_t>(kMaxJsonDocumentDepth))
        return parseJsonDocument(bytes);
    remaining.append(bytes.substr(copiedUpTo));
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(remaining);
    } catch (const nlohmann::json::exception&) {
        return parseJsonDocument(bytes);
    }
    restorePackedArrays(value, markers, arrays, kPackedNumberArraySubtype);
    return value;
}

}  // namespace

bool isPackedNumberArray(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kPackedNumberArraySubtype;
}

std::vector<double> packedNumbers(const nlohmann::json& value) {
    const auto& bytes = value.get_binary();
    std::vector<double> numbers(bytes.size() / sizeof(double));
    if (!numbers.empty()) std::memcpy(numbers.data(), bytes.data(), numbers.size() * sizeof(double));
    return numbers;
}

nlohmann::json expandedPackedNumbers(const nlohmann::json& value) {
    if (isDeferredNumberArray(value)) return deferredArrayJson(deferredNumberArray(value));
    if (isPackedNumberArray(value)) {
        nlohmann::json array = nlohmann::json::array();
        for (double number : packedNumbers(value)) array.push_back(number);
        return array;
    }
    if (value.is_object() || value.is_array()) {
        nlohmann::json copy = value;
        auto source = value.begin();
        for (auto target = copy.begin(); target != copy.end(); ++target, ++source)
            *target = expandedPackedNumbers(*source);
        return copy;
    }
    return value;
}

}  // namespace zantoro
