/*
 * Holds the translation tables against the two lists kept here, the keys the interface uses and
 * the placeholders each text receives. English is compared with the lists, and the tables in the
 * source tree are compared with English, so English is the link between the lists and the other
 * languages. Two small brace parsers support this: one rejects malformed text and returns the
 * distinct names, the other counts repeats in text that is well formed. A last test walks the
 * build's own tables through the language choice.
 */
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localization/app_language.h"
#include "localization/app_localization.h"
#include "platform/atomic_file.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "platform/utf8.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// Every key the interface looks up. The English table must hold all of them.
const std::vector<std::string> kInterfaceKeys = {
    "about.version",
    "alert.libraryAudioRecovered",
    "alert.libraryAudioRecovered.title",
    "alert.libraryUnreadable.audioFolder",
    "alert.libraryUnreadable.backupLoaded",
    "alert.libraryUnreadable.songsKept",
    "alert.libraryUnreadable.startedEmpty",
    "banner.chooseAudioForPlayback",
    "banner.chooseSongBeforeLoop",
    "banner.controlsReset",
    "banner.controlsResetToRenderedMaster",
    "banner.exportAlreadyInProgress",
    "banner.exportSaved",
    "banner.importBeforeExporting",
    "banner.importBeforeMasteredPreview",
    "banner.importBeforeMastering",
    "banner.importedCutShortMasteringNow",
    "banner.importedMasteringNow",
    "banner.loadingTrackFromLibrary",
    "banner.masterTrackBeforeSettings",
    "banner.masterVersionPreparing",
    "banner.masterVersionReady",
    "banner.masteringBeforePlayback",
    "banner.noSettingsOnClipboard",
    "banner.notesSaved",
    "banner.removedFromLibrary",
    "banner.settingsAppliedCurrentVersion",
    "banner.settingsCopied",
    "banner.settingsPasted",
    "banner.settingsPresetAppliedTo",
    "banner.settingsPresetOpened",
    "banner.settingsPresetSaved",
    "banner.settingsPresetSongRemoved",
    "banner.trackMasteredLocally",
    "banner.waitBeforeExporting",
    "banner.waitBeforeRemoving",
    "common.active",
    "common.cancel",
    "common.close",
    "common.done",
    "common.inactive",
    "common.ok",
    "common.remove",
    "common.reset",
    "controls.air.subtitle",
    "controls.air.title",
    "controls.ambience.subtitle",
    "controls.ambience.title",
    "controls.bass.subtitle",
    "controls.bass.title",
    "controls.bassTightness.subtitle",
    "controls.bassTightness.title",
    "controls.deliveryPreset.appleAlbum",
    "controls.deliveryPreset.clubDj",
    "controls.deliveryPreset.manual",
    "controls.deliveryPreset.streamingLoud",
    "controls.deliveryPreset.streamingSafe",
    "controls.deliveryPreset.target",
    "controls.deliveryPreset.title",
    "controls.loudness.subtitle",
    "controls.loudness.title",
    "controls.masterVersion",
    "controls.masteringStrength.subtitle",
    "controls.masteringStrength.title",
    "controls.masteringStrength.value.default",
    "controls.masteringStrength.value.gentler",
    "controls.masteringStrength.value.stronger",
    "controls.mixClarity.subtitle",
    "controls.mixClarity.title",
    "controls.mudCleanup.subtitle",
    "controls.mudCleanup.title",
    "controls.resetMasteringOptions",
    "controls.smoothness.subtitle",
    "controls.smoothness.title",
    "controls.stereoWidth.subtitle",
    "controls.stereoWidth.title",
    "controls.tone.subtitle",
    "controls.tone.title",
    "controls.truePeak.subtitle",
    "controls.truePeak.title",
    "controls.vocalFocus.subtitle",
    "controls.vocalFocus.title",
    "controls.warmth.subtitle",
    "controls.warmth.title",
    "error.cachedMasteredAudioMissing",
    "error.dropFailed.title",
    "error.exportFailed.title",
    "error.exportFolderTakesNoFile",
    "error.importFailed.title",
    "error.librarySaveFailed.title",
    "error.libraryTrackFailed.title",
    "error.libraryUnreadable.title",
    "error.localMasteringFailed.title",
    "error.masterVersionCreateFailed",
    "error.previewFailed.title",
    "error.previewSwitchFailed",
    "error.previewSwitchFailedPaused",
    "error.selectedSongUnavailable",
    "error.selectedSongUnreadable",
    "error.settingsFailed.title",
    "error.settingsUnreadable",
    "error.waitForExportPass",
    "export.action.encoding",
    "export.action.writing",
    "export.chooseFormat.detail",
    "export.chooseFormat.title",
    "export.chooseSaveLocation.detail",
    "export.chooseSaveLocation.title",
    "export.complete.detail",
    "export.complete.title",
    "export.export",
    "export.exporting",
    "export.masteringBeforeExport.detail",
    "export.masteringBeforeExport.title",
    "export.preparingAudio.detail",
    "export.preparingAudio.title",
    "export.preparingExport.detail",
    "export.preparingExport.title",
    "export.remasteringBeforeExport.detail",
    "export.remasteringBeforeExport.title",
    "export.saveDialog.title",
    "export.writingFile.detail",
    "exportFormat.m4a.subtitle",
    "exportFormat.mp3.subtitle",
    "exportFormat.wav.subtitle",
    "exportProgress.ready",
    "exportProgress.showInFinder",
    "exportProgress.working",
    "help.addOrDropAudio",
    "help.doubleClickReset",
    "help.emailSupport",
    "help.loudnessPlatform",
    "help.removeTrack",
    "help.showPlatformReference",
    "help.truePeakPlatform",
    "help.waitForTrack",
    "import.addTrack",
    "import.chooseLocalAudio",
    "import.dropAudioHere",
    "import.dropToImport",
    "masterVersion.balanced",
    "masterVersion.dense",
    "masterVersion.open",
    "masterVersion.punchy",
    "menu.about",
    "menu.checkForUpdates",
    "menu.contactSupport",
    "menu.language",
    "menu.support",
    "meters.accessibility",
    "meters.clipper",
    "meters.gainReduction",
    "meters.levelAccessibility",
    "meters.limiter",
    "meters.peakShort",
    "meters.rmsShort",
    "meters.shave",
    "previewSource.mastered",
    "previewSource.original",
    "previewSource.pending",
    "renderNote.engineReadyForAb",
    "renderNote.engineReadyForExport",
    "renderNote.exportFailed",
    "renderNote.localMasteringFailed",
    "renderNote.masterVersionReady",
    "renderNote.queuedLocalMastering",
    "renderNote.renderedMasterReadyForExport",
    "renderNote.restoredFromLocalLibrary",
    "renderNote.waitingForLocalMastering",
    "settings.copy",
    "settings.open",
    "settings.paste",
    "settings.save",
    "settings.scope.caption",
    "settingsPreset.open.prompt",
    "settingsPreset.open.title",
    "settingsPreset.save.prompt",
    "settingsPreset.save.title",
    "sidebar.importTip",
    "sidebar.library",
    "sidebar.removeTrack.message",
    "sidebar.removeTrack.title",
    "sidebar.subtitle",
    "startup.libraryInUse.message",
    "startup.libraryInUse.title",
    "track.importedJustNow",
    "track.recoveredName",
    "track.recoveredSubtitle",
    "trackNotes.button",
    "trackNotes.help",
    "trackNotes.placeholder",
    "trackNotes.save",
    "trackNotes.title",
    "transport.back3",
    "transport.forward3",
    "transport.goToLoopStart",
    "transport.goToStart",
    "transport.loading",
    "transport.loadingTrack",
    "transport.loop",
    "transport.loudnessMatch",
    "transport.paused",
    "transport.play",
    "transport.playing",
    "transport.stop",
    "transport.stopReturnLoopStart",
    "transport.stopReturnTo",
    "waveform.addLocalAudio",
    "waveform.buildingLocalMaster",
    "waveform.dropOrSelect",
    "waveform.loading",
    "waveform.masteringTrack",
    "waveform.noSourceAudio.mastered",
    "waveform.noSourceAudio.original",
    "waveform.noSourceAudio.title",
};

