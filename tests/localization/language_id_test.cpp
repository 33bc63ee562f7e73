/*
 * Pins down the list of supported languages, the mapping of system and older language codes to its
 * ids, and the reading of a stored manual choice. Normalising comes first in most paths:
 * firstSupportedLanguage applies it to a list of candidates, and storedManualLanguageID applies it
 * to the saved id and writes the result back. That last function therefore changes settings as it
 * reads, and its tests check the returned id together with what is left in the store.
 */
#include "localization/language_id.h"

#include <gtest/gtest.h>

#include "localization/app_language.h"
#include "platform/preferred_languages.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

TEST(AppLanguage, ListHasTheFortyTwoLanguagesInOfferedOrder) {
    const auto& languages = AppLanguage::supportedLanguages();
    ASSERT_EQ(languages.size(), 42u);
    std::vector<std::string> ids;
    for (const auto& language : languages) ids.push_back(language.id);
    // The order follows the English names, not the ids: "de" (German) stands between "fr" and
    // "el", and the Chinese variants come right after "ca".
    const std::vector<std::string> expected = {
        "ar", "bs", "ca", "zh-HK", "zh-Hans", "zh-TW", "hr", "cs", "da", "nl", "en", "et", "fil", "fi",
        "fr", "de", "el", "he",    "hi",      "hu",    "id", "it", "ja", "ko", "lt", "lb", "ms",  "mt",
        "no", "pl", "pt", "ro",    "sr",      "sk",    "sl", "es", "sv", "th", "tr", "uk", "ur",  "vi"};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(AppLanguage::supportedLanguageIDs().size(), 42u);
    // The same size as the list means that no two ids become equal when lower-cased.
    EXPECT_EQ(AppLanguage::languageIDsByLowercasedID().size(), 42u);
    EXPECT_EQ(AppLanguage::languageIDsByLowercasedID().at("zh-hans"), "zh-Hans");
    EXPECT_EQ(AppLanguage::languageIDsByLowercasedID().at("zh-hk"), "zh-HK");

    for (const auto& language : languages) {
        bool rightToLeft = language.id == "ar" || language.id == "he" || language.id == "ur";
        // Comparing two booleans checks both directions: these three must be right to left and the
        // others must not.
        EXPECT_EQ(language.textDirection == AppLanguageTextDirection::rightToLeft, rightToLeft)
            << language.id;
        EXPECT_FALSE(language.englishName.empty());
        EXPECT_FALSE(language.nativeName.empty());
    }
    // Ascending by English name, ignoring case.
    for (size_t i = 1; i < languages.size(); ++i)
        EXPECT_LT(languages[i - 1].englishName, languages[i].englishName);
}

TEST(AppLanguage, DisplayNameAndEquality) {
    // The native name comes first with the English one in brackets; "English" and "Filipino" are
    // shown once.
    EXPECT_EQ(AppLanguage::find("de")->displayName(), "Deutsch (German)");
    EXPECT_EQ(AppLanguage::find("en")->displayName(), "English");
    EXPECT_EQ(AppLanguage::find("fil")->displayName(), "Filipino");
    EXPECT_EQ(AppLanguage::find("zh-Hans")->displayName(), "简体中文 (Chinese (Simplified))");
    // find compares the id exactly, including case, and returns null for no match, so outside
    // input has to be normalised first.
    EXPECT_EQ(AppLanguage::find("zh-hans"), nullptr);
    AppLanguage copy = *AppLanguage::find("he");
    EXPECT_EQ(copy, *AppLanguage::find("he"));
    EXPECT_EQ(std::hash<AppLanguage>{}(copy), std::hash<AppLanguage>{}(*AppLanguage::find("he")));
    // Equality looks beyond the id: the same language with another text direction is a different
    // value.
    copy.textDirection = AppLanguageTextDirection::leftToRight;
    EXPECT_NE(copy, *AppLanguage::find("he"));
}

