/*
 * Table tests for the UTF-8 helpers: the validity check, the replacement of ill-formed bytes, and
 * trimming at both ends of a text. The tables work with raw bytes, and the replacement test feeds
 * its results back into the validity check.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string text;
        bool valid;
        const char* why;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9Fe"
    // would be one escape. The NUL row passes a length, since the text would otherwise end at the
    // NUL. F4 8F BF BF and F4 90 80 80 sit on either side of the upper limit U+10FFFF.
    const Case cases[] = {
        {"", true, "empty"},
        {"plain ASCII", true, "ascii"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true, "two-byte"},
        {"\xE2\x82\xAC", true, "euro sign"},
        {"\xF0\x9F\x8E\xB5", true, "musical note emoji"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {std::string("a\0b", 3), true, "NUL is a code point"},
        {"\x80", false, "lone continuation"},
        {"\xC3", false, "truncated two-byte"},
        {"\xE2\x82", false, "truncated three-byte"},
        {"\xC0\xAF", false, "overlong slash"},
        {"\xE0\x80\xAF", false, "overlong three-byte"},
        {"\xF0\x80\x80\xAF", false, "overlong four-byte"},
        {"\xED\xA0\x80", false, "surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "invalid lead"},
        {"\xFF", false, "0xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.why;
}

TEST(Utf8, ReplacementTable) {
    struct Case {
        std::string text;
        std::string expected;
        const char* why;
    };
    // The number of replacements depends on how far a sequence was well-formed. E2 82 is a proper
    // beginning cut short and becomes one replacement. ED A0 can begin no valid sequence, so ED A0
    // 80 becomes three, one for each byte.
    const Case cases[] = {
        {"", "", "empty stays empty"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9", "valid unchanged"},
        {"\xFF", kReplacement, "one bad byte is never empty"},
        {"a\xFF"
         "b",
         "a" + kReplacement + "b", "bad byte in the middle"},
        {"\xE2\x82", kReplacement, "truncated sequence is one replacement"},
        {"\xE2\x82"
         "A",
         kReplacement + "A", "truncated then ASCII"},
        {"\xC0\xAF", kReplacement + kReplacement, "overlong: each byte"},
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement, "surrogate: each byte"},
        {"\xF0\x9F\x8E", kReplacement, "truncated emoji"},
        {"\xF0\x9F\x8E\xB5\x80", "\xF0\x9F\x8E\xB5" + kReplacement, "stray continuation after emoji"},
        {"Track \xE9t\xE9.wav", "Track " + kReplacement + "t" + kReplacement + ".wav", "Latin-1 file name"},
    };
    for (const auto& c : cases) {
        std::string out = validUtf8(c.text);
        EXPECT_EQ(out, c.expected) << c.why;
        EXPECT_TRUE(isValidUtf8(out)) << c.why;
    }
}

TEST(Utf8, TrimsUnicodeWhitespaceAndNewlines) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only the ends are trimmed: " a b " keeps its inner blank. Multi-byte spaces have to be
    // recognised as whole sequences from both sides.
    const Case cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" a b ", "a b"},
        {"\n\nerror: bad\n", "error: bad"},
        {"\xC2\xA0value\xC2\x85", "value"},  // no-break space, next line
        {"\xE2\x80\xA8"
         "x\xE2\x80\xA9",
         "x"},                                                       // line and paragraph separators
        {"\xE3\x80\x80\xE2\x80\x83x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // ideographic, em, narrow, math spaces
        {"\xE1\x9A\x80x\x0B\x0C", "x"},                              // ogham space, vertical tab, form feed
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not whitespace
        {" \xFF ", "\xFF"},                                          // ill-formed bytes are kept
        {"caf\xC3\xA9\xC2\xA0", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zantoro
