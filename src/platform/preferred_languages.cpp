/*
 * Builds the language list by passing raw environment values through one filter, addEntry, which
 * cleans an entry and appends it unless it is empty, untranslated or already present. LANGUAGE is
 * read first and split at colons, then the locale variables follow, so an entry's position
 * reflects the strongest source that named it.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <string_view>

namespace zantoro {

namespace {

std::string stripCodesetAndModifier(std::string_view entry) {
    // Cuts at whichever mark comes first, so "sr_RS.UTF-8@latin" gives "sr_RS". Trimming comes
    // afterwards and also removes blanks that stood before the mark.
    size_t cut = entry.find_first_of(".@");
    if (cut != std::string_view::npos) entry = entry.substr(0, cut);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    return std::string(entry);
}

bool isUntranslatedLocale(std::string_view language) {
    return language == "C" || language == "POSIX";
}

void addEntry(std::vector<std::string>& out, std::string_view entry) {
    std::string language = stripCodesetAndModifier(entry);
    if (language.empty() || isUntranslatedLocale(language)) return;
    // A repeat keeps its earlier, stronger position. The comparison is exact: "de" and "de_DE"
    // both stay.
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(std::move(language));
}

}  // namespace

std::vector<std::string> preferredSystemLanguages() {
    return preferredSystemLanguages(processEnvironment());
}

std::vector<std::string> preferredSystemLanguages(const EnvironmentLookup& environment) {
    std::vector<std::string> out;
    if (auto list = environment("LANGUAGE")) {
        std::string_view rest(*list);
        while (true) {
            size_t colon = rest.find(':');
            // Without a further colon the substring runs to the end, so the last entry is added
            // before the loop ends.
            addEntry(out, rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // In order of precedence. "C" or "POSIX" in a variable that takes precedence asks for the untranslated
    // interface (LC_ALL=C overrides LANG for every program), so the weaker variables are not consulted.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(variable);
        if (!value) continue;
        // Tested after stripping, so "C.UTF-8" ends the search too. Entries already taken from
        // LANGUAGE remain.
        if (isUntranslatedLocale(stripCodesetAndModifier(*value))) break;
        addEntry(out, *value);
    }
    return out;
}

}  // namespace zantoro
