#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "model/stored_overview_text.h"

namespace zantoro {
namespace {

// Levels the display, the usable-waveform test and the level fallbacks tell apart: silence, the audible
// threshold, full scale.
constexpr double kThresholds[] = {0.0, 1e-4, 1.0};

struct LevelCase {
    const char* name;
    double value;
};

// CTest lists a case by its printed parameter.
void PrintTo(const LevelCase& level, std::ostream* out) {
    *out << level.name;
}

const LevelCase kLevels[] = {
    {"Zero", 0.0},
    {"FullScale", 1.0},
    {"JustBelowFullScale", 0.99999},
    {"AboveFullScale", 1.0000001},
    {"AtAudibleThreshold", 1e-4},
    {"JustAboveAudibleThreshold", std::nextafter(1e-4, 1.0)},
    {"JustBelowAudibleThreshold", std::nextafter(1e-4, 0.0)},
    {"SlightlyAboveAudibleThreshold", 1.00001e-4},
    {"Tiny", 1e-9},
    {"SmallestDenormal", std::numeric_limits<double>::denorm_min()},
    {"LongFraction", 0.123456789012345},
    {"DecimalJustAboveItsDouble", 0.2 + 0.6 * 7 / 1000.0},
    {"Negative", -0.3456789},
};

class StoredOverviewLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(StoredOverviewLevel, KeepsDisplayPrecisionAndClassification) {
    const double value = GetParam().value;
    const double stored = storedOverviewLevel(value);
    // One unit in the fourth significant digit at most: far below a pixel or a hundredth of a decibel.
    EXPECT_LE(std::fabs(stored - value), 1.0001e-3 * std::fabs(value)) << stored;
    EXPECT_GE(std::fabs(stored), std::fabs(value));
    EXPECT_EQ(std::signbit(stored), std::signbit(value));
    for (double threshold : kThresholds)
        EXPECT_EQ(std::fabs(stored) > threshold, std::fabs(value) > threshold) << "threshold " << threshold;
    EXPECT_EQ(storedOverviewLevel(stored), stored) << "storing again changes nothing";

