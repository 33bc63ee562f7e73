/*
 * Checks how interface languages and user folders are derived from environment variables. The
 * functions take a lookup callback instead of reading the real environment, so each case supplies
 * its own variables.
 */
#include "platform/preferred_languages.h"

#include <map>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// The returned lookup owns its map and can outlive the caller's argument. A variable that is
// absent gives nullopt, while one set to an empty text gives that empty text, so both situations
// can be tried.
EnvironmentLookup fakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(PreferredLanguages, ParsesTheLocaleVariables) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> expected;
    };
    // Entries of LANGUAGE come first, split at colons, then the locale variables; encodings and
    // modifiers are cut off and repeats dropped. A C or POSIX locale ends the search through the
    // lower variables but keeps what LANGUAGE named, as the last case shows.
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, {}},
        {{{"LANGUAGE", "sr@latin:fr_CA:en"}, {"LANG", "de_DE.UTF-8"}}, {"sr", "fr_CA", "en", "de_DE"}},
        {{{"LANGUAGE", "::pt_BR::"}, {"LANG", "pt_BR.utf8"}}, {"pt_BR"}},
        {{{"LC_ALL", "nb_NO.UTF-8"}, {"LC_MESSAGES", "fi_FI"}, {"LANG", "en_US.UTF-8"}},
         {"nb_NO", "fi_FI", "en_US"}},
        {{{"LC_MESSAGES", "zh_TW.Big5@stroke"}}, {"zh_TW"}},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "ja_JP.eucJP"}}, {"ja_JP"}},
        // A C locale that takes precedence asks for the untranslated interface.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}},
        {{{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {}},
        {{{"LC_MESSAGES", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, {}},
        {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "C.UTF-8"}}, {"fr_FR"}},
        {{{"LANGUAGE", "sv"}, {"LC_ALL", "C"}, {"LANG", "de_DE"}}, {"sv"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredSystemLanguages(fakeEnvironment(c.environment)), c.expected);
}

// A relative or empty XDG value counts as unset, and the folder then falls back to its default
// below HOME.
TEST(UserFolders, XdgVariablesNeedAbsolutePaths) {
    auto env =
        fakeEnvironment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "rel"}});
    EXPECT_EQ(userConfigHome(env), "/cfg");
    EXPECT_EQ(userDataHome(env), "/home/ada/.local/share");
    auto bare = fakeEnvironment({{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(userConfigHome(bare), "/home/ada/.config");
    EXPECT_EQ(userHomeDirectory(bare), "/home/ada");
    // Without $HOME the password database still names a home folder.
    EXPECT_FALSE(userHomeDirectory(fakeEnvironment({})).empty());
}

}  // namespace
}  // namespace zantoro