// The placeholders each key's text receives; keys not listed here receive none.
const std::map<std::string, std::set<std::string>> kPlaceholders = {
    {"about.version", {"version"}},
    {"alert.libraryAudioRecovered", {"count", "folder"}},
    {"alert.libraryUnreadable.audioFolder", {"folder"}},
    {"alert.libraryUnreadable.backupLoaded", {"file"}},
    {"alert.libraryUnreadable.songsKept", {"count"}},
    {"alert.libraryUnreadable.startedEmpty", {"file"}},
    {"banner.exportSaved", {"file"}},
    {"banner.importedCutShortMasteringNow", {"track", "read", "stated"}},
    {"banner.importedMasteringNow", {"track"}},
    {"banner.masterVersionPreparing", {"version"}},
    {"banner.masterVersionReady", {"version"}},
    {"banner.masteringBeforePlayback", {"original"}},
    {"banner.removedFromLibrary", {"track"}},
    {"banner.settingsPresetAppliedTo", {"track"}},
    {"banner.settingsPresetSaved", {"file"}},
    {"banner.settingsPresetSongRemoved", {"track"}},
    {"banner.trackMasteredLocally", {"track"}},
    {"controls.deliveryPreset.target", {"loudness", "peak"}},
    {"controls.masteringStrength.value.gentler", {"value"}},
    {"controls.masteringStrength.value.stronger", {"value"}},
    {"error.exportFolderTakesNoFile", {"folder"}},
    {"error.masterVersionCreateFailed", {"version"}},
    {"error.previewSwitchFailed", {"chosen", "heard", "reason"}},
    {"error.previewSwitchFailedPaused", {"chosen", "heard", "reason"}},
    {"export.action.encoding", {"format"}},
    {"export.action.writing", {"format"}},
    {"export.chooseSaveLocation.detail", {"format"}},
    {"export.complete.detail", {"file", "folder"}},
    {"export.saveDialog.title", {"format"}},
    {"export.writingFile.detail", {"file"}},
    {"help.doubleClickReset", {"title"}},
    {"meters.accessibility", {"title", "state", "value"}},
    {"meters.gainReduction", {"value"}},
    {"meters.levelAccessibility", {"peak", "rms"}},
    {"meters.shave", {"value"}},
    {"previewSource.pending", {"source"}},
    {"renderNote.engineReadyForAb", {"engine"}},
    {"renderNote.engineReadyForExport", {"engine"}},
    {"renderNote.masterVersionReady", {"version"}},
    {"sidebar.removeTrack.message", {"track"}},
    {"track.recoveredName", {"number"}},
    {"transport.stopReturnLoopStart", {"time"}},
    {"transport.stopReturnTo", {"time"}},
};

