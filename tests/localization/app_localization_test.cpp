/*
 * Exercises text lookup, language switching, placeholder substitution, the start-up choice and
 * observer notification with documents in a temporary folder. The fixture writes small English and
 * German documents, and its tests build an AppLocalization over them, so a test that wants other
 * bytes must write them before the constructor or setLanguage runs. Chosen languages reach the
 * settings file when persist is true or when AppLanguageStore makes the choice. The substitution
 * and observer-removal tests need no files and stand outside the fixture.
 */
#include "localization/app_localization.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "localization/app_language_store.h"
#include "localization/language_id.h"
#include "localization/startup_language.h"
#include "platform/atomic_file.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

class AppLocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "Localization");
        // "only.english" and "meters.shave" have no German counterpart, so a lookup under German
        // has to fall back. "empty.text" is present but empty, which separates an empty
        // translation from a missing one.
        writeDocument("en", R"({"common.ok": "OK", "banner.exportSaved": "Saved {file}",
                                "controls.deliveryPreset.clubDj": "Club / DJ", "only.english": "English only",
                                "empty.text": "", "meters.shave": "Shave {value}"})");
        // The json delimiter is needed because "Club / DJ (de)" contains a bracket followed by a
        // quote, which would end a plain raw string early.
        writeDocument("de", R"json({"common.ok": "OK", "banner.exportSaved": "{file} gesichert",
                                "controls.deliveryPreset.clubDj": "Club / DJ (de)", "empty.text": ""})json");
    }

    fs::path root() const { return folder.path() / "share" / "zantoro"; }
    ResourceBundle bundle() const { return ResourceBundle(folder.path() / "bin", root()); }
    // Replaces a document of the same id, so tests can overwrite what SetUp wrote. The
    // Localization folder must already exist.
    void writeDocument(const std::string& id, std::string_view bytes) {
        writeFileAtomically(root() / "Localization" / (id + ".json"), bytes);
    }

    testing::TemporaryFolder folder;
    // Must stay below folder: members are built in declaration order and this initializer reads
    // folder.path(). Destruction runs in reverse, so the store goes before its folder.
    SettingsStore settings{folder.path() / "config" / "settings.json"};
};

TEST_F(AppLocalizationTest, FallsBackToEnglishThenToTheKey) {
    AppLocalization localization(bundle(), settings);
    EXPECT_EQ(localization.currentLanguageID(), "en");
    EXPECT_EQ(localization.text("controls.deliveryPreset.clubDj"), "Club / DJ");
    // The return value is the id really selected, here "de" after normalising "de_DE", not the
    // text passed in.
    EXPECT_EQ(localization.setLanguage("de_DE", false), "de");
    EXPECT_EQ(localization.text("controls.deliveryPreset.clubDj"), "Club / DJ (de)");
    EXPECT_EQ(localization.text("only.english"), "English only");
    EXPECT_EQ(localization.text("missing.everywhere"), "missing.everywhere");
    // Both documents hold "" for this key. An empty value counts as found, so neither the key nor
    // another language's text replaces it.
    EXPECT_EQ(localization.text("empty.text"), "");
    EXPECT_EQ(localization.text("banner.exportSaved", {{"file", "Song.wav"}}), "Song.wav gesichert");
    EXPECT_FALSE(settings.contains(kSelectedLanguageIDKey)) << "persist false stores nothing";
}

TEST_F(AppLocalizationTest, MissingDocumentShowsEnglish) {
    AppLocalization localization(bundle(), settings);
    // "ja" is a supported id without a document in this bundle. It is still selected, and its
    // lookups then show English; an unsupported id selects "en" instead.
    EXPECT_EQ(localization.setLanguage("ja", false), "ja");
    EXPECT_EQ(localization.text("controls.deliveryPreset.clubDj"), "Club / DJ");
    EXPECT_EQ(localization.setLanguage("en", false), "en");
    EXPECT_EQ(localization.text("common.ok"), "OK");
}

TEST_F(AppLocalizationTest, UnsupportedLanguageSelectsEnglishAndPersists) {
    AppLocalization localization(bundle(), settings);
    // German is selected first, so the English text below proves a real switch and not just the
    // initial state.
    localization.setLanguage("de", false);
    EXPECT_EQ(localization.setLanguage("xx", true), "en");
    EXPECT_EQ(localization.text("controls.deliveryPreset.clubDj"), "Club / DJ");
    // The resolved id is stored, not the request: "xx" is saved as "en" and "zh_hant_hk" as
    // "zh-HK".
    EXPECT_EQ(settings.string(kSelectedLanguageIDKey), "en");
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), true);
    EXPECT_EQ(localization.setLanguage("zh_hant_hk", true), "zh-HK");
    EXPECT_EQ(settings.string(kSelectedLanguageIDKey), "zh-HK");
}

