// Damaged stored documents (a hand-edited manifest, a pasted preset, a broken pack) must give a clear
// error or a partial result, never a crash or an exception of another kind. Each document is damaged
// in many deterministic ways: values swapped for other JSON types, keys removed, bytes cut or flipped.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/mastering_settings_preset_envelope.h"
#include "model/persisted_library_manifest.h"
#include "model/premium_finishing_pack.h"
#include "model/support/pack_fixtures.h"

namespace zantoro {
namespace {

using Json = nlohmann::json;

// Lists a pointer to the value itself and then, depth first, to everything inside it: {"a": [1,
// 2]} gives the root, /a, /a/0 and /a/1. The root is added unconditionally, so the list has at
// least one entry and mutated can take a remainder by its size.
void collectPointers(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
    out.push_back(at);
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) collectPointers(element, at / key, out);
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) collectPointers(value[i], at / i, out);
    }
}

// Picks one of fourteen values, so that a field meets both foreign JSON types and values of its
// own type that are out of range or unknown. Strings here must stay valid UTF-8, because the tests
// call dump() on the damaged document and that throws on malformed text.
Json replacement(std::mt19937_64& random) {
    switch (random() % 14) {
        case 0:
            return nullptr;
        case 1:
            return true;
        case 2:
            return "Punchy";
        case 3:
            return "\xEF\xBF\xBD not what was here";
        case 4:
            return 3.5;
        case 5:
            return -1;
        case 6:
            // The largest unsigned 64-bit number, which no signed 64-bit integer can hold.
            return 18446744073709551615ull;
        case 7:
            // Finite as a double but far beyond float range, so a reader that narrows levels to
            // float meets an overflow.
            return 1e308;
        case 8:
            return Json::array();
        case 9:
            return Json::array({1, "two", nullptr});
        case 10:
            return Json::object();
        case 11:
            return {{"dynamics", "Loud"}};
        case 12:
            // The smallest signed 64-bit number. It is written as a subtraction because
            // 9223372036854775808 does not fit a long long before the minus is applied.
            return -9223372036854775807LL - 1;
        default:
            return "../../etc/passwd";
    }
}

// A copy of the document with one value replaced or removed.
Json mutated(const Json& document, std::mt19937_64& random) {
    std::vector<Json::json_pointer> pointers;
    collectPointers(document, Json::json_pointer(), pointers);
    Json copy = document;
    const auto& pointer = pointers[random() % pointers.size()];
    // The root has no parent to be removed from, so it can only be replaced. Other values are
    // removed in one case out of three.
    if (!pointer.empty() && random() % 3 == 0) {
        // From an object the chosen key goes; from an array a random element goes, which need not
        // be the one the pointer names.
        Json& parent = copy[pointer.parent_pointer()];
        if (parent.is_object())
            parent.erase(pointer.back());
        else if (parent.is_array() && !parent.empty())
            parent.erase(parent.begin() + static_cast<std::ptrdiff_t>(random() % parent.size()));
        return copy;
    }
    // With the root pointer this replaces the whole document, so readers also meet a bare number
    // or null.
    copy[pointer] = replacement(random);
    return copy;
}

// The document's text cut short or with one byte changed.
std::string damagedBytes(const Json& document, std::mt19937_64& random) {
    std::string text = document.dump(1);
    if (text.empty()) return text;
    // The kept length runs from 0 to size - 1, so a cut loses at least one byte and may leave
    // empty text.
    if (random() % 2 == 0) return text.substr(0, random() % text.size());
    text[random() % text.size()] = static_cast<char>(random() % 256);
    return text;
}

// Runs the reader; anything but success or a zantoro::Error is a failure naming the damage.
void expectOnlyErrors(const std::function<void()>& read, const std::string& what) {
    // An Error counts as a proper answer and is dropped. Anything else derived from std::exception
    // is recorded without ending the test, so the remaining rounds still run.
    try {
        read();
    } catch (const Error&) {
    } catch (const std::exception& other) {
        ADD_FAILURE() << what << ": unexpected " << typeid(other).name() << ": " << other.what();
    }
}

// Fills the nested option maps, waveform lists and per-version maps, because collectPointers can
// only reach values that are there: a field left out here is never damaged. Add new stored fields
// to this track to have them covered.
Json fullManifest() {
    Json track = Json::parse(R"({
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "Song", "subtitle": "WAV", "duration": 183.5,
        "fileSize": "31.2 MB", "fileTypeLabel": "WAV", "hasMasteredAudio": true,
        "metrics": {"originalLufs": -15.5, "masteredLufs": -11.2, "truePeak": -1.06, "dynamicRange": 11.39,
                    "stereoImage": 78, "clarityScore": 75},
        "options": {"loudness": -12, "truePeakDbTP": -1, "ambience": "light", "ambienceStyle": "soft_plate",
                    "dynamics": "Open"},
        "masterVersionOptions": {"open": {"air": 0.2}, "punchy": {"dynamics": "Punchy"}},
        "lastRenderedOptions": {"loudness": -9},
        "previewSource": "Mastered",
        "waveformSeed": 42,
        "waveformValues": [0, 0.5, 1], "rmsWaveformValues": [0.25],
        "masteredWaveformValues": [0.75], "masteredRMSWaveformValues": [0.5],
        "sourceFilename": "0F8FAD5B-D9CB-469F-A165-70867728950E-source.float32.wav",
        "masteredFilename": "X-master.float32.wav",
        "masteredVersionFilenames": {"punchy": "X-punchy-master.float32.wav"},
        "masteredVersionWaveformValues": {"punchy": [0.5]},
        "masteredVersionRMSWaveformValues": {"punchy": [0.25]},
        "lastRenderedVersionOptions": {"punchy": {"dynamics": "Punchy"}},
        "notes": "Louder chorus"
    })");
    // The two tracks differ only in their id, which is how the single-track test below tells them
    // apart.
    Json second = track;
    second["id"] = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    return {{"selectedTrackID", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}, {"tracks", {track, second}}};
}