    // Written into a manifest and read back: exactly the stored level, as a short number.
    PersistedTrack track = PersistedTrack::fromJson(nlohmann::json::parse(R"({
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "Song", "subtitle": "WAV", "duration": 1.0,
        "fileSize": "1 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": false,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {}, "waveformSeed": 42, "sourceFilename": "a.wav"})"));
    // The library holds the level as a float; it is stored as the float's level and read back as the
    // float of that.
    const float level = static_cast<float>(value);
    const double storedFloat = storedFloatOverviewLevel(level);
    track.waveformValues = std::vector<double>{value};
    track.masteredVersionRMSWaveformValues =
        std::map<DynamicsStyle, WaveformOverview>{{DynamicsStyle::punchier, {value}}};
    PersistedLibraryManifest manifest;
    manifest.tracks.push_back(track);
    const std::string text = manifest.fileText();
    const auto reread = PersistedLibraryManifest::fromFileBytes(text);
    ASSERT_EQ(reread.tracks.size(), 1u);
    EXPECT_EQ(*reread.tracks[0].waveformValues, WaveformOverview{storedFloat});
    EXPECT_EQ(reread.tracks[0].masteredVersionRMSWaveformValues->at(DynamicsStyle::punchier),
              WaveformOverview{storedFloat});
    const auto start = text.find("\"waveformValues\": [");
    ASSERT_NE(start, std::string::npos);
    const auto length = text.find(']', start) - start - std::string_view("\"waveformValues\": [").size();
    EXPECT_LE(length, 11u) << text.substr(start, 40);
}

// The same promises for a level held as a float, compared as the library compares its floats (as
// doubles); and the stored decimal reads back as a float that is stored as that decimal again.
TEST_P(StoredOverviewLevel, FloatLevelsKeepClassificationAndStoreAgainUnchanged) {
    const float level = static_cast<float>(GetParam().value);
    const double stored = storedFloatOverviewLevel(level);
    const float reread = static_cast<float>(stored);
    EXPECT_LE(std::fabs(stored - level), 1.0001e-3 * std::fabs(level)) << stored;
    EXPECT_GE(std::fabs(reread), std::fabs(level));
    EXPECT_EQ(std::signbit(stored), std::signbit(level));
    for (double threshold : kThresholds)
        EXPECT_EQ(std::fabs(static_cast<double>(reread)) > threshold,
                  std::fabs(static_cast<double>(level)) > threshold)
            << "threshold " << threshold;
    EXPECT_EQ(storedFloatOverviewLevel(reread), stored) << "storing again changes nothing";
    EXPECT_EQ(storedOverviewLevel(stored), stored) << "a short decimal, as the double rounding keeps it";
}

INSTANTIATE_TEST_SUITE_P(Levels, StoredOverviewLevel, testing::ValuesIn(kLevels),
                         [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

TEST(StoredOverviewLevel, NonFiniteLevelsAreStoredAsSilence) {
    EXPECT_EQ(storedOverviewLevel(std::nan("")), 0.0);
    EXPECT_EQ(storedOverviewLevel(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(storedOverviewLevel(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(storedFloatOverviewLevel(std::nanf("")), 0.0);
    EXPECT_EQ(storedFloatOverviewLevel(std::numeric_limits<float>::infinity()), 0.0);
    EXPECT_EQ(storedFloatOverviewLevel(-std::numeric_limits<float>::infinity()), 0.0);
}

// A stored track record with every field but its overviews.
nlohmann::json storedTrackWithoutOverviews() {
    return nlohmann::json::parse(R"({
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "Song", "subtitle": "WAV", "duration": 183.5,
        "fileSize": "31.2 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": true,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {"loudness": -11.2}, "waveformSeed": 42, "sourceFilename": "a.wav"})");
}

// A manifest the studio wrote holds short decimals. Read into the library's floats and saved again, every
// level is written as the same text, whichever build wrote it first: the file stays byte for byte the same.
TEST(StoredOverviewLevel, StoredLevelsReadIntoFloatsAreWrittenAgainByteForByte) {
    std::vector<double> decimals{0.0,    1.0, 1e-4, 1.001e-4, 9.999e-5,  0.9999,
                                 0.2006, 0.5, 0.1,  1.5e-7,   1.234e-30, 3.4e38};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 20000; ++i)
        decimals.push_back(storedOverviewLevel(unit(random) * std::pow(10.0, i % 9 - 7)));
    // Decimals whose double lies on either side of a float boundary (the away-from-zero rounding must not
    // move them up a step).
    for (int mantissa = 1000; mantissa < 10000; mantissa += 7) decimals.push_back(mantissa / 1e4);
    nlohmann::json track = storedTrackWithoutOverviews();
    track["waveformValues"] = decimals;
    track["masteredVersionRMSWaveformValues"] = {{"dense", decimals}};
    const std::string first =
        PersistedLibraryManifest::fromFileBytes(nlohmann::json({{"tracks", {track}}}).dump()).fileText();
    const nlohmann::json written = nlohmann::json::parse(first);
    EXPECT_EQ(written["tracks"][0]["waveformValues"].get<std::vector<double>>(), decimals);
    EXPECT_EQ(written["tracks"][0]["masteredVersionRMSWaveformValues"]["dense"].get<std::vector<double>>(),
              decimals);
    EXPECT_EQ(PersistedLibraryManifest::fromFileBytes(first).fileText(), first);
}

// Manifests written before overviews were shortened hold full-precision numbers, pretty-printed one per
// line by the old writer: they read exactly as they did, and other numbers keep their values and types.
TEST(StoredOverviewLevel, FullPrecisionManifestsStillLoadIdentically) {
    const std::vector<double> levels{0.0,  1.0,  0.20420000000000002,      0.123456789012345,
                                     1e-7, 1e-4, std::nextafter(1e-4, 1.0)};
    nlohmann::json track = storedTrackWithoutOverviews();
    track["waveformValues"] = levels;
    track["masteredRMSWaveformValues"] = levels;
    track["masteredVersionWaveformValues"] = {{"balanced", levels}, {"punchy", levels}};
    const nlohmann::json old = {{"tracks", {track}}, {"selectedTrackID", track["id"]}};
    const std::string oldText = old.dump(2);

    // The library keeps the nearest floats.
    const auto manifest = PersistedLibraryManifest::fromFileBytes(oldText);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_EQ(*manifest.tracks[0].waveformValues, WaveformOverview(levels));
    EXPECT_EQ(*manifest.tracks[0].masteredRMSWaveformValues, WaveformOverview(levels));
    EXPECT_EQ(manifest.tracks[0].masteredVersionWaveformValues->at(DynamicsStyle::punchier),
              WaveformOverview(levels));
    EXPECT_EQ(manifest.tracks[0].duration, 183.5);
    EXPECT_EQ(manifest.tracks[0].metrics.dynamicRange, 11.39);

    // Saved again: everything but the overview levels reads back the same.
    const std::string newText = manifest.fileText();
    const auto reread = PersistedLibraryManifest::fromFileBytes(newText);
    auto stored = [](const WaveformOverview& values) {
        std::vector<double> levels;
        for (float v : values) levels.push_back(storedFloatOverviewLevel(v));
        return WaveformOverview(levels);
    };
    auto expected = manifest;
    *expected.tracks[0].waveformValues = stored(*expected.tracks[0].waveformValues);
    *expected.tracks[0].masteredRMSWaveformValues = stored(*expected.tracks[0].masteredRMSWaveformValues);
    for (auto& [style, values] : *expected.tracks[0].masteredVersionWaveformValues) values = stored(values);
    EXPECT_EQ(reread, expected);
    // Integral floats stay floats, so the document keeps its number types.
    EXPECT_TRUE(nlohmann::json::parse(newText)["tracks"][0]["duration"].is_number_float());
    EXPECT_TRUE(nlohmann::json::parse(newText)["tracks"][0]["waveformValues"][1].is_number_float());
}

// The manifest writer formats overview levels straight from the vectors: byte for byte the text of the
// rounded level written as a JSON float (what the older writer stored, and what older readers read).
TEST(StoredOverviewLevel, DirectTextIsTheRoundedLevelsText) {
    auto generic = [](double value) {
        OrderedJson array = OrderedJson::array();
        array.push_back(storedOverviewLevel(value));
        const std::string text = storedDocumentText(array);
        return text.substr(1, text.size() - 2);
    };
    auto direct = [](double value) {
        std::string text;
        appendStoredOverviewLevel(text, value);
        return text;
    };
    std::vector<double> values{0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               1e-4,
                               0.2006,
                               9.9995,
                               0.99995,
                               0.099999,
                               9999.5,
                               12345.0,
                               1e22,
                               1.5e-7,
                               1e-22,
                               1e-23,
                               1e23,
                               123456789.0,
                               0.1,
                               0.30000000000000004,
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(),
                               std::nan(""),
                               std::numeric_limits<double>::infinity()};
    for (const auto& level : kLevels) values.push_back(level.value);
    for (int exponent = -25; exponent <= 25; ++exponent)
        for (double mantissa : {1.0, 1.0005, 9.9995, 9.99949, 5.55555}) {
            const double value = mantissa * std::pow(10.0, exponent);
            values.insert(values.end(),
                          {value, std::nextafter(value, 0.0), std::nextafter(value, 1e300), -value});
        }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) values.push_back(unit(random) * std::pow(10.0, i % 13 - 8));
    for (double value : values) EXPECT_EQ(direct(value), generic(value)) << value;
    // The same for the levels as floats.
    for (double value : values) {
        const float level = static_cast<float>(value);
        OrderedJson array = OrderedJson::array();
        array.push_back(storedFloatOverviewLevel(level));
        const std::string text = storedDocumentText(array);
        std::string floatDirect;
        appendStoredFloatOverviewLevel(floatDirect, level);
        EXPECT_EQ(floatDirect, text.substr(1, text.size() - 2)) << level;
    }

    // And a whole manifest: the same text as the track's generic JSON.
    PersistedTrack track = PersistedLibraryManifest::fromFileBytes(
                               R"({"tracks": [{
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "Song", "subtitle": "WAV", "duration": 1.0,
        "fileSize": "1 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": false,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {}, "waveformSeed": 42, "sourceFilename": "a.wav"}]})")
                               .tracks.at(0);
    track.waveformValues = std::vector<double>(values.begin(), values.begin() + 200);
    track.rmsWaveformValues = std::vector<double>{};
    track.masteredVersionWaveformValues = std::map<DynamicsStyle, WaveformOverview>{
        {DynamicsStyle::denser, {0.25, 1e-4}}, {DynamicsStyle::neutral, {}}};
    PersistedLibraryManifest manifest;
    manifest.tracks.push_back(track);
    OrderedJson document = OrderedJson::object();
    document["tracks"] = OrderedJson::array({track.toJson()});
    EXPECT_EQ(manifest.fileText(), storedDocumentText(document));
}

}  // namespace
}  // namespace zantoro