// The placeholder names of a text, or no value when its braces are not well formed: every "{" must open
// a name of ASCII letters and digits closed by "}", and no "}" may stand alone.
std::optional<std::set<std::string>> placeholdersOf(const std::string& text) {
    // A set drops repeats, so "{file} then {file}" yields one name; placeholderCounts keeps the
    // number. An empty set means well-formed text without placeholders, which is a different
    // answer from no value.
    std::set<std::string> names;
    for (size_t i = 0; i < text.size(); ++i) {
        // The closing brace of a good placeholder is jumped over below, so one met here has no
        // opener. In "{file}}" the name ends at index 5 and the second brace at index 6 is
        // rejected.
        if (text[i] == '}') return std::nullopt;
        if (text[i] != '{') continue;
        // Takes the nearest closing brace without looking for another opener in between. For
        // "{file{x}" the name becomes "file{x", and the character check then refuses it because of
        // the inner brace.
        size_t close = text.find('}', i + 1);
        // Covers an unclosed brace and the empty name "{}". Without the first test "{file" would
        // pass as "file", and setting i to npos would make the loop's increment wrap to 0 and scan
        // the text forever.
        if (close == std::string::npos || close == i + 1) return std::nullopt;
        std::string name = text.substr(i + 1, close - i - 1);
        // Explicit ASCII ranges keep the answer independent of the locale and also work for the
        // bytes of non-ASCII UTF-8 characters, which may be negative as char. A placeholder name
        // translated with an accented letter is therefore refused.
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return std::nullopt;
        names.insert(name);
        // Leaves i on the closing brace, so the loop's increment continues with the character
        // after it.
        i = close;
    }
    return names;
}

