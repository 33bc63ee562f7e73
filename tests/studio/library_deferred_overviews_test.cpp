// A large library's overviews are decoded after the window is up: the restore leaves them to be decoded
// when first used, and the view model has the pool decode them. Nothing the user does before that may see
// or write anything else than a restore that decoded everything at once.
#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_restore.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/studio_fixtures.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using test::storedManifest;
using test::storedTrack;

// Levels that differ per track and per value, as four-digit decimals like the ones the studio stores.
std::vector<double> levels(int track, double scale = 1.0, size_t count = 2048) {
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] =
            scale *
            (0.05 + 0.9 * static_cast<double>((i * 7919 + static_cast<size_t>(track) * 31) % 1000) / 1000.0);
    return values;
}

// Tracks with every kind of stored overview, padded with plain tracks to a manifest large enough for its
// overviews to be deferred.
struct LargeLibrary {
    std::vector<Uuid> ids;
    nlohmann::json manifest;

    LargeLibrary(const test::StudioFolders& folders, int padding = 24) {
        const auto audio = folders.audio();
        std::vector<nlohmann::json> tracks;
        auto add = [&](nlohmann::json track) {
            ids.push_back(*Uuid::parse(track["id"].get<std::string>()));
            tracks.push_back(std::move(track));
        };
        // 0: mastered, the version map repeats the master's overviews (stored twice, as saves write them).
        {
            const Uuid id = Uuid::random();
            auto track = storedTrack(id, "Twice");
            track["hasMasteredAudio"] = true;
            track["masteredFilename"] = id.text() + "-master.float32.wav";
            track["waveformValues"] = levels(0);
            track["rmsWaveformValues"] = levels(0, 0.5);
            track["masteredWaveformValues"] = levels(1);
            track["masteredRMSWaveformValues"] = levels(1, 0.5);
            track["masteredVersionFilenames"] = {{"punchy", "p.wav"}};
            track["masteredVersionWaveformValues"] = {{"balanced", levels(1)}, {"punchy", levels(2)}};
            track["masteredVersionRMSWaveformValues"] = {{"balanced", levels(1, 0.5)},
                                                         {"punchy", test::unusableOverview()}};
            test::touchFile(audio / (id.text() + "-master.float32.wav"));
            test::touchFile(audio / "p.wav");
            add(track);
        }
        // 1: mastered; its stored version overview is unusable, the track's own stands in; RMS differs.
        {
            const Uuid id = Uuid::random();
            auto track = storedTrack(id, "Own");
            track["masteredFilename"] = "own-master.wav";
            track["waveformValues"] = test::unusableOverview();
            track["masteredWaveformValues"] = levels(3);
            track["masteredRMSWaveformValues"] = levels(3, 0.4);
            track["masteredVersionWaveformValues"] = {{"balanced", test::unusableOverview()}};
            track["masteredVersionRMSWaveformValues"] = {{"balanced", levels(4, 0.4)}};
            test::touchFile(audio / "own-master.wav");
            add(track);
        }
        // 2: no master: the mastered overviews go, version overviews only with their files.
        {
            const Uuid id = Uuid::random();
            auto track = storedTrack(id, "Unmastered");
            track["waveformValues"] = levels(5);
            track["masteredWaveformValues"] = levels(6);
            track["masteredVersionFilenames"] = {{"open", "open.wav"}, {"dense", "gone.wav"}};
            track["masteredVersionWaveformValues"] = {{"open", levels(7)}, {"dense", levels(8)}};
            test::touchFile(audio / "open.wav");
            add(track);
        }
        // 3: integer literals and short arrays, as older or hand-edited files hold them.
        {
            auto track = storedTrack(Uuid::random(), "Integers");
            track["waveformValues"] = {1, 0, 1};
            track["rmsWaveformValues"] = nlohmann::json::array({0.25, 1, 0.5});
            add(track);
        }
        for (int i = 0; i < padding; ++i) {
            auto track = storedTrack(Uuid::random(), "Plain " + std::to_string(i));
            track["waveformValues"] = levels(10 + i);
            track["rmsWaveformValues"] = levels(10 + i, 0.5);
            add(track);
        }
        manifest = storedManifest(tracks, ids[2]);
        test::writeManifest(folders.manifest(), manifest);
    }
};

// The version overviews of a deferred restore, with the ones that read as empty left out (as a restore
// that decodes at once leaves them out).
PersistedAudioReference withoutEmptyOverviews(PersistedAudioReference reference) {
    for (auto* map : {&reference.masteredVersionWaveformValues, &reference.masteredVersionRMSWaveformValues})
        std::erase_if(*map, [](const auto& entry) { return entry.second.empty(); });
    return reference;
}

class DeferredOverviews : public ::testing::Test {
protected:
    PersistedLibraryState restore(OverviewDecoding decoding) {
        return restoreLibrary(folders.folders(), test::StudioFolders::keys(), folders.diagnostics(),
                              std::chrono::system_clock::now(), decoding);
    }
    std::string save(const PersistedLibraryState& state) {
        const auto result =
            writeLibrarySnapshot({state.library, state.selectedTrackID, state.originalClips,
                                  state.masteredClips, state.audioReferences, state.carriedTracks},
                                 folders.folders(), false, false, folders.diagnostics());
        EXPECT_EQ(result.status, LibrarySnapshotStatus::written);
        return readWholeFile(folders.manifest());
    }

    test::StudioFolders folders;
};

