/*
 * Checks the path of a mastering settings preset from options to JSON document and back, by
 * clipboard and by file. Encoding wraps the options in an envelope with format, version, time and
 * an optional track name. Each reading ends in a status: options, unreadable or nothingToRead, and
 * the tests assert that status before they look at the options. Further tests pin the size limit,
 * the clamping of values, the suggested file names, the dialog requests and the texts shown to the
 * user.
 */
#include "studio/mastering/settings_preset.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"

namespace zantoro {
namespace {

using Status = SettingsPresetReading::Status;

// These values must be ones that reading leaves untouched, because the round trips compare the
// whole struct. Loudness -12.5 lies between the limits -21 and -6, and a ceiling that is not on
// offer would come back snapped to another value.
MasteringOptions sampleOptions() {
    MasteringOptions options;
    options.loudness = -12.5;
    options.truePeakDbTP = -0.5;
    options.air = 0.35;
    options.stereoWidth = 18;
    options.ambienceDepth = 30;
    options.ambience = MasteringAmbienceAmount::light;
    options.dynamics = DynamicsStyle::denser;
    return options;
}

// A fixed time makes createdAt predictable: 1,760,000,000 seconds are 20,370 days and 32,000
// seconds after the epoch, and 32,000 seconds is 08:53:20.
const auto kNow = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'760'000'000);

TEST(SettingsPreset, RoundTripsThroughTheClipboardPayload) {
    const std::string document = encodeSettingsPreset(sampleOptions(), "Night Drive", kNow);
    // The same document goes out twice, under its own MIME type and as plain text, so either one
    // alone is enough to restore the options.
    const SettingsPresetClipboardPayload payload = settingsPresetClipboardPayload(document);
    EXPECT_EQ(payload.mimeType, "application/x-zantoro-mastering-settings+json");
    EXPECT_EQ(payload.data, document);
    EXPECT_EQ(payload.plainText, document);

    const nlohmann::json json = nlohmann::json::parse(document);
    EXPECT_EQ(json.at("format"), "com.zantoro.mastering-settings");
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_EQ(json.at("sourceTrackName"), "Night Drive");
    EXPECT_EQ(json.at("createdAt"), "2025-10-09T08:53:20Z");

    // Our own type wins; plain text alone works too.
    SettingsPresetReading reading = readPastedSettingsPreset(payload.data, std::string("not json"));
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options, sampleOptions());
    reading = readPastedSettingsPreset(std::nullopt, payload.plainText);
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options, sampleOptions());
    // With neither form present the result is nothingToRead, which is kept apart from unreadable:
    // there was no document to fail on.
    EXPECT_EQ(readPastedSettingsPreset(std::nullopt, std::nullopt).status, Status::nothingToRead);

    // Without a track name the envelope leaves the key out.
    EXPECT_FALSE(
        nlohmann::json::parse(encodeSettingsPreset({}, std::nullopt, kNow)).contains("sourceTrackName"));
}

TEST(SettingsPreset, RoundTripsThroughTheClipboardService) {
    FakeClipboard clipboard;
    EXPECT_EQ(readSettingsPresetFromClipboard(clipboard).status, Status::nothingToRead);

    // This text is itself a readable preset with air 0.5. Had it won over the written one, the
    // status would still be options, and only the comparison with sampleOptions(), where air is
    // 0.35, would show it.
    clipboard.content["text/plain"] = R"({"air": 0.5})";  // another program's text stays until we write
    writeSettingsPresetToClipboard(clipboard, encodeSettingsPreset(sampleOptions(), "Night Drive", kNow));
    EXPECT_EQ(clipboard.writeCount, 1);
    SettingsPresetReading reading = readSettingsPresetFromClipboard(clipboard);
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options, sampleOptions());

    // Pasted from another program: only the text is there.
    clipboard.content.clear();
    clipboard.writeText(encodeSettingsPreset(sampleOptions(), std::nullopt, kNow));
    reading = readSettingsPresetFromClipboard(clipboard);
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options, sampleOptions());

    // Text that is present but holds no settings gives unreadable, unlike the empty clipboard at
    // the start of this test.
    clipboard.writeText("{\"name\": \"x\"}");
    EXPECT_EQ(readSettingsPresetFromClipboard(clipboard).status, Status::unreadable);
}

