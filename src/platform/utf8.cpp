/*
 * Checks, repairs and trims UTF-8 text by walking it one decoded sequence at a time. A single
 * decoder carries the rules on ill-formed bytes, and the public functions differ in what they do
 * with each step it returns. A step covers at least one byte, so their loops always reach the end.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace zantoro {

namespace {

// Decodes one well-formed sequence at `offset`. Returns its length, or the length of the maximal
// ill-formed subpart (at least 1) with `valid` false.
struct Step {
    size_t length;
    bool valid;
    char32_t codePoint;
};

// The offset must lie inside the text. E2 82 AC yields U+20AC: 2, then 2 * 64 + 2 = 0x82, then
// 0x82 * 64 + 0x2C.
Step decodeAt(std::string_view text, size_t offset) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(offset);
    if (lead < 0x80) return {1, true, lead};
    size_t need;
    char32_t cp;
    uint8_t lowerBound = 0x80, upperBound = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lowerBound = 0xA0;  // overlong
        if (lead == 0xED) upperBound = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lowerBound = 0x90;  // overlong
        if (lead == 0xF4) upperBound = 0x8F;  // above U+10FFFF
    } else {
        // A stray continuation byte (80-BF), C0 or C1, which could only start overlong forms, or
        // F5-FF.
        return {1, false, 0};
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (offset + i >= text.size()) return {i, false, 0};
        uint8_t b = byte(offset + i);
        uint8_t lo = i == 1 ? lowerBound : 0x80;
        uint8_t hi = i == 1 ? upperBound : 0xBF;
        // The offending byte is not counted, so decoding resumes at it: E2 82 41 gives one
        // ill-formed part of 2 bytes, then "A".
        if (b < lo || b > hi) return {i, false, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {need + 1, true, cp};
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t offset = 0; offset < text.size();) {
        Step step = decodeAt(text, offset);
        if (!step.valid) return false;
        offset += step.length;
    }
    return true;
}

// U+FFFD takes 3 bytes, so the result can outgrow the reserved size.
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t offset = 0; offset < text.size();) {
        Step step = decodeAt(text, offset);
        if (step.valid)
            out.append(text.substr(offset, step.length));
        else
            out.append("\xEF\xBF\xBD");
        offset += step.length;
    }
    return out;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        Step step = decodeAt(text, begin);
        if (!step.valid || !isWhitespaceOrNewline(step.codePoint)) break;
        begin += step.length;
    }
    // Scan forward remembering where the last non-blank character ended, so multi-byte characters are
    // never split.
    size_t end = begin;
    for (size_t offset = begin; offset < text.size();) {
        Step step = decodeAt(text, offset);
        offset += step.length;
        // A blank moves the offset but not the end, so "a b " ends after the b.
        if (!step.valid || !isWhitespaceOrNewline(step.codePoint)) end = offset;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace zantoro