TEST_F(AppLocalizationTest, MalformedDocumentsGiveEmptyTables) {
    // One bad value or a cut-off end rejects the whole document. The UTF-8 row is an ordinary
    // literal because a raw string would keep \xFF as four characters; the escape ends at K, which
    // is not a hex digit.
    const std::string malformed[] = {
        R"({"common.ok": 1})",                 // a number as a value
        "{\"common.ok\": \"O\xFFK\"}",         // invalid UTF-8
        R"(["common.ok", "OK"])",              // not an object
        R"({"common.ok": "OK")",               // truncated
        R"({"nested": {"common.ok": "OK"}})",  // not flat
        "",
    };
    for (const auto& bytes : malformed) {
        // Written before the constructor runs, so this pass starts from the malformed English
        // bytes.
        writeDocument("en", bytes);
        AppLocalization localization(bundle(), settings);
        EXPECT_EQ(localization.text("common.ok"), "common.ok") << bytes;
        // Another language's malformed document falls back to English (here: the key).
        writeDocument("de", bytes);
        localization.setLanguage("de", false);
        // The fixture's German document had this key, so getting the key back shows that the
        // malformed replacement was read and that no entry of the old one survived.
        EXPECT_EQ(localization.text("banner.exportSaved"), "banner.exportSaved") << bytes;
    }
    // An absent English document behaves like a malformed one: construction succeeds and lookups
    // return the key.
    fs::remove(root() / "Localization" / "en.json");
    AppLocalization withoutEnglish(bundle(), settings);
    EXPECT_EQ(withoutEnglish.text("common.ok"), "common.ok");
}

TEST(AppLocalizationSubstitute, PlaceholderTable) {
    struct Case {
        std::string text;
        TextArguments arguments;
        std::string expected;
    };
    // Names match exactly, including case and spaces, and unknown placeholders keep their braces.
    // Inserted values are not scanned again: with file "{folder}.wav" and folder "Music", "{file}
    // in {folder}" gives "{folder}.wav in Music". The row after it reverses the dependency, so
    // replacing one argument after another fails one of the two rows whichever goes first. In
    // "{{value}}" the outer braces are plain text, giving "{1}".
    const Case cases[] = {
        {"Gain {value}", {{"value", "+1.5"}}, "Gain +1.5"},
        {"Gain {Value}", {{"value", "+1.5"}}, "Gain {Value}"},
        {"{value} and {value}", {{"value", "x"}}, "x and x"},
        {"{file} in {folder}", {{"file", "a.wav"}}, "a.wav in {folder}"},
        {"{file} in {folder}", {{"file", "{folder}.wav"}, {"folder", "Music"}}, "{folder}.wav in Music"},
        {"{folder}: {file}", {{"file", "x"}, {"folder", "{file}"}}, "{file}: x"},
        {"{{value}}", {{"value", "1"}}, "{1}"},
        {"{ value }", {{"value", "1"}}, "{ value }"},
        {"open {value", {{"value", "1"}}, "open {value"},
        {"}{value}{", {{"value", "1"}}, "}1{"},
        {"{}", {{"", "empty"}}, "empty"},
        {"Peak {peak} dB, RMS {rms} dB", {{"peak", "-1.0"}, {"rms", "-14.2"}}, "Peak -1.0 dB, RMS -14.2 dB"},
        {"", {{"value", "1"}}, ""},
        {"Größe {value} – fertig", {{"value", "½"}}, "Größe ½ – fertig"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLocalization::substitute(c.text, c.arguments), c.expected) << c.text;
}

TEST_F(AppLocalizationTest, LookupIsSafeWhileTheLanguageChanges) {
    AppLocalization localization(bundle(), settings);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Readers count mismatches here, and the total is checked once after they have been joined.
    std::atomic<int> unexpected{0};
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                std::string text = localization.text("controls.deliveryPreset.clubDj");
                // Either language may be current at the moment of the call. The key itself or a
                // mixed text would mean a reader saw a half-finished switch.
                if (text != "Club / DJ" && text != "Club / DJ (de)") ++unexpected;
            }
        });
    // Even steps select English and odd ones German, so the table changes under the readers.
    // Persist is false, which keeps settings writes out of the loop.
    for (int i = 0; i < 200; ++i) localization.setLanguage(i % 2 ? "de" : "en", false);
    stop = true;
    // The stop flag must be set first or join would wait forever. Joining also has to come before
    // the locals go out of scope, since the threads hold references to them.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected, 0);
}

