/*
 * Fixes the texts and numbers by which the studio's enums are stored, shown and looked up.
 * Raw-value lookups accept one exact text, stored-name lookups accept further spellings as well,
 * and both answer nullopt for anything else; the decode functions start from JSON and throw an
 * Error instead. Much of this is saved in documents, so a changed expectation here can mean that
 * existing files read differently. The last test follows display keys through a real localization
 * built on a temporary directory.
 */
#include <gtest/gtest.h>

#include "model/decoding_error.h"
#include "model/studio_enums.h"
#include "model/true_peak.h"

namespace zantoro {
namespace {

// Runs the callable and hands back the Error it throws, so a test can inspect it after the catch.
// If nothing is thrown, a failure is recorded, but the function still has to return something
// because ADD_FAILURE does not leave it. Exceptions of other types pass through to the test
// framework.
template <typename F>
Error catchError(F&& f) {
    try {
        f();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected an error";
    return Error("", 0, "");
}

// The texts of one style are not interchangeable: neutral has the raw value "Neutral" but is
// stored as "Open", and its display key ends in "open". JSON output uses the stored name, not the
// raw value.
TEST(DynamicsStyleTest, TextsByRole) {
    struct Row {
        DynamicsStyle style;
        const char *raw, *id, *stored, *key, *packID;
    };
    const Row rows[] = {
        {DynamicsStyle::moreDynamic, "More Dynamic", "more_dynamic", "Balanced", "masterVersion.balanced",
         "mac-open-v1"},
        {DynamicsStyle::neutral, "Neutral", "neutral", "Open", "masterVersion.open", "mac-open-depth-v1"},
        {DynamicsStyle::punchier, "Punchier", "punchier", "Punchy", "masterVersion.punchy", "mac-punchy-v1"},
        {DynamicsStyle::denser, "Denser", "denser", "Dense", "masterVersion.dense", "mac-dense-v1"},
    };
    // Asserted, not just expected, because the loop below indexes the list up to 3.
    ASSERT_EQ(allDynamicsStyles.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(allDynamicsStyles[i], row.style);
        // The enumerator's number equals its place in the list, so reordering one without the
        // other fails here.
        EXPECT_EQ(static_cast<size_t>(row.style), i);
        EXPECT_EQ(rawValue(row.style), row.raw);
        EXPECT_EQ(identifier(row.style), row.id);
        EXPECT_EQ(storedName(row.style), row.stored);
        EXPECT_EQ(displayKey(row.style), row.key);
        EXPECT_EQ(finishingPackID(row.style), row.packID);
        EXPECT_EQ(dynamicsStyleFromRawValue(row.raw), row.style);
        EXPECT_EQ(dynamicsStyleJson(row.style), row.stored);
    }
    // The raw-value initialiser takes only raw values.
    EXPECT_EQ(dynamicsStyleFromRawValue("Balanced"), std::nullopt);
    // The permitted pack ids are exactly those of the four styles, so a new pack id has to appear
    // in both places.
    EXPECT_EQ(allowedFinishingPackIDs(),
              (std::set<std::string, std::less<>>{"mac-open-v1", "mac-open-depth-v1", "mac-punchy-v1",
                                                  "mac-dense-v1"}));
}

// Four spellings for each of the four styles: the raw value, the stored name, the identifier and
// the stored name in lower case. For moreDynamic these are "More Dynamic", "Balanced",
// "more_dynamic" and "balanced".
TEST(DynamicsStyleTest, AcceptedStoredNamesAreExactlySixteen) {
    const std::pair<const char*, DynamicsStyle> accepted[] = {
        {"More Dynamic", DynamicsStyle::moreDynamic},
        {"Balanced", DynamicsStyle::moreDynamic},
        {"more_dynamic", DynamicsStyle::moreDynamic},
        {"balanced", DynamicsStyle::moreDynamic},
        {"Neutral", DynamicsStyle::neutral},
        {"Open", DynamicsStyle::neutral},
        {"neutral", DynamicsStyle::neutral},
        {"open", DynamicsStyle::neutral},
        {"Punchier", DynamicsStyle::punchier},
        {"Punchy", DynamicsStyle::punchier},
        {"punchier", DynamicsStyle::punchier},
        {"punchy", DynamicsStyle::punchier},
        {"Denser", DynamicsStyle::denser},
        {"Dense", DynamicsStyle::denser},
        {"denser", DynamicsStyle::denser},
        {"dense", DynamicsStyle::denser},
    };
    for (const auto& [text, style] : accepted) {
        EXPECT_EQ(dynamicsStyleFromStoredName(text), style) << text;
        EXPECT_EQ(decodeDynamicsStyle(nlohmann::json(text), "dynamics"), style) << text;
    }
    // Matching neither folds case nor trims spaces: "more dynamic" fails although "More Dynamic"
    // and "more_dynamic" are accepted.
    for (const char* text : {"BALANCED", "Neutral ", " open", "more dynamic", "Punchy!", "", "loud"})
        EXPECT_EQ(dynamicsStyleFromStoredName(text), std::nullopt) << text;
}

TEST(DynamicsStyleTest, UnknownTextFailsWithItsText) {
    // The refused text is repeated unchanged in the description, trailing space included, while
    // the caller's path goes into debugDescription.
    for (const char* text : {"BALANCED", "Neutral "}) {
        const Error error =
            catchError([&] { decodeDynamicsStyle(nlohmann::json(text), "options.dynamics"); });
        EXPECT_EQ(error.description, std::string("Unknown master version: ") + text);
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted));
        EXPECT_EQ(error.debugDescription, "options.dynamics");
    }
    // A number is a typeMismatch, not dataCorrupted, so a value of the wrong type can be told from
    // an unknown name.
    const Error wrongType = catchError([] { decodeDynamicsStyle(nlohmann::json(2), "dynamics"); });
    EXPECT_TRUE(isDecodingError(wrongType, DecodingErrorKind::typeMismatch));
}

// Here the raw value is also the stored form, with no alternative spellings: "Original" fails
// because the full text is "Original Track", and "mastered" fails on case.
TEST(PreviewSourceTest, RawValuesAndJson) {
    EXPECT_EQ(rawValue(PreviewSource::original), "Original Track");
    EXPECT_EQ(rawValue(PreviewSource::mastered), "Mastered");
    EXPECT_EQ(displayKey(PreviewSource::original), "previewSource.original");
    EXPECT_EQ(displayKey(PreviewSource::mastered), "previewSource.mastered");
    EXPECT_EQ(decodePreviewSource(nlohmann::json("Mastered"), "p"), PreviewSource::mastered);
    EXPECT_EQ(decodePreviewSource(previewSourceJson(PreviewSource::original), "p"), PreviewSource::original);
    EXPECT_EQ(previewSourceFromRawValue("mastered"), std::nullopt);
    const Error error = catchError([] { decodePreviewSource(nlohmann::json("Original"), "previewSource"); });
    EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted));
}