TEST(SettingsPreset, DialogRequests) {
    testing::EnglishTexts texts;
    const SaveFileRequest save = settingsPresetSaveRequest("Night Drive", texts.localization());
    EXPECT_EQ(save.title, "Save Settings Preset");
    EXPECT_EQ(save.acceptLabel, "Save");
    EXPECT_EQ(save.suggestedName, "Night_Drive-Zantoro.zantoropreset");
    EXPECT_EQ(save.defaultSuffix, "zantoropreset");
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].patterns, std::vector<std::string>{"*.zantoropreset"});
    const OpenFileRequest open = settingsPresetOpenRequest(texts.localization());
    EXPECT_EQ(open.title, "Open Settings Preset");
    ASSERT_EQ(open.filters.size(), 1u);
    // The list stands in extra parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces. Opening also admits *.json, while saving
    // offers only the preset's own suffix.
    EXPECT_EQ(open.filters[0].patterns, (std::vector<std::string>{"*.zantoropreset", "*.json"}));
}

TEST(SettingsPreset, RoundTripsThroughAFile) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / suggestedSettingsPresetFilename("Night Drive");
    saveSettingsPresetFile(path, encodeSettingsPreset(sampleOptions(), "Night Drive", kNow));
    SettingsPresetReading reading = readSettingsPresetFile(path);
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options, sampleOptions());
    // A missing file comes back as a status, so the caller needs no separate handling for it here.
    EXPECT_EQ(readSettingsPresetFile(folder.path() / "missing.zantoropreset").status, Status::unreadable);
}

// What a paste or an opened file must refuse, rather than silently resetting every control.
TEST(SettingsPreset, ForeignOrBrokenDocumentsAreUnreadable) {
    // One bad value refuses the whole document: the valid loudness of -12 does not rescue an
    // unknown dynamics name. The empty string counts as text that was present, so it is unreadable
    // and not nothingToRead.
    const char* refused[] = {
        "",
        "not json at all",
        "[1, 2, 3]",
        "{\"name\": \"x\"}",                                 // another program's JSON
        "{}",                                                // no option key
        "{\"format\": \"com.zantoro.mastering-settings\"}",  // an envelope without options
        "{\"loudness\": \"loud\"}",                          // a wrong type
        "{\"loudness\": -12, \"dynamics\": \"Louder\"}",     // an unknown version
        "{\"loudness\": 1e999}",                             // not finite
    };
    for (const char* text : refused)
        EXPECT_EQ(readPastedSettingsPreset(std::nullopt, std::string(text)).status, Status::unreadable)
            << text;
}

TEST(SettingsPreset, BareOptionsAreReadAndEveryValueIsChecked) {
    // Options without the envelope are accepted. Numbers out of range are corrected rather than
    // refused: loudness -3 becomes -6, the upper limit, and -1.7 moves to the ceiling -1.5.
    SettingsPresetReading reading = readPastedSettingsPreset(
        std::nullopt, std::string(R"({"loudness": -3, "truePeakDbTP": -1.7, "air": 0.2})"));
    ASSERT_EQ(reading.status, Status::options);
    EXPECT_EQ(reading.options.loudness, -6);        // kept within the loudness slider
    EXPECT_EQ(reading.options.truePeakDbTP, -1.5);  // snapped to an offered ceiling
    EXPECT_EQ(reading.options.air, 0.2);
    EXPECT_EQ(reading.options.stereoWidth,
              MasteringOptions::defaultOptions().stereoWidth);  // absent: default

    reading =
        readPastedSettingsPreset(std::nullopt, std::string(R"({"loudness": -200, "ambienceDepth": 400})"));
    ASSERT_EQ(reading.status, Status::options);
    // The lower end is held too: -200 becomes -21, and an ambience depth of 400 becomes 100.
    EXPECT_EQ(reading.options.loudness, -21);
    EXPECT_EQ(reading.options.ambienceDepth, 100);
}

TEST(SettingsPreset, InputAboveOneMebibyteIsRefused) {
    // Padding that would decode if it were allowed: the size alone refuses it.
    std::string padded =
        R"({"loudness": -12, "notes": ")" + std::string(kSettingsPresetMaximumBytes, 'x') + "\"}";
    // Decoding reports the refusal by throwing Error, while the pasted reading turns the same
    // input into a status.
    EXPECT_THROW(decodeSettingsPreset(padded), Error);
    EXPECT_EQ(readPastedSettingsPreset(padded, std::nullopt).status, Status::unreadable);

    // Fills up to exactly the limit, which is still allowed. The opening text is 28 bytes and the
    // closing quote and brace are 2, so the padding is the limit minus 30. The unknown key "notes"
    // is ignored.
    std::string fits = R"({"loudness": -12, "notes": ")";
    fits += std::string(kSettingsPresetMaximumBytes - fits.size() - 2, 'x') + "\"}";
    ASSERT_EQ(fits.size(), kSettingsPresetMaximumBytes);
    EXPECT_EQ(readPastedSettingsPreset(fits, std::nullopt).status, Status::options);
}

