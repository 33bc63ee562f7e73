/*
 * Takes one store, one localization and one settings file through every supported language in turn
 * and checks after each step that all three agree on the chosen id. The expected texts come from
 * tables loaded separately with loadTable, so the lookup is not compared with itself. Because the
 * same objects serve the whole walk, a text kept from the previous language shows up as a
 * mismatch. The walk ends with a return to English.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/app_language.h"
#include "localization/app_language_store.h"
#include "localization/app_localization.h"
#include "localization/language_id.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// Counts matches that do not overlap, so "aa" occurs once in "aaa". The part must not be empty: an
// empty one is found again at the same place and the search would not advance.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Each search resumes behind the last match: for "{file} {file}" the matches lie at 0 and 7,
    // the searches start at 0, 6 and 13, and the count is 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Keys with placeholders, filled with values a user would see. Every value is distinct and free of braces,
// so each one must show up exactly as often as its placeholder appears in the English text.
struct LookupCase {
    std::string key;
    TextArguments arguments;
};

// A value must also stay out of the fixed words of every translation and out of the other values
// of its case, because occurrences() would count those hits too and the comparison with English
// would fail.
const std::vector<LookupCase> kCases = {
    {"banner.exportSaved", {{"file", "Night Drive (Punchy).wav"}}},
    {"export.complete.detail", {{"file", "Night Drive (Punchy).wav"}, {"folder", "/home/ana/Music/Masters"}}},
    {"controls.deliveryPreset.target", {{"loudness", "-14.0"}, {"peak", "-1.00 dBTP"}}},
    {"meters.accessibility", {{"title", "Limiter"}, {"state", "Engaged"}, {"value", "-2.4 dB"}}},
    {"meters.levelAccessibility", {{"peak", "-0.8"}, {"rms", "-11.3"}}},
    {"sidebar.removeTrack.message", {{"track", "Night Drive"}}},
    {"transport.stopReturnLoopStart", {{"time", "1:07.25"}}},
    {"renderNote.engineReadyForAb", {{"engine", "Local Mastering Engine"}}},
    {"controls.masteringStrength.value.stronger", {{"value", "+1.5"}}},
    {"about.version", {{"version", "2.3.1"}}},
    {"alert.libraryUnreadable.backupLoaded",
     {{"file", "/home/ana/.local/share/Zantoro/Library/library.unreadable-20261215-101500.json"}}},
    {"alert.libraryUnreadable.songsKept", {{"count", "3"}}},
};

ResourceBundle shippedBundle() {
    return ResourceBundle(fs::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin", ZANTORO_TEST_RESOURCES);
}

// The language menu walks through every language; each switch must show that language's own texts with
// the values filled in, and nothing of the previous language may linger.
TEST(LanguageSwitch, EveryLanguageResolvesPlaceholderTextsFromItsOwnTable) {
    // Declared before the settings store so that it outlives it; the store's file lies inside this
    // folder.
    testing::TemporaryFolder folder;
    SettingsStore settings(folder.path() / "settings.json");
    AppLocalization localization(shippedBundle(), settings);
    AppLanguageStore store("en");
    std::vector<std::string> announced;
    store.addObserver([&](const std::string& id) { announced.push_back(id); });

    const TranslationTable english = AppLocalization::loadTable(shippedBundle(), "en");
    ASSERT_FALSE(english.empty()) << "en.json is missing from the build's resources";
    // Stops the test here if a key is absent, so the later english.at() calls cannot throw.
    for (const auto& c : kCases) ASSERT_TRUE(english.contains(c.key)) << "en.json lacks " << c.key;

    const auto& languages = AppLanguage::supportedLanguages();
    ASSERT_EQ(languages.size(), 42u);
    for (const auto& language : languages) {
        const std::string& id = language.id;
        SCOPED_TRACE("language " + id);

        EXPECT_EQ(store.chooseLanguage(localization, id), id);
        EXPECT_EQ(store.selectedLanguageID(), id);
        EXPECT_EQ(localization.currentLanguageID(), id);
        EXPECT_EQ(store.textDirection(), language.textDirection);
        EXPECT_EQ(settings.string(kSelectedLanguageIDKey), id);
        EXPECT_EQ(storedManualLanguageID(settings), id);

        const TranslationTable table = id == "en" ? english : AppLocalization::loadTable(shippedBundle(), id);
        if (table.empty()) {
            // A language without its table would silently show English; that is a missing translation.
            ADD_FAILURE() << "no translation table for " << id << " (Localization/" << id
                          << ".json is missing or does not decode)";
            // Goes on with the next language, so one run reports each missing table. Falling
            // through would hit the ASSERT below and end the whole test.
            continue;
        }

        size_t differingFromEnglish = 0;
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.key);
            auto own = table.find(c.key);
            ASSERT_NE(own, table.end()) << id << ".json lacks " << c.key;
            const std::string& englishText = english.at(c.key);

            const std::string shown = localization.text(c.key, c.arguments);
            EXPECT_NE(shown, c.key);
            EXPECT_EQ(shown.find('{'), std::string::npos) << "placeholder left in \"" << shown << "\"";
            EXPECT_EQ(shown.find('}'), std::string::npos) << "\"" << shown << "\"";
            // The English text sets the expected number: if it holds {file} once, the file name
            // must appear once in the translation, wherever its word order puts it.
            for (const auto& [name, value] : c.arguments)
                EXPECT_EQ(occurrences(shown, value), occurrences(englishText, "{" + name + "}"))
                    << "value of {" << name << "} in \"" << shown << "\"";

            EXPECT_EQ(shown, AppLocalization::substitute(own->second, c.arguments));
            // Some translations may rightly equal the English text, so a single match is no
            // failure. Only texts that differ are held against English, and their number is
            // checked after the loop.
            if (own->second != englishText) {
                ++differingFromEnglish;
                EXPECT_NE(shown, AppLocalization::substitute(englishText, c.arguments))
                    << "shows English instead of the " << id << " text";
            }
        }
        if (id != "en") {
            EXPECT_GT(differingFromEnglish, 0u) << id << " shows English for every key looked up";
        }

        // File and folder names are the user's own: braces inside them are shown as written.
        const std::string literal = localization.text("export.complete.detail",
                                                      {{"file", "{folder}.wav"}, {"folder", "/srv/Exports"}});
        // The file name itself looks like a placeholder. If filled-in values were scanned again,
        // its {folder} would turn into "/srv/Exports": this count would drop to 0 and the next one
        // would be too high.
        EXPECT_EQ(occurrences(literal, "{folder}.wav"), 1u) << literal;
        EXPECT_EQ(occurrences(literal, "/srv/Exports"),
                  occurrences(english.at("export.complete.detail"), "{folder}"))
            << literal;
    }
    // Checked before the return to English below, which is a further choice and not part of this
    // count.
    EXPECT_EQ(announced.size(), languages.size()) << "every switch changes the selected language";
    if (!announced.empty()) {
        EXPECT_EQ(announced.back(), languages.back().id);
    }

    // Back to English after the last language: the English texts return.
    EXPECT_EQ(store.chooseLanguage(localization, "en"), "en");
    for (const auto& c : kCases)
        EXPECT_EQ(localization.text(c.key, c.arguments),
                  AppLocalization::substitute(english.at(c.key), c.arguments))
            << c.key;
}

}  // namespace
}  // namespace zantoro
