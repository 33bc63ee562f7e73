/*
 * Pins down how the small model records compare, hash and survive JSON. The metrics tests parse
 * one shared document, damage copies of it key by key, and check which decoding error comes back.
 * The track and target tests start from equal values and change one thing at a time, so an unequal
 * result points to that field. Where a hash exists, equal values must also hash alike, because
 * unordered containers depend on it.
 */
#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "model/master_track.h"
#include "model/master_version_button_state.h"
#include "model/notice_records.h"
#include "model/playback_window_target.h"
#include "model/support/pack_fixtures.h"

namespace zantoro {
namespace {

using testing::thrownError;

const char* kMetrics =
    R"({"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
        "stereoImage": 78, "clarityScore": 75})";

TEST(MasterMetricsTest, JsonRoundTrip) {
    const auto metrics = MasterMetrics::fromJson(nlohmann::json::parse(kMetrics));
    EXPECT_EQ(metrics, (MasterMetrics{-15.5, -11.2, -1.06, 11.39, 78, 75}));
    const OrderedJson json = metrics.toJson();
    const char* keys[] = {"originalLufs", "masteredLufs", "truePeak",
                          "dynamicRange", "stereoImage",  "clarityScore"};
    size_t i = 0;
    // Items are compared by position, so the order in which toJson writes the keys is fixed as
    // well as their names.
    for (const auto& [key, value] : json.items()) EXPECT_EQ(key, keys[i++]);
    // 78 has to be written as a JSON integer; 78.0 would count as a float to nlohmann::json.
    EXPECT_TRUE(json["stereoImage"].is_number_integer());
    EXPECT_EQ(MasterMetrics::fromJson(nlohmann::json::parse(json.dump())), metrics);
}

TEST(MasterMetricsTest, EveryKeyRequiredAndTyped) {
    auto base = nlohmann::json::parse(kMetrics);
    for (const char* key :
         {"originalLufs", "masteredLufs", "truePeak", "dynamicRange", "stereoImage", "clarityScore"}) {
        // Both variants start from a fresh copy of base, so exactly one key is wrong at a time. An
        // absent key and a null value must be told apart: keyNotFound for the first, valueNotFound
        // for the second.
        auto missing = base;
        missing.erase(key);
        EXPECT_TRUE(isDecodingError(thrownError([&] { MasterMetrics::fromJson(missing); }),
                                    DecodingErrorKind::keyNotFound))
            << key;
        auto null = base;
        null[key] = nullptr;
        EXPECT_TRUE(isDecodingError(thrownError([&] { MasterMetrics::fromJson(null); }),
                                    DecodingErrorKind::valueNotFound))
            << key;
    }
    auto fractional = base;
    // An integer field refuses 3.5 instead of cutting it down to 3.
    fractional["stereoImage"] = 3.5;
    EXPECT_TRUE(isDecodingError(thrownError([&] { MasterMetrics::fromJson(fractional); }),
                                DecodingErrorKind::typeMismatch));
    auto text = base;
    // A number inside a string is not converted, even when its text would parse.
    text["truePeak"] = "-1";
    EXPECT_TRUE(isDecodingError(thrownError([&] { MasterMetrics::fromJson(text); }),
                                DecodingErrorKind::typeMismatch));
    auto extra = base;
    // Unknown keys are ignored, so a document that carries more than the six fields still loads.
    extra["loudnessRange"] = 4;
    EXPECT_NO_THROW(MasterMetrics::fromJson(extra));
}

TEST(MasterMetricsTest, SilenceIsStoredAsAFiniteFloor) {
    // JSON has no infinity or NaN, and nlohmann::json dumps both as null, which fromJson would
    // refuse with valueNotFound. toJson must therefore replace them before the dump: the three
    // levels become kStoredSilenceLevel, while an undefined dynamic range becomes 0.
    MasterMetrics metrics{-std::numeric_limits<double>::infinity(),
                          std::nan(""),
                          -std::numeric_limits<double>::infinity(),
                          std::nan(""),
                          40,
                          45};
    const auto reread = MasterMetrics::fromJson(nlohmann::json::parse(metrics.toJson().dump()));
    EXPECT_EQ(reread.originalLufs, kStoredSilenceLevel);
    EXPECT_EQ(reread.masteredLufs, kStoredSilenceLevel);
    EXPECT_EQ(reread.truePeak, kStoredSilenceLevel);
    EXPECT_EQ(reread.dynamicRange, 0);
}

