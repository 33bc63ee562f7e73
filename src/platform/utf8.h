#pragma once

#include <string>
#include <string_view>

namespace zantoro {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text with each ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart, as Unicode
// recommends). Valid text comes back unchanged; non-empty input never comes back empty.
std::string validUtf8(std::string_view text);

// Removes leading and trailing whitespace and newlines in the full Unicode sense: U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Ill-formed bytes are
// never trimmed.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace zantoro