TEST(NormalizeLanguageID, Table) {
    struct Case {
        std::optional<std::string_view> input;
        std::optional<std::string> expected;
    };
    // Case and the choice of "-" or "_" do not matter, and regions are dropped except where they
    // pick a Chinese variant. There an explicit script outranks the region: "zh-Hans-HK" stays
    // "zh-Hans", while "zh-Hant-HK" becomes "zh-HK". An empty leading part is skipped, so "-en"
    // gives "en", but text with a path in it gives nothing: "en/../../etc" is not cut down to
    // "en".
    const Case cases[] = {
        {"en_US", "en"},
        {"EN", "en"},
        {"iw", "he"},
        {"iw-IL", "he"},
        {"nb-NO", "no"},
        {"nb", "no"},
        {"nn_NO", "no"},
        {"in", "id"},
        {"in-ID", "id"},
        {"tl", "fil"},
        {"fil-PH", "fil"},
        {"TL_ph", "fil"},
        {"zh-Hant-HK", "zh-HK"},
        {"zh-Hant", "zh-TW"},
        {"zh-MO", "zh-HK"},
        {"zh", "zh-Hans"},
        {"zh_CN", "zh-Hans"},
        {"zh-SG", "zh-Hans"},
        {"zh-TW", "zh-TW"},
        {"zh-Hans-HK", "zh-Hans"},
        {"zh-Hant-MO", "zh-HK"},
        {"zh_hans", "zh-Hans"},
        {"ZH-HK", "zh-HK"},
        {"pt-BR", "pt"},
        {"PT", "pt"},
        {"fr-ca", "fr"},
        {"de_DE", "de"},
        {"fil", "fil"},
        {"sr-Latn-RS", "sr"},
        {"-en", "en"},
        {"tlh", std::nullopt},
        {"xx-yy", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"C", std::nullopt},
        {std::nullopt, std::nullopt},
        {"../en", std::nullopt},
        {"en/../../etc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeLanguageID(c.input), c.expected) << (c.input ? std::string(*c.input) : "<none>");
}

TEST(NormalizeLanguageID, ThroughTheSystemLocaleVariables) {
    auto env = [](std::string language) -> EnvironmentLookup {
        // Captures the text by copy because the returned lookup outlives this call. Every name but
        // LANG is reported as unset, which keeps the machine's own locale out of the result.
        return [language](std::string_view name) -> std::optional<std::string> {
            if (name == "LANG") return language;
            return std::nullopt;
        };
    };
    EXPECT_EQ(firstSupportedLanguage(preferredSystemLanguages(env("sr_RS@latin"))), "sr");
    EXPECT_EQ(firstSupportedLanguage(preferredSystemLanguages(env("de_DE.UTF-8"))), "de");
    // The "C" locale names no language, with or without an encoding. The result is empty rather
    // than English, which leaves the default to the caller.
    EXPECT_EQ(firstSupportedLanguage(preferredSystemLanguages(env("C"))), std::nullopt);
    EXPECT_EQ(firstSupportedLanguage(preferredSystemLanguages(env("C.UTF-8"))), std::nullopt);
}

TEST(ResolveChineseVariant, Table) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Inputs here are already lower case with hyphens. The script is decided first, so
    // "zh-hans-tw" is "zh-Hans" despite its region; "zh-hant" without a region means "zh-TW".
    const Case cases[] = {
        {"zh", "zh-Hans"},       {"zh-hans", "zh-Hans"},  {"zh-hans-tw", "zh-Hans"}, {"zh-hant", "zh-TW"},
        {"zh-hant-hk", "zh-HK"}, {"zh-hant-mo", "zh-HK"}, {"zh-hk", "zh-HK"},        {"zh-mo", "zh-HK"},
        {"zh-tw", "zh-TW"},      {"zh-cn", "zh-Hans"},    {"zh-sg", "zh-Hans"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveChineseVariant(c.input), c.expected) << c.input;
}

TEST(FirstSupportedLanguage, TakesTheFirstThatNormalises) {
    // Order of preference beats an exact match: "tlh" and "xx_YY" are skipped, then "pt_BR"
    // becomes "pt" and wins over the later "de".
    EXPECT_EQ(firstSupportedLanguage({"tlh", "xx_YY", "pt_BR", "de"}), "pt");
    EXPECT_EQ(firstSupportedLanguage({}), std::nullopt);
    EXPECT_EQ(firstSupportedLanguage({"tlh"}), std::nullopt);
}

class StoredManualLanguageTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    // Uses folder.path(), so it has to be declared after folder.
    SettingsStore settings{folder.path() / "settings.json"};
};

TEST_F(StoredManualLanguageTest, ManualChoiceIsNormalisedAndRewritten) {
    settings.setString(kSelectedLanguageIDKey, "de_DE");
    settings.setBool(kLanguagePreferenceIsManualKey, true);
    EXPECT_EQ(storedManualLanguageID(settings), "de");
    // A second store on the same path shows that the rewritten id reached the file and not just
    // the first store's memory.
    SettingsStore reread(settings.path());
    EXPECT_EQ(reread.string(kSelectedLanguageIDKey), "de");
    EXPECT_EQ(reread.boolean(kLanguagePreferenceIsManualKey), true);
}

TEST_F(StoredManualLanguageTest, UnsupportedChoiceIsRemoved) {
    settings.setString(kSelectedLanguageIDKey, "xx");
    settings.setBool(kLanguagePreferenceIsManualKey, true);
    EXPECT_EQ(storedManualLanguageID(settings), std::nullopt);
    // The unusable id is deleted and the flag cleared together, so no manual choice remains
    // without a language behind it.
    EXPECT_FALSE(settings.contains(kSelectedLanguageIDKey));
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), false);
}