TEST_F(DeferredOverviews, ReadAsARestoreThatDecodesAtOnce) {
    const LargeLibrary stored(folders);
    ASSERT_GE(std::filesystem::file_size(folders.manifest()), kDeferredOverviewsManifestBytes);
    const auto atOnce = restore(OverviewDecoding::atOnce);
    const auto deferred = restore(OverviewDecoding::whenFirstUsed);
    ASSERT_EQ(deferred.library.size(), stored.ids.size());

    // The selected track is ready for the first screen; the others wait.
    const MasterTrack& selected = deferred.library[2];
    ASSERT_EQ(deferred.selectedTrackID, selected.id);
    EXPECT_TRUE(selected.waveformValues.isDecoded());
    EXPECT_TRUE(deferred.audioReferences.at(selected.id)
                    .masteredVersionWaveformValues.at(DynamicsStyle::neutral)
                    .isDecoded());
    EXPECT_FALSE(deferred.library[0].waveformValues.isDecoded());
    EXPECT_FALSE(deferred.library[0].masteredWaveformValues.isDecoded());
    EXPECT_FALSE(deferred.library.back().rmsWaveformValues.isDecoded());

    ASSERT_EQ(atOnce.library.size(), deferred.library.size());
    for (size_t i = 0; i < atOnce.library.size(); ++i) {
        SCOPED_TRACE(atOnce.library[i].name);
        EXPECT_EQ(deferred.library[i], atOnce.library[i]);
        const Uuid id = atOnce.library[i].id;
        EXPECT_EQ(withoutEmptyOverviews(deferred.audioReferences.at(id)), atOnce.audioReferences.at(id));
    }
    EXPECT_EQ(deferred.selectedTrackID, atOnce.selectedTrackID);
    EXPECT_EQ(deferred.selectedOptions, atOnce.selectedOptions);

    // The current master's overviews stored twice are held once, as at once.
    const MasterTrack& twice = deferred.library[0];
    const auto& reference = deferred.audioReferences.at(twice.id);
    EXPECT_TRUE(twice.masteredWaveformValues.sharesLevelsWith(
        reference.masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic)));
    EXPECT_TRUE(twice.masteredRMSWaveformValues.sharesLevelsWith(
        reference.masteredVersionRMSWaveformValues.at(DynamicsStyle::moreDynamic)));
    // The unusable stored version overview gave way to the track's own.
    const MasterTrack& own = deferred.library[1];
    EXPECT_EQ(
        deferred.audioReferences.at(own.id).masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic),
        WaveformOverview(levels(3)));
    EXPECT_TRUE(own.waveformValues.empty());
}

// A save before any overview is decoded writes the file a restore that decoded everything would write.
TEST_F(DeferredOverviews, ASaveBeforeTheyAreDecodedWritesThemByteForByte) {
    const LargeLibrary stored(folders);
    const std::string expected = save(restore(OverviewDecoding::atOnce));
    test::writeManifest(folders.manifest(), stored.manifest);

    const auto deferred = restore(OverviewDecoding::whenFirstUsed);
    ASSERT_FALSE(deferred.library[0].waveformValues.isDecoded());
    EXPECT_EQ(save(deferred), expected);
}

// An overview array that turns out damaged when it is decoded reads as no overview; its track and every
// other overview stay.
TEST_F(DeferredOverviews, ADamagedArrayReadsAsNoOverview) {
    const LargeLibrary stored(folders);
    std::string text = readWholeFile(folders.manifest());
    // The first value of the last track's peak overview, damaged with characters of numbers only.
    const std::string key = "\"waveformValues\": [";
    const size_t at = text.rfind(key);
    ASSERT_NE(at, std::string::npos);
    const size_t value = text.find_first_of("0123456789", at + key.size());
    text.replace(value, 1, "1..-");
    writeFileAtomically(folders.manifest(), text);

    const auto deferred = restore(OverviewDecoding::whenFirstUsed);
    ASSERT_EQ(deferred.library.size(), stored.ids.size());
    EXPECT_TRUE(deferred.library.back().waveformValues.empty());
    EXPECT_FALSE(deferred.library.back().rmsWaveformValues.empty());
    EXPECT_FALSE(deferred.library[deferred.library.size() - 2].waveformValues.empty());
}

class DeferredOverviewsInTheStudio : public test::ViewModelFixture {};

// The pool decodes them after start-up; a user who selects, removes and saves first loses nothing.
TEST_F(DeferredOverviewsInTheStudio, TheUserActingFirstLosesNothing) {
    const LargeLibrary stored(folders);
    std::map<Uuid, WaveformOverview> peaks;
    for (const auto& track : restoreLibrary(folders.folders(), test::StudioFolders::keys(), {}).library)
        peaks[track.id] = track.waveformValues;

    start();
    ASSERT_GT(harness.pool().pendingCount(), 0u);  // the overviews' jobs wait
    const auto& library = vm->store().library.get();
    const Uuid later = library[10].id;
    EXPECT_FALSE(library[10].waveformValues.isDecoded());

    // Selected first: its overviews are there when asked for.
    vm->store().selectedTrackID = later;
    harness.runUntilIdle();
    EXPECT_EQ(vm->store().library.get()[10].waveformValues, peaks[later]);

    // Removed and saved before the pool ran: the saved tracks keep every overview.
    vm->removeTrack(library[5].id);
    finishLibraryWork();
    ASSERT_TRUE(saveLibrary());
    const auto saved = PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
    ASSERT_EQ(saved.tracks.size(), stored.ids.size() - 1);
    for (const auto& track : saved.tracks)
        EXPECT_EQ(track.waveformValues.value_or(WaveformOverview()), peaks[track.id]) << track.name;

    harness.runAllWork();
    for (const auto& track : vm->store().library.get()) {
        EXPECT_TRUE(track.waveformValues.isDecoded()) << track.name;
        EXPECT_TRUE(track.rmsWaveformValues.isDecoded()) << track.name;
    }
}

}  // namespace
}  // namespace zantoro