// How often each placeholder stands in a well-formed text: a translation must carry every value as
// often as English does.
std::map<std::string, int> placeholderCounts(const std::string& text) {
    // Counts names without judging them, so callers should first know from placeholdersOf that the
    // braces are well formed. Text without placeholders gives an empty map.
    std::map<std::string, int> counts;
    // Resuming just behind the opening brace is enough, because a well-formed name holds no
    // further "{" that could be counted by mistake.
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        size_t close = text.find('}', open + 1);
        // An unclosed brace ends the count and keeps what was found before it: "{a} {b" gives one
        // "a" and nothing for "b".
        if (close == std::string::npos) break;
        // The subscript creates a missing name with 0, so its first occurrence makes it 1.
        ++counts[text.substr(open + 1, close - open - 1)];
    }
    return counts;
}

// Tests the two helpers by themselves, since the table tests below can only be as strict as these
// are.
TEST(TranslationTables, PlaceholderCheckerCatchesMalformedBraces) {
    EXPECT_EQ(placeholderCounts("{file} then {file} in {folder}"),
              (std::map<std::string, int>{{"file", 2}, {"folder", 1}}));
    EXPECT_EQ(placeholdersOf("Saved {file} in {folder}"), (std::set<std::string>{"file", "folder"}));
    // An optional without a value is unequal to every set, so this passes only if plain text is
    // accepted and found to have no placeholders.
    EXPECT_EQ(placeholdersOf("plain"), std::set<std::string>{});
    // Together these reach each way to fail: no closing brace, a closing brace without an opener,
    // an empty name, and a character that is not allowed in a name. "{{file}}" belongs to the last
    // kind, as its name is read as "{file".
    for (const char* bad : {"{file", "file}", "{}", "{fi le}", "{{file}}", "{file}}", "{file{x}"})
        EXPECT_FALSE(placeholdersOf(bad)) << bad;
}

