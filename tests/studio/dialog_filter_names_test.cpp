// The file-type names of the save and open dialogs are in the interface language.
#include <tuple>

#include <gtest/gtest.h>

#include "localization/app_localization.h"
#include "model/export_format_choice.h"
#include "model/master_track.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "studio/export/export_format_labels.h"
#include "studio/library/audio_import.h"
#include "studio/mastering/settings_preset.h"

namespace zantoro {
namespace {

// Switches one localization object to English, German and Arabic in turn and compares the filter
// names of the preset, export and import dialogs with the texts of that language's row. The
// requests are built again after each switch, so a name kept from the previous language would show
// up as a mismatch. Patterns and suffixes are expected to be the same in all three languages; only
// the names shown to the user change.
struct Names {
    const char* language;
    const char* preset;
    const char* wav;
    const char* mp3;
    const char* m4a;
    const char* audio;
    const char* all;
};

TEST(DialogFilterNames, EveryDialogNamesItsFileTypesInTheInterfaceLanguage) {
    testing::TemporaryFolder folder;
    // The settings file lives in the temporary folder, so the test does not depend on settings
    // left by an earlier run.
    SettingsStore settings(folder.path() / "settings.json");
    AppLocalization localization(
        ResourceBundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin",
                       ZANTORO_TEST_RESOURCES),
        settings);
    MasterTrack track;
    track.name = "Café";
    for (const Names& n :
         {Names{"en", "Zantoro preset", "WAV audio", "MP3 audio", "M4A audio", "Audio and video",
                "All files"},
          Names{"de", "Zantoro-Voreinstellung", "WAV-Audio", "MP3-Audio", "M4A-Audio", "Audio und Video",
                "Alle Dateien"},
          Names{"ar", "إعداد Zantoro المسبق", "صوت WAV", "صوت MP3", "صوت M4A", "صوت وفيديو", "كل الملفات"}}) {
        SCOPED_TRACE(n.language);
        localization.setLanguage(n.language, false);
        const SaveFileRequest save = settingsPresetSaveRequest("Café", localization);
        // Stops the test before filters[0] is read from an empty list.
        ASSERT_EQ(save.filters.size(), 1u);
        EXPECT_EQ(save.filters[0].name, n.preset);
        const OpenFileRequest open = settingsPresetOpenRequest(localization);
        ASSERT_EQ(open.filters.size(), 1u);
        EXPECT_EQ(open.filters[0].name, n.preset);

        // The suffix is a fixed literal while the name comes from the language row: German expects
        // "WAV-Audio", yet still the pattern "*.wav".
        for (const auto& [format, name, suffix] :
             {std::tuple{ExportFormat::wav24, n.wav, "wav"}, std::tuple{ExportFormat::mp3_320, n.mp3, "mp3"},
              std::tuple{ExportFormat::m4a_256, n.m4a, "m4a"}}) {
            const SaveFileRequest exported = exportSaveRequest(track, format, localization);
            ASSERT_EQ(exported.filters.size(), 1u);
            EXPECT_EQ(exported.filters[0].name, name);
            EXPECT_EQ(exported.filters[0].patterns, std::vector<std::string>{std::string("*.") + suffix});
            EXPECT_EQ(exported.defaultSuffix, suffix);
            EXPECT_EQ(exported.suggestedName, exportFilename(track, format));
        }

        // Import takes a lookup function instead of the localization object. The lambda refers to
        // the shared object, so it answers in this round's language.
        const OpenFileRequest import =
            importOpenFileRequest([&](std::string_view key) { return localization.text(key); });
        ASSERT_EQ(import.filters.size(), 2u);
        EXPECT_EQ(import.filters[0].name, n.audio);
        EXPECT_EQ(import.filters[1].name, n.all);
        EXPECT_EQ(import.title, localization.text("import.addTrack"));
    }
}

}  // namespace
}  // namespace zantoro