MasterTrack sampleTrack() {
    MasterTrack track;
    // The id is fixed, so separate calls build equal tracks.
    track.id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    track.name = "Song";
    track.masteredRMSWaveformValues = {0.1, 0.2, 0.3};
    track.masterVersionOptions[DynamicsStyle::punchier] = MasteringOptions{};
    return track;
}

TEST(MasterTrackTest, EqualityCoversEveryField) {
    const MasterTrack a = sampleTrack();
    MasterTrack b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MasterTrack>{}(a), std::hash<MasterTrack>{}(b));
    // Copies share their overviews; a changed overview is a new one, equal only by its levels.
    EXPECT_TRUE(b.masteredRMSWaveformValues.sharesLevelsWith(a.masteredRMSWaveformValues));
    b.masteredRMSWaveformValues = {0.1, 0.2, 0.3};
    EXPECT_FALSE(b.masteredRMSWaveformValues.sharesLevelsWith(a.masteredRMSWaveformValues));
    EXPECT_EQ(a, b);
    b.masteredRMSWaveformValues = {0.1, 0.2, 0.31};
    EXPECT_NE(a, b);
    b = a;
    // A trailing zero still counts: four levels are not equal to three, even if the first three
    // agree.
    b.masteredRMSWaveformValues = {0.1, 0.2, 0.3, 0};
    EXPECT_NE(a, b);
    b.masteredRMSWaveformValues = {};
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.masteredRMSWaveformValues.empty());
    // Going back to a before each change keeps the differences from adding up; otherwise an
    // earlier one could hide a field that equality skips.
    b = a;
    b.lastRenderedOptions = MasteringOptions{};
    EXPECT_NE(a, b);
    b = a;
    // sampleTrack already holds a punchier entry, so this alters a value inside the map and leaves
    // its set of keys as it was.
    b.masterVersionOptions[DynamicsStyle::punchier].air = 0.5;
    EXPECT_NE(a, b);
    b = a;
    b.stage = RenderStage::ready;
    EXPECT_NE(a, b);
    b = a;
    b.lastRenderNote = "x";
    EXPECT_NE(a, b);
    // The second insert is dropped only if hash and equality agree that both copies are the same.
    std::unordered_set<MasterTrack> set{a, a};
    EXPECT_EQ(set.size(), 1u);
}

TEST(PlaybackWindowTargetTest, VersionTakesPartInEquality) {
    const Uuid id = Uuid::random();
    const PlaybackWindowTarget original1{id, PreviewSource::original, std::nullopt};
    const PlaybackWindowTarget original2{id, PreviewSource::original, std::nullopt};
    const PlaybackWindowTarget neutral{id, PreviewSource::original, DynamicsStyle::neutral};
    EXPECT_EQ(original1, original2);
    EXPECT_EQ(std::hash<PlaybackWindowTarget>{}(original1), std::hash<PlaybackWindowTarget>{}(original2));
    // No version is a value of its own: nullopt differs from neutral, with the same id and source.
    EXPECT_NE(original1, neutral);
    EXPECT_NE(original1, (PlaybackWindowTarget{Uuid::random(), PreviewSource::original, std::nullopt}));
    EXPECT_NE(neutral, (PlaybackWindowTarget{id, PreviewSource::mastered, DynamicsStyle::neutral}));
}

TEST(MasterVersionButtonStateTest, Equality) {
    using A = MasterVersionAvailability;
    EXPECT_EQ((MasterVersionButtonState{A::loading, 0.5}), (MasterVersionButtonState{A::loading, 0.5}));
    EXPECT_NE((MasterVersionButtonState{A::loading, 0.5}),
              (MasterVersionButtonState{A::loading, std::nullopt}));
    EXPECT_NE((MasterVersionButtonState{A::ready, std::nullopt}),
              (MasterVersionButtonState{A::loading, std::nullopt}));
    // The progress is compared as a number and not by its bits, so 0.0 equals -0.0.
    EXPECT_EQ((MasterVersionButtonState{A::loading, 0.0}), (MasterVersionButtonState{A::loading, -0.0}));
}

TEST(NoticeRecordsTest, EachBannerGetsAFreshID) {
    const BannerMessage a{.text = "Saved", .systemImage = "checkmark"};
    const BannerMessage b{.text = "Saved", .systemImage = "checkmark"};
    EXPECT_NE(a.id, b.id);
    // Text and image match, so the fresh id alone makes the two banners unequal.
    EXPECT_NE(a, b);
    EXPECT_NE(UserFacingError{}.id, UserFacingError{}.id);
}

}  // namespace
}  // namespace zantoro