// The capitalised names are accepted only when reading stored documents; the raw-value lookup
// refuses them. Other casing such as "MEDIUM" fails on both paths' stricter terms and is reported
// with its text.
TEST(AmbienceAmountTest, NamesDepthsAndErrors) {
    const std::tuple<MasteringAmbienceAmount, const char*, const char*, double> rows[] = {
        {MasteringAmbienceAmount::off, "off", "Off", 0},
        {MasteringAmbienceAmount::light, "light", "Light", 30},
        {MasteringAmbienceAmount::medium, "medium", "Medium", 55},
    };
    for (const auto& [amount, raw, alternative, depth] : rows) {
        EXPECT_EQ(rawValue(amount), raw);
        EXPECT_EQ(defaultAmbienceDepth(amount), depth);
        EXPECT_EQ(masteringAmbienceAmountFromRawValue(raw), amount);
        EXPECT_EQ(masteringAmbienceAmountFromRawValue(alternative), std::nullopt);
        EXPECT_EQ(masteringAmbienceAmountFromStoredName(alternative), amount);
        EXPECT_EQ(decodeMasteringAmbienceAmount(masteringAmbienceAmountJson(amount), "a"), amount);
    }
    EXPECT_EQ(decodeMasteringAmbienceAmount(nlohmann::json("Medium"), "ambience"),
              MasteringAmbienceAmount::medium);
    const Error error =
        catchError([] { decodeMasteringAmbienceAmount(nlohmann::json("MEDIUM"), "ambience"); });
    EXPECT_EQ(error.description, "Unknown ambience amount: MEDIUM");
    EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted));
}