TEST(SettingsPreset, AFiftyMegabyteFileIsRefusedWithoutReadingItWhole) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "huge.zantoropreset";
    // A sparse file: 50 MB long on paper, nothing stored. Reading it whole would take 50 MB of memory.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // Stops the test here if the file could not be created, so that ftruncate and close are not
    // called with a bad descriptor.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 50'000'000), 0);
    ::close(fd);
    EXPECT_EQ(readSettingsPresetFile(path).status, Status::unreadable);
}

TEST(SettingsPreset, SuggestedFileNames) {
    // A run of unsupported characters becomes a single underscore: " (" and ")/" each give one.
    EXPECT_EQ(suggestedSettingsPresetFilename("Night Drive (demo)/final"),
              "Night_Drive_demo_final-Zantoro.zantoropreset");
    // An empty name gets no substitute, so the file name begins with the hyphen of the suffix.
    EXPECT_EQ(suggestedSettingsPresetFilename(""), "-Zantoro.zantoropreset");
    EXPECT_EQ(suggestedSettingsPresetFilename("Mix_v2-final"), "Mix_v2-final-Zantoro.zantoropreset");
    // The accented letter, both spaces and the symbol form one run, hence a single underscore
    // after "Caf".
    EXPECT_EQ(suggestedSettingsPresetFilename("Café  ☕"), "Caf_-Zantoro.zantoropreset");
}

TEST(SettingsPreset, ApplyingKeepsTheTrackVersionAndTheBannerSaysSo) {
    // The sample preset asks for denser but the track is neutral. Everything is taken from the
    // preset except dynamics, which stays as the track has it.
    MasteringOptions applied = presetOptionsKeepingVersion(sampleOptions(), DynamicsStyle::neutral);
    MasteringOptions expected = sampleOptions();
    expected.dynamics = DynamicsStyle::neutral;
    EXPECT_EQ(applied, expected);

    using O = SettingsPresetOrigin;
    const DynamicsStyle same = DynamicsStyle::denser;
    // When the two versions agree, both text and icon depend on the origin. When they differ,
    // clipboard and file share one text that tells the user the current version was kept, and only
    // the icon still shows the origin.
    EXPECT_EQ(settingsPresetAppliedBanner(same, same, O::clipboard),
              (BannerSpec{"banner.settingsPasted", "doc.on.clipboard.fill"}));
    EXPECT_EQ(settingsPresetAppliedBanner(same, same, O::file),
              (BannerSpec{"banner.settingsPresetOpened", "folder.fill"}));
    EXPECT_EQ(settingsPresetAppliedBanner(same, DynamicsStyle::neutral, O::clipboard),
              (BannerSpec{"banner.settingsAppliedCurrentVersion", "doc.on.clipboard.fill"}));
    EXPECT_EQ(settingsPresetAppliedBanner(same, DynamicsStyle::neutral, O::file),
              (BannerSpec{"banner.settingsAppliedCurrentVersion", "folder.fill"}));
}

TEST(SettingsPreset, AlertsAndBannersUseTheInterfaceTexts) {
    testing::EnglishTexts texts;
    UserFacingError unreadable = settingsUnreadableError(texts.localization());
    EXPECT_EQ(unreadable.title, "Mastering Settings Problem");
    EXPECT_EQ(
        unreadable.message,
        "These mastering settings could not be read. Use a settings preset saved or copied from Zantoro.");
    // The given reason becomes the message word for word.
    EXPECT_EQ(settingsFailedError(texts.localization(), "Disk full").message, "Disk full");

    BannerMessage saved =
        makeBanner(kSettingsPresetSavedBanner, texts.localization(), {{"file", "a.zantoropreset"}});
    EXPECT_EQ(saved.text, "Saved settings preset a.zantoropreset");
    EXPECT_EQ(saved.systemImage, "square.and.arrow.down.fill");
    // Each banner made here carries its own id, so two banners can be told apart by id and not
    // just by text.
    EXPECT_NE(makeBanner(kSettingsCopiedBanner, texts.localization()).id, saved.id);
}

}  // namespace
}  // namespace zantoro