TEST_F(StoredManualLanguageTest, MissingFlagMeansManualWhenAnIdIsStored) {
    settings.setString(kSelectedLanguageIDKey, "FR");
    // With no flag, a stored id counts as a manual choice. The call then writes both the
    // normalised id and the missing flag, so the next read no longer depends on this rule.
    EXPECT_EQ(storedManualLanguageID(settings), "fr");
    EXPECT_EQ(settings.string(kSelectedLanguageIDKey), "fr");
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), true);
}

TEST_F(StoredManualLanguageTest, FlagStoredAsTextIsNotABoolean) {
    settings.setString(kSelectedLanguageIDKey, "ja");
    // The text "false", not the boolean. Read as a boolean it would mean "not manual", and the
    // call would return nothing.
    settings.setString(kLanguagePreferenceIsManualKey, "false");
    // Not a boolean, so the stored id alone decides: manual.
    EXPECT_EQ(storedManualLanguageID(settings), "ja");
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), true);
}

TEST_F(StoredManualLanguageTest, NotManualChangesNothing) {
    settings.setString(kSelectedLanguageIDKey, "de_DE");
    settings.setBool(kLanguagePreferenceIsManualKey, false);
    // A false flag ends the call before normalising, which is why "de_DE" stays as it was stored.
    EXPECT_EQ(storedManualLanguageID(settings), std::nullopt);
    EXPECT_EQ(settings.string(kSelectedLanguageIDKey), "de_DE");
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), false);

    SettingsStore empty(folder.path() / "empty.json");
    // Reading a store with neither key must not create them.
    EXPECT_EQ(storedManualLanguageID(empty), std::nullopt);
    EXPECT_FALSE(empty.contains(kSelectedLanguageIDKey));
    EXPECT_FALSE(empty.contains(kLanguagePreferenceIsManualKey));
}

TEST_F(StoredManualLanguageTest, ManualFlagWithoutUsableIdIsRepaired) {
    settings.setBool(kLanguagePreferenceIsManualKey, true);
    EXPECT_EQ(storedManualLanguageID(settings), std::nullopt);
    // The flag without an id is a contradiction, settled by clearing the flag.
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), false);

    settings.setValue(kSelectedLanguageIDKey, 42);  // not text
    // The previous call cleared the flag. It has to be true again, because with false the stored
    // number would be left untouched.
    settings.setBool(kLanguagePreferenceIsManualKey, true);
    EXPECT_EQ(storedManualLanguageID(settings), std::nullopt);
    // A value of the wrong type is treated like an unsupported id: the key is removed, not merely
    // ignored.
    EXPECT_FALSE(settings.contains(kSelectedLanguageIDKey));
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), false);
}

}  // namespace
}  // namespace zantoro