// Leads to the resources prepared for the tests, whereas EveryTableMatchesEnglish reads the source
// tree. A table can therefore pass there and still be absent here.
ResourceBundle testBundle() {
    return ResourceBundle(fs::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin", ZANTORO_TEST_RESOURCES);
}

TEST(TranslationTables, EnglishHoldsEveryInterfaceKey) {
    testing::TemporaryFolder folder;
    SettingsStore settings(folder.path() / "settings.json");
    // No language is set on this object and its settings file lies in a new temporary folder; the
    // lookups below expect English in that state.
    AppLocalization localization(testBundle(), settings);
    TranslationTable english = AppLocalization::loadTable(testBundle(), "en");
    ASSERT_FALSE(english.empty()) << "en.json is missing or does not decode as a flat object of texts";

    // Pins the length of the list, so adding or removing a key has to be done here as well.
    EXPECT_EQ(kInterfaceKeys.size(), 215u);
    for (const auto& key : kInterfaceKeys) {
        // Ends the test at the first missing key, because at() on the next line would throw for
        // it.
        ASSERT_TRUE(english.contains(key)) << "en.json lacks " << key;
        const std::string& text = english.at(key);
        // Trimming first means that a text of only spaces or line breaks counts as empty.
        EXPECT_FALSE(trimWhitespaceAndNewlines(text).empty()) << key;
        EXPECT_NE(text, key) << key;
        // Called without arguments, the lookup must return the table's text unchanged, with
        // placeholders such as {file} still in it.
        EXPECT_EQ(localization.text(key), text) << key;
        auto names = placeholdersOf(text);
        // Must be an ASSERT: names is dereferenced below, which is undefined when the optional
        // holds no value.
        ASSERT_TRUE(names) << key << ": malformed braces in \"" << text << "\"";
        // A key without an entry is expected to have no placeholders at all. Comparing whole sets
        // catches both a name the text lacks and one that would receive no value.
        auto expected = kPlaceholders.find(key);
        EXPECT_EQ(*names, expected == kPlaceholders.end() ? std::set<std::string>{} : expected->second)
            << key << ": \"" << text << "\"";
    }
    // The loop above starts from the interface keys, so a misspelled key in kPlaceholders would
    // never be consulted there. This opposite direction finds it.
    for (const auto& [key, names] : kPlaceholders)
        EXPECT_NE(std::find(kInterfaceKeys.begin(), kInterfaceKeys.end(), key), kInterfaceKeys.end()) << key;

    // Filled in through the lookup, every placeholder disappears.
    TextArguments all;
    // One map holds every name of every key, so each lookup below also receives arguments its text
    // does not use. The value "X" has no brace, so a brace in the result must come from the text.
    for (const auto& [key, names] : kPlaceholders)
        for (const auto& name : names) all[name] = "X";
    for (const auto& [key, names] : kPlaceholders)
        EXPECT_EQ(localization.text(key, all).find('{'), std::string::npos) << key;
}

// Guards every translation shipped beside en.json: same keys, real texts, the same placeholders.
TEST(TranslationTables, EveryTableMatchesEnglish) {
    // This path is used only to list the files, while the tables are loaded through sourceBundle.
    // Both have to lead to the same Localization folder.
    fs::path folder = fs::path(ZANTORO_SOURCE_DIR) / "resources" / "Localization";
    ResourceBundle sourceBundle(fs::path(ZANTORO_SOURCE_DIR), fs::path(ZANTORO_SOURCE_DIR) / "resources");
    TranslationTable english = AppLocalization::loadTable(sourceBundle, "en");
    // The comparison below is driven by the English keys; with an empty table it would have
    // nothing to look for in the translations.
    ASSERT_FALSE(english.empty());

    size_t tables = 0;
    // Visits the folder in no fixed order and does not enter subfolders. English is among the
    // files and is compared with itself.
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::path path = entry.path();
        SCOPED_TRACE(path.filename().string());
        // Any other entry in the folder, such as a text file or a subfolder without that
        // extension, ends the test.
        ASSERT_EQ(path.extension(), ".json");
        // The language is known only from the file name: "en.json" gives "en". It must match a
        // supported id exactly.
        std::string id = path.stem().string();
        ASSERT_TRUE(AppLanguage::supportedLanguageIDs().contains(id)) << "not a supported language id";
        ++tables;
        TranslationTable table = AppLocalization::loadTable(sourceBundle, id);
        ASSERT_FALSE(table.empty()) << "does not decode as a flat object of texts";

        for (const auto& [key, englishText] : english) {
            auto it = table.find(key);
            if (it == table.end()) {
                ADD_FAILURE() << "missing key " << key;
                // Records the gap and moves on, so one run lists the missing keys of a table
                // instead of only the first. Malformed braces, in contrast, end the test.
                continue;
            }
            const std::string& text = it->second;
            EXPECT_TRUE(isValidUtf8(text)) << key;
            EXPECT_FALSE(trimWhitespaceAndNewlines(text).empty()) << key << " is empty";
            EXPECT_NE(text, key) << key << " is the key itself";
            auto names = placeholdersOf(text);
            ASSERT_TRUE(names) << key << ": malformed braces in \"" << text << "\"";
            // value_or turns a malformed English text into one without placeholders, so that the
            // two sets can be compared. For the interface keys EnglishHoldsEveryInterfaceKey
            // rejects such a text.
            EXPECT_EQ(*names, placeholdersOf(englishText).value_or(std::set<std::string>{}))
                << key << ": \"" << text << "\"";
            // The sets above hide repeats: if English has {file} once and a translation has it
            // twice, the sets are equal but the counts are 1 and 2. The order of the placeholders
            // stays free.
            EXPECT_EQ(placeholderCounts(text), placeholderCounts(englishText))
                << key << ": \"" << text << "\"";
        }
        // The loop above finds keys the table lacks; this one finds keys it has beyond English.
        // Passing both means that the two key sets are equal.
        for (const auto& [key, text] : table)
            EXPECT_TRUE(english.contains(key)) << "key not in English: " << key;
    }
    EXPECT_GE(tables, 1u);
    // Fewer tables than languages are accepted here, while the language switch test demands a
    // table for each language.
    EXPECT_LE(tables, AppLanguage::supportedLanguages().size());
}

// Moves a single localization object from language to language, so the lookups are tested after a
// change and not only on a fresh object. Which language the texts are in is not compared here; the
// language switch test does that.
TEST(TranslationTables, ShippedTablesFollowTheLanguageChoice) {
    testing::TemporaryFolder folder;
    SettingsStore settings(folder.path() / "settings.json");
    AppLocalization localization(testBundle(), settings);
    TranslationTable english = AppLocalization::loadTable(testBundle(), "en");
    for (const auto& language : AppLanguage::supportedLanguages()) {
        EXPECT_EQ(localization.setLanguage(language.id, false), language.id);
        // Whether or not this language ships a table yet, no key ever shows as itself.
        for (const auto& key : kInterfaceKeys)
            EXPECT_NE(localization.text(key), key) << language.id << " " << key;
    }
}

}  // namespace
}  // namespace zantoro