Json fullPreset() {
    return MasteringSettingsPresetEnvelope::make(MasteringOptions::defaultOptions(), "Song", {}).toJson();
}

TEST(StoredDocumentMutationTest, DamagedDocumentsGiveErrorsNotCrashes) {
    // Pairs a sound document with two ways in: readJson receives a damaged but parsed value,
    // readBytes receives damaged text and so exercises the parsing step as well.
    struct Reader {
        const char* name;
        Json document;
        std::function<void(const Json&)> readJson;
        std::function<void(const std::string&)> readBytes;
    };
    const Reader readers[] = {
        {"manifest", fullManifest(),
         [](const Json& j) {
             std::vector<std::string> skipped;
             const auto manifest = PersistedLibraryManifest::fromJson(j, &skipped);
             (void)manifest.fileText();  // whatever was read can be written again
         },
         [](const std::string& bytes) { (void)PersistedLibraryManifest::fromFileBytes(bytes).fileText(); }},
        {"preset", fullPreset(),
         [](const Json& j) {
             (void)MasteringSettingsPresetEnvelope::fromJson(j).fileText();
             (void)decodeSettingsPresetDocument(j.dump());
         },
         [](const std::string& bytes) { (void)decodeSettingsPresetDocument(bytes); }},
        {"pack", testing::shippedPackDocument(DynamicsStyle::punchier),
         [](const Json& j) {
             const auto pack = PremiumFinishingPack::fromJson(j);
             // A pack may have the right JSON shape and still hold unusable values, so validation
             // runs too and must also fail only with an Error.
             pack.validate();
             (void)pack.toJson().dump();
         },
         [](const std::string& bytes) {
             // Parsing goes through parseJsonDocument because it reports broken text as an Error;
             // nlohmann's own parse exception would be counted as a failure here.
             PremiumFinishingPack::fromJson(parseJsonDocument(bytes)).validate();
         }},
    };
    // The standard fixes this generator's output for a given seed, so a failure repeats on the
    // next run. The readers share one sequence: changing a round count or a document shifts the
    // damage that later readers get.
    std::mt19937_64 random(20261214);
    for (const auto& reader : readers) {
        expectOnlyErrors([&] { reader.readJson(reader.document); }, std::string(reader.name) + " as shipped");
        for (int round = 0; round < 300; ++round) {
            Json document = mutated(reader.document, random);
            // The second fault is chosen from the already damaged copy, so it may hit a value the
            // first one put there.
            if (round % 2 == 1) document = mutated(document, random);  // two faults at once
            expectOnlyErrors([&] { reader.readJson(document); },
                             std::string(reader.name) + " " + document.dump().substr(0, 300));
        }
        for (int round = 0; round < 100; ++round) {
            const std::string bytes = damagedBytes(reader.document, random);
            expectOnlyErrors([&] { reader.readBytes(bytes); }, std::string(reader.name) + " bytes");
        }
    }
}

// A manifest stays readable track by track: a damaged value costs at most its own track.
TEST(StoredDocumentMutationTest, DamageInsideOneTrackCostsAtMostThatTrack) {
    const Json manifest = fullManifest();
    std::mt19937_64 random(7);
    for (int round = 0; round < 200; ++round) {
        Json document = manifest;
        const size_t victim = random() % 2;
        // Only the track is handed to mutated, so even a replaced root stays within this array
        // slot: the document still has two entries, one of them perhaps a number or null.
        document["tracks"][victim] = mutated(manifest["tracks"][victim], random);
        std::vector<std::string> skipped;
        PersistedLibraryManifest read;
        ASSERT_NO_THROW(read = PersistedLibraryManifest::fromJson(document, &skipped))
            << document["tracks"][victim].dump();
        EXPECT_GE(read.tracks.size(), 1u);
        // Each entry ends up either read or reported as skipped, 2 + 0 or 1 + 1. Damage to an
        // optional or unchecked value may leave the track readable, so both outcomes are allowed.
        EXPECT_EQ(read.tracks.size() + skipped.size(), 2u);
        const std::string kept = manifest["tracks"][1 - victim]["id"];
        // Searched by id and not by position: if track 0 is skipped, the kept track moves from
        // index 1 to index 0.
        EXPECT_TRUE(std::any_of(read.tracks.begin(), read.tracks.end(), [&](const PersistedTrack& track) {
            return track.id.text() == kept;
        })) << "the undamaged track is kept";
    }
}

}  // namespace
}  // namespace zantoro