TEST_F(AppLocalizationTest, StartupChoiceOrder) {
    struct Case {
        // No value here or in manualFlag means that the key is not written at all, which differs
        // from storing false.
        std::optional<std::string> storedID;
        std::optional<bool> manualFlag;
        std::vector<std::string> system;
        std::string expected;
    };
    // Unsupported system languages are skipped, so "tlh" then "pt_BR" gives "pt". English is the
    // answer when nothing in the list is usable.
    const Case cases[] = {
        {"de_DE", true, {"fr_FR"}, "de"},  // manual choice wins
        {"de", false, {"fr_FR"}, "fr"},    // not manual: the system's languages
        {std::nullopt, std::nullopt, {"tlh", "pt_BR"}, "pt"},
        {"xx", true, {"ja_JP"}, "ja"},  // unusable manual choice is dropped
        {std::nullopt, std::nullopt, {"tlh"}, "en"},
        {std::nullopt, std::nullopt, {}, "en"},
    };
    for (const auto& c : cases) {
        // A new settings file for each row keeps one row's stored choice from deciding the next.
        testing::TemporaryFolder configFolder;
        SettingsStore store(configFolder.path() / "settings.json");
        if (c.storedID) store.setString(kSelectedLanguageIDKey, *c.storedID);
        if (c.manualFlag) store.setBool(kLanguagePreferenceIsManualKey, *c.manualFlag);
        AppLocalization localization(bundle(), store);
        EXPECT_EQ(chooseStartupLanguage(localization, store, c.system), c.expected);
        EXPECT_EQ(localization.currentLanguageID(), c.expected);
        // The start-up choice itself is never stored as a manual choice.
        if (!c.storedID || c.expected != "de") {
            // Comparing with true accepts both a false and an absent flag. The condition leaves
            // out the first row, whose manual flag was already true.
            EXPECT_NE(store.boolean(kLanguagePreferenceIsManualKey), true);
        }
    }
}

TEST_F(AppLocalizationTest, LanguageStoreFollowsTheMenuAndReportsDirection) {
    AppLocalization localization(bundle(), settings);
    AppLanguageStore store("en");
    std::vector<std::string> seen;
    auto observer = store.addObserver([&](const std::string& id) { seen.push_back(id); });

    EXPECT_EQ(store.textDirection(), AppLanguageTextDirection::leftToRight);
    // "iw" is the older code for Hebrew. One call updates the store, the localization and the
    // settings, and the lines below check all three.
    EXPECT_EQ(store.chooseLanguage(localization, "iw"), "he");
    EXPECT_EQ(store.selectedLanguageID(), "he");
    EXPECT_EQ(localization.currentLanguageID(), "he");
    EXPECT_EQ(settings.string(kSelectedLanguageIDKey), "he");
    EXPECT_EQ(settings.boolean(kLanguagePreferenceIsManualKey), true);
    EXPECT_EQ(store.chooseLanguage(localization, "tlh"), "en");
    store.setSelectedLanguageID("en");  // same id: nobody is told
    // Registering does not report the current "en". The second entry comes from "tlh", which fell
    // back to "en" and so changed the selection from "he".
    EXPECT_EQ(seen, (std::vector<std::string>{"he", "en"}));

    store.removeObserver(observer);
    store.setSelectedLanguageID("ar");
    EXPECT_EQ(seen.size(), 2u);

    struct Case {
        const char* id;
        AppLanguageTextDirection expected;
    };
    const Case cases[] = {
        {"ar", AppLanguageTextDirection::rightToLeft}, {"he", AppLanguageTextDirection::rightToLeft},
        {"ur", AppLanguageTextDirection::rightToLeft}, {"de", AppLanguageTextDirection::leftToRight},
        {"xx", AppLanguageTextDirection::leftToRight}, {"AR", AppLanguageTextDirection::leftToRight},
    };
    for (const auto& c : cases) {
        // This setter takes the id as given, without the normalising that chooseLanguage does.
        // "AR" therefore matches no language and reads left to right, as "xx" does.
        store.setSelectedLanguageID(c.id);
        EXPECT_EQ(store.textDirection(), c.expected) << c.id;
    }
}

TEST(AppLanguageStore, ObserverMayRemoveItselfOrOthersWhileNotified) {
    AppLanguageStore store("en");
    int first = 0, second = 0;
    // Declared before the first observer because that lambda captures it by reference; the real id
    // is assigned after the second registration.
    AppLanguageStore::ObserverID secondID = 0;
    AppLanguageStore::ObserverID firstID = store.addObserver([&](const std::string&) {
        ++first;
        store.removeObserver(firstID);
        store.removeObserver(secondID);
    });
    secondID = store.addObserver([&](const std::string&) { ++second; });
    // The first observer removes both while this notification is running, so the second must be
    // skipped in the same round. The change to "fr" then finds nobody to tell, leaving the counts
    // at 1 and 0.
    store.setSelectedLanguageID("de");
    store.setSelectedLanguageID("fr");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace zantoro