// The wide hall remains a valid enumerator but is missing from the list of choices, and decoding
// either of its names gives the natural room.
TEST(AmbienceStyleTest, WideHallIsReadAsNaturalRoomAndNeverOffered) {
    ASSERT_EQ(allMasteringAmbienceStyles.size(), 2u);
    EXPECT_EQ(allMasteringAmbienceStyles[0], MasteringAmbienceStyle::naturalRoom);
    EXPECT_EQ(allMasteringAmbienceStyles[1], MasteringAmbienceStyle::softPlate);
    const std::pair<const char*, MasteringAmbienceStyle> rows[] = {
        {"natural_room", MasteringAmbienceStyle::naturalRoom},
        {"Natural Room", MasteringAmbienceStyle::naturalRoom},
        {"soft_plate", MasteringAmbienceStyle::softPlate},
        {"Soft Plate", MasteringAmbienceStyle::softPlate},
        {"wide_hall", MasteringAmbienceStyle::naturalRoom},
        {"Wide Hall", MasteringAmbienceStyle::naturalRoom},
    };
    for (const auto& [text, style] : rows)
        EXPECT_EQ(decodeMasteringAmbienceStyle(nlohmann::json(text), "s"), style) << text;
    // Writing and raw-value lookup still keep the wide hall; only decoding replaces it. A wideHall
    // value written out and decoded again therefore comes back as naturalRoom.
    EXPECT_EQ(masteringAmbienceStyleJson(MasteringAmbienceStyle::wideHall), "wide_hall");
    EXPECT_EQ(masteringAmbienceStyleFromRawValue("wide_hall"), MasteringAmbienceStyle::wideHall);
    EXPECT_EQ(masteringAmbienceStyleFromStoredName("soft plate"), std::nullopt);
    const Error error = catchError([] { decodeMasteringAmbienceStyle(nlohmann::json("Cathedral"), "s"); });
    EXPECT_EQ(error.description, "Unknown ambience style: Cathedral");
}

TEST(DeliveryPresetTest, TargetsAndTitleKeys) {
    const std::tuple<MasteringDeliveryPreset, const char*, double, double> rows[] = {
        {MasteringDeliveryPreset::streamingSafe, "streamingSafe", -14, -1.0},
        {MasteringDeliveryPreset::streamingLoud, "streamingLoud", -11, -2.0},
        {MasteringDeliveryPreset::appleAlbum, "appleAlbum", -16, -1.0},
        {MasteringDeliveryPreset::clubDj, "clubDj", -8, -0.5},
    };
    for (const auto& [preset, raw, loudness, truePeak] : rows) {
        EXPECT_EQ(rawValue(preset), raw);
        EXPECT_EQ(masteringDeliveryPresetFromRawValue(raw), preset);
        EXPECT_EQ(targetLoudness(preset), loudness);
        EXPECT_EQ(targetTruePeak(preset), truePeak);
        // The title key is built on the raw value, so renaming a raw value also needs a new key in
        // the localization texts.
        EXPECT_EQ(titleKey(preset), std::string("controls.deliveryPreset.") + raw);
        // A preset's own targets must lead back to that preset, so no two presets may share the
        // same pair of loudness and true peak.
        EXPECT_EQ(matchingDeliveryPreset(loudness, truePeak), preset);
    }
    EXPECT_EQ(titleKey(MasteringDeliveryPreset::appleAlbum), "controls.deliveryPreset.appleAlbum");
    // Each target peak must be one that normalization leaves as it is; otherwise normalized
    // options would hold a different peak from the one the preset names.
    for (auto preset : allMasteringDeliveryPresets)
        EXPECT_EQ(normalizedTruePeak(targetTruePeak(preset)), targetTruePeak(preset));
}

