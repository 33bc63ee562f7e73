#include <cmath>

#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "model/plain_file_name.h"
#include "model/support/pack_fixtures.h"

namespace zantoro {
namespace {

using testing::thrownError;

const char* kTrackID = "0f8fad5b-d9cb-469f-a165-70867728950e";  // lower case on purpose

nlohmann::json minimalTrack() {
    return nlohmann::json::parse(std::string(R"({
        "id": ")") + kTrackID + R"(",
        "name": "Song", "subtitle": "WAV", "duration": 183.5, "fileSize": "31.2 MB", "fileTypeLabel": "WAV",
        "hasMasteredAudio": false,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {},
        "waveformSeed": 42,
        "sourceFilename": "0F8FAD5B-D9CB-469F-A165-70867728950E-source.float32.wav"
    })");
}

nlohmann::json manifestWith(std::vector<nlohmann::json> tracks) {
    nlohmann::json manifest = {{"tracks", nlohmann::json::array()}};
    for (auto& track : tracks) manifest["tracks"].push_back(std::move(track));
    return manifest;
}

TEST(PersistedLibraryTest, EmptyLibrary) {
    const auto manifest = PersistedLibraryManifest::fromJson(nlohmann::json::parse(R"({"tracks": []})"));
    EXPECT_TRUE(manifest.tracks.empty());
    EXPECT_FALSE(manifest.selectedTrackID);
    const auto written = nlohmann::json::parse(PersistedLibraryManifest{}.fileText());
    EXPECT_EQ(written, nlohmann::json::parse(R"({"tracks": []})"));
    EXPECT_TRUE(
        isDecodingError(thrownError([] { PersistedLibraryManifest::fromJson(nlohmann::json::object()); }),
                        DecodingErrorKind::keyNotFound));
    EXPECT_TRUE(
        isDecodingError(thrownError([] { PersistedLibraryManifest::fromFileBytes("{\"tracks\": ["); }),
                        DecodingErrorKind::dataCorrupted));
}

TEST(PersistedLibraryTest, MinimalTrackReadsWithOptionalsAbsent) {
    const auto track = PersistedTrack::fromJson(minimalTrack());
    EXPECT_EQ(track.id.text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(track.options, MasteringOptions::defaultOptions());
    EXPECT_FALSE(track.notes);
    EXPECT_FALSE(track.previewSource);
    EXPECT_FALSE(track.waveformValues);
    EXPECT_FALSE(track.masteredVersionFilenames);
    EXPECT_FALSE(track.lastRenderedOptions);
    EXPECT_FALSE(track.renderFailed);  // files written before failures were kept lack it
    EXPECT_FALSE(track.firstMasterPending);
    EXPECT_EQ(track.waveformSeed, 42);
    // Written back: upper-case id, no optional key at all (never null).
    const OrderedJson written = track.toJson();
    EXPECT_EQ(written["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(written.size(), 11u);
    EXPECT_EQ(written.dump().find("null"), std::string::npos);
}

TEST(PersistedLibraryTest, NullOptionalsReadAsAbsent) {
    auto json = minimalTrack();
    for (const char* key :
         {"notes", "previewSource", "waveformValues", "masteredFilename", "lastRenderedOptions",
          "masterVersionOptions", "masteredVersionFilenames", "renderFailed"})
        json[key] = nullptr;
    const auto track = PersistedTrack::fromJson(json);
    EXPECT_FALSE(track.notes);
    EXPECT_FALSE(track.renderFailed);
    EXPECT_FALSE(track.previewSource);
    EXPECT_FALSE(track.masterVersionOptions);
}

TEST(PersistedLibraryTest, RequiredKeys) {
    for (const char* key : {"id", "name", "subtitle", "duration", "fileSize", "fileTypeLabel",
                            "hasMasteredAudio", "metrics", "options", "waveformSeed", "sourceFilename"}) {
        auto json = minimalTrack();
        json.erase(key);
        EXPECT_TRUE(isDecodingError(thrownError([&] { PersistedTrack::fromJson(json); }),
                                    DecodingErrorKind::keyNotFound))
            << key;
    }
    struct Row {
        const char* key;
        nlohmann::json value;
    };
    const Row wrong[] = {{"waveformSeed", 18446744073709551615ull},
                         {"waveformSeed", 1.5},
                         {"id", "not-a-uuid"},
                         {"duration", "3"},
                         {"hasMasteredAudio", 1},
                         {"renderFailed", "yes"},
                         {"firstMasterPending", "yes"},
                         {"previewSource", "Master"},
                         {"waveformValues", {0.1, nullptr}}};
    for (const auto& row : wrong) {
        auto json = minimalTrack();
        json[row.key] = row.value;
        EXPECT_THROW(PersistedTrack::fromJson(json), Error) << row.key;
    }
    auto badOptions = minimalTrack();
    badOptions["options"] = {{"dynamics", "Loud"}};
    EXPECT_EQ(thrownError([&] { PersistedTrack::fromJson(badOptions); }).description,
              "Unknown master version: Loud");
}

TEST(PersistedLibraryTest, VersionMapsAreKeyedByVersionName) {
    auto json = minimalTrack();
    json["masterVersionOptions"] = {
        {"punchy", {{"air", 0.3}}}, {"Dense", {{"air", 0.4}}}, {"loud", {{"air", 0.5}}}};
    json["masteredVersionWaveformValues"] = {{"more_dynamic", {0.1, 0.2}}};
    const auto track = PersistedTrack::fromJson(json);
    ASSERT_TRUE(track.masterVersionOptions);
    EXPECT_EQ(track.masterVersionOptions->size(), 2u);
    EXPECT_EQ(track.masterVersionOptions->at(DynamicsStyle::punchier).air, 0.3);
    EXPECT_EQ(track.masterVersionOptions->at(DynamicsStyle::denser).air, 0.4);
    EXPECT_EQ(track.masteredVersionWaveformValues->at(DynamicsStyle::moreDynamic),
              (std::vector<double>{0.1, 0.2}));
    // Written with the lower-case version names.
    const OrderedJson written = track.toJson();
    EXPECT_TRUE(written["masterVersionOptions"].contains("punchy"));
    EXPECT_TRUE(written["masterVersionOptions"].contains("dense"));
    EXPECT_TRUE(written["masteredVersionWaveformValues"].contains("balanced"));
}

TEST(PersistedLibraryTest, DuplicateVersionKeysPreferTheCanonicalKey) {
    auto json = minimalTrack();
    json["masteredVersionFilenames"] = {{"Punchy", "a.wav"}, {"punchy", "b.wav"}, {"Punchier", "c.wav"}};
    EXPECT_EQ(PersistedTrack::fromJson(json).masteredVersionFilenames->at(DynamicsStyle::punchier), "b.wav");
    json["masteredVersionFilenames"] = {{"Punchy", "a.wav"}, {"Punchier", "c.wav"}};
    EXPECT_EQ(PersistedTrack::fromJson(json).masteredVersionFilenames->at(DynamicsStyle::punchier), "c.wav");
    // A duplicate that loses to the canonical key is not read at all, so it cannot cost the track.
    json["masterVersionOptions"] = {{"Punchy", {{"dynamics", "Loud"}}}, {"punchy", {{"air", 0.3}}}};
    json["lastRenderedVersionOptions"] = {{"Dense", nullptr}, {"dense", {{"air", 0.2}}}};
    json["masteredVersionWaveformValues"] = {{"Open", "not values"}, {"open", {0.5}}};
    const auto track = PersistedTrack::fromJson(json);
    EXPECT_EQ(track.masterVersionOptions->at(DynamicsStyle::punchier).air, 0.3);
    EXPECT_EQ(track.lastRenderedVersionOptions->at(DynamicsStyle::denser).air, 0.2);
    EXPECT_EQ(track.masteredVersionWaveformValues->at(DynamicsStyle::neutral), std::vector<double>{0.5});
    // The winner itself is still read strictly.
    json["masterVersionOptions"] = {{"Punchy", {{"air", 0.3}}}, {"punchy", {{"dynamics", "Loud"}}}};
    EXPECT_EQ(thrownError([&] { PersistedTrack::fromJson(json); }).description,
              "Unknown master version: Loud");
}

TEST(PersistedLibraryTest, StoredFileNamesMustBePlainNames) {
    const std::pair<const char*, bool> names[] = {
        {"A-master.float32.wav", true},
        {"..", false},
        {".", false},
        {"", false},
        {"../../.bashrc", false},
        {"/etc/passwd", false},
        {"sub/x.wav", false},
        {"..wav", true},
        {"x\\y.wav", true},
    };
    for (const auto& [name, plain] : names) EXPECT_EQ(isPlainFileName(name), plain) << name;
    EXPECT_FALSE(isPlainFileName(std::string("a\0b", 3)));
    EXPECT_FALSE(isPlainFileName(std::string(256, 'a')));

    auto json = minimalTrack();
    json["sourceFilename"] = "../../.bashrc";
    json["masteredFilename"] = "/home/user/x.wav";
    json["masteredVersionFilenames"] = {{"open", "../open.wav"}, {"dense", "ID-dense-master.float32.wav"}};
    const auto track = PersistedTrack::fromJson(json);
    EXPECT_EQ(track.sourceFilename, "0F8FAD5B-D9CB-469F-A165-70867728950E-source.float32.wav");
    EXPECT_FALSE(track.masteredFilename);
    ASSERT_TRUE(track.masteredVersionFilenames);
    EXPECT_EQ(track.masteredVersionFilenames->size(), 1u);
    EXPECT_EQ(track.masteredVersionFilenames->at(DynamicsStyle::denser), "ID-dense-master.float32.wav");
}

TEST(PersistedLibraryTest, OneUnreadableTrackDoesNotLoseTheOthers) {
    auto broken = minimalTrack();
    broken.erase("waveformSeed");
    auto second = minimalTrack();
    second["id"] = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    auto json = manifestWith({minimalTrack(), broken, "not a track", second});
    json["selectedTrackID"] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    std::vector<std::string> skipped;
    const auto manifest = PersistedLibraryManifest::fromJson(json, &skipped);
    ASSERT_EQ(manifest.tracks.size(), 2u);
    EXPECT_EQ(manifest.tracks[1].id.text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0],
              "Skipped unreadable library track 1: The key \"tracks[1].waveformSeed\" is missing.");
    EXPECT_EQ(manifest.selectedTrackID->text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // An unreadable selection reads as none.
    json["selectedTrackID"] = 17;
    EXPECT_FALSE(PersistedLibraryManifest::fromJson(json).selectedTrackID);
    json["selectedTrackID"] = nullptr;
    EXPECT_FALSE(PersistedLibraryManifest::fromJson(json).selectedTrackID);
}

TEST(PersistedLibraryTest, RepeatedTrackIDKeepsTheFirstTrack) {
    auto first = minimalTrack();
    first["name"] = "First";
    auto repeat = minimalTrack();
    repeat["id"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";  // the same id in the other case
    repeat["name"] = "Repeat";
    auto other = minimalTrack();
    other["id"] = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    std::vector<std::string> skipped;
    const auto manifest = PersistedLibraryManifest::fromJson(manifestWith({first, repeat, other}), &skipped);
    ASSERT_EQ(manifest.tracks.size(), 2u);
    EXPECT_EQ(manifest.tracks[0].name, "First");
    EXPECT_EQ(manifest.tracks[1].id.text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(
        skipped[0],
        "Skipped library track 1: its id 0F8FAD5B-D9CB-469F-A165-70867728950E repeats an earlier track.");
}

TEST(PersistedLibraryTest, RoundTripWithEveryKeyAndSortedFileText) {
    auto json = minimalTrack();
    json["masterVersionOptions"] = {{"open", {{"stereoWidth", 20}}}};
    json["lastRenderedOptions"] = {{"loudness", -9}};
    json["previewSource"] = "Mastered";
    json["waveformValues"] = {0, 0.5, 1};
    json["rmsWaveformValues"] = {0.25};
    json["masteredWaveformValues"] = {0.75};
    json["masteredRMSWaveformValues"] = {0.5};
    json["masteredFilename"] = "X-master.float32.wav";
    json["masteredVersionFilenames"] = {{"punchy", "X-punchy-master.float32.wav"}};
    json["masteredVersionWaveformValues"] = {{"punchy", {0.5}}};
    json["masteredVersionRMSWaveformValues"] = {{"punchy", {0.25}}};
    json["lastRenderedVersionOptions"] = {{"punchy", {{"dynamics", "Punchy"}}}};
    json["notes"] = "Louder chorus";
    json["renderFailed"] = true;
    json["firstMasterPending"] = true;
    json["unlisted"] = "lost on rewrite";
    PersistedLibraryManifest manifest = PersistedLibraryManifest::fromJson(manifestWith({json}));
    manifest.selectedTrackID = manifest.tracks[0].id;
    const std::string text = manifest.fileText();
    EXPECT_EQ(PersistedLibraryManifest::fromFileBytes(text), manifest);
    const auto reparsed = nlohmann::json::parse(text);
    EXPECT_EQ(reparsed["tracks"][0].size(), 26u);
    EXPECT_EQ(reparsed["tracks"][0]["renderFailed"], true);
    EXPECT_EQ(reparsed["tracks"][0]["firstMasterPending"], true);
    EXPECT_FALSE(reparsed["tracks"][0].contains("unlisted"));
    // Sorted keys at every depth.
    const auto firstKey = text.find("\"selectedTrackID\"");
    EXPECT_LT(firstKey, text.find("\"tracks\""));
    EXPECT_LT(text.find("\"dynamics\""), text.find("\"loudness\""));
}

TEST(PersistedLibraryTest, NamesThatAreNotUtf8NeverFailTheSave) {
    auto track = PersistedTrack::fromJson(minimalTrack());
    track.name = "Demo \xFF\xFE take";
    track.notes = std::string("bad \xC3");
    PersistedLibraryManifest manifest;
    manifest.tracks.push_back(track);
    std::string text;
    ASSERT_NO_THROW(text = manifest.fileText());
    ASSERT_NO_THROW(manifest.toJson().dump());
    const auto reread = PersistedLibraryManifest::fromFileBytes(text);
    EXPECT_EQ(reread.tracks[0].name, "Demo \xEF\xBF\xBD\xEF\xBF\xBD take");
}

TEST(PersistedLibraryTest, NonFiniteNumbersAreNeverWritten) {
    auto track = PersistedTrack::fromJson(minimalTrack());
    track.duration = std::nan("");
    track.waveformValues = std::vector<double>{0.5, std::numeric_limits<double>::infinity()};
    track.metrics.masteredLufs = -std::numeric_limits<double>::infinity();
    track.options.air = std::nan("");
    PersistedLibraryManifest manifest;
    manifest.tracks.push_back(track);
    const std::string text = manifest.fileText();
    EXPECT_EQ(text.find("null"), std::string::npos);
    std::vector<std::string> skipped;
    const auto reread = PersistedLibraryManifest::fromFileBytes(text, &skipped);
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(reread.tracks.size(), 1u);
    EXPECT_EQ(*reread.tracks[0].waveformValues, (std::vector<double>{0.5, 0}));
}

TEST(PersistedLibraryTest, SkippedTracksAreWrittenBackUnchanged) {
    auto future = minimalTrack();
    future["id"] = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    future["options"]["dynamics"] = "Airy";  // a version this build does not know
    future["newerKey"] = {{"kept", true}};
    auto repeat = minimalTrack();
    repeat["name"] = "Repeat";
    const auto json = manifestWith({minimalTrack(), future, repeat});
    const auto manifest = PersistedLibraryManifest::fromJson(json);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    ASSERT_EQ(manifest.unreadableTracks.size(), 2u);

    // Written and read again: the same readable track, the skipped ones exactly as they stood.
    const auto reread = parseJsonDocument(manifest.fileText());
    ASSERT_EQ(reread["tracks"].size(), 3u);
    EXPECT_EQ(reread["tracks"][1], future);
    EXPECT_EQ(reread["tracks"][2], repeat);
    EXPECT_EQ(PersistedLibraryManifest::fromJson(reread), manifest);
}

}  // namespace
}  // namespace zantoro