// Loudness may be off by a little: -14.04 is 0.04 from -14 and matches, -14.06 is 0.06 away and
// does not. The peak has its own leeway, as -1.1 counts for -1.0 and -0.6 for -0.5.
TEST(DeliveryPresetTest, Matching) {
    EXPECT_EQ(matchingDeliveryPreset(-14.04, -1.1), MasteringDeliveryPreset::streamingSafe);
    EXPECT_EQ(matchingDeliveryPreset(-14.06, -1.0), std::nullopt);
    // Both values have to fit: -11 is the loudness of streamingLoud, but that preset needs a peak
    // of -2.0.
    EXPECT_EQ(matchingDeliveryPreset(-11.0, -1.0), std::nullopt);
    EXPECT_EQ(matchingDeliveryPreset(-11.2, -1.0), std::nullopt);
    EXPECT_EQ(matchingDeliveryPreset(-8.0, -0.6), MasteringDeliveryPreset::clubDj);
    // The two inputs treat NaN differently. A NaN loudness matches no preset, while a NaN peak at
    // -14 gives the same result as -1.0 would.
    EXPECT_EQ(matchingDeliveryPreset(std::nan(""), -1.0), std::nullopt);
    EXPECT_EQ(matchingDeliveryPreset(-14.0, std::nan("")), MasteringDeliveryPreset::streamingSafe);
}

// The number, the place in the list and the raw name must agree for the seven stages, so inserting
// a stage in the middle renumbers those after it.
TEST(RenderStageTest, IndexIsTheStageNumber) {
    const char* names[] = {"idle", "uploading", "analyzing", "mastering", "encoding", "ready", "failed"};
    for (int i = 0; i < 7; ++i) {
        const RenderStage stage = allRenderStages[static_cast<size_t>(i)];
        EXPECT_EQ(stageNumber(stage), i);
        EXPECT_EQ(renderStageFromNumber(i), stage);
        EXPECT_EQ(rawValue(stage), names[i]);
        EXPECT_EQ(renderStageFromRawValue(names[i]), stage);
    }
    // -1 and 7 are the first numbers outside the range at either end; they give nullopt and must
    // not be used as an index.
    EXPECT_EQ(renderStageFromNumber(-1), std::nullopt);
    EXPECT_EQ(renderStageFromNumber(7), std::nullopt);
    EXPECT_EQ(renderStageFromRawValue("Ready"), std::nullopt);
}

}  // namespace
}  // namespace zantoro

#include <filesystem>
#include <fstream>

#include "localization/app_localization.h"
#include "platform/settings_store.h"

namespace zantoro {
namespace {

TEST(DeliveryPresetTest, TitleLooksUpItsKey) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path root = fs::temp_directory_path() / ("zantoro-title-" + std::to_string(::getpid()));
    fs::create_directories(root / "Localization");
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the localization below reads it.
    std::ofstream(root / "Localization" / "en.json") << R"({"controls.deliveryPreset.appleAlbum": "Album"})";
    {
        // The inner scope destroys the localization and then the settings it was given before the
        // directory is removed further down.
        SettingsStore settings(root / "settings.json");
        AppLocalization localization(ResourceBundle(root, root), settings);
        EXPECT_EQ(title(MasteringDeliveryPreset::appleAlbum, localization), "Album");
        // A key without a text shows as itself.
        EXPECT_EQ(title(MasteringDeliveryPreset::clubDj, localization), "controls.deliveryPreset.clubDj");
        // The small text file has no entry for these two either, so the key that comes back shows
        // which one was looked up: the same as displayKey returns.
        EXPECT_EQ(displayName(DynamicsStyle::punchier, localization), "masterVersion.punchy");
        EXPECT_EQ(displayName(PreviewSource::mastered, localization), "previewSource.mastered");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace zantoro
