#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using test::makeReference;
using test::makeTrack;

class LibrarySnapshot : public ::testing::Test {
protected:
    LibrarySnapshot() { library.reserve(16); }  // add() hands out references into it
    LibrarySnapshotResult save(bool writeAudio = false, bool allowEmpty = false) {
        return writeLibrarySnapshot({library, selected, originals, masters, references, carried},
                                    folders.folders(), writeAudio, allowEmpty, folders.diagnostics());
    }
    PersistedLibraryManifest written() {
        return PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
    }
    MasterTrack& add(const std::string& name, bool withReference = true) {
        library.push_back(makeTrack(name));
        if (withReference) references[library.back().id] = makeReference(library.back());
        return library.back();
    }

    test::StudioFolders folders;
    std::vector<MasterTrack> library;
    std::optional<Uuid> selected;
    ClipMap originals, masters;
    AudioReferenceMap references;
    std::vector<nlohmann::json> carried;
};

TEST(LibraryFileNames, MasterNamesPerVersion) {
    const Uuid id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(masterAudioFilename(id, DynamicsStyle::moreDynamic),
              "0F8FAD5B-D9CB-469F-A165-70867728950E-master.float32.wav");
    EXPECT_EQ(masterAudioFilename(id, DynamicsStyle::neutral),
              "0F8FAD5B-D9CB-469F-A165-70867728950E-open-master.float32.wav");
    EXPECT_EQ(masterAudioFilename(id, DynamicsStyle::punchier),
              "0F8FAD5B-D9CB-469F-A165-70867728950E-punchy-master.float32.wav");
    EXPECT_EQ(masterAudioFilename(id, DynamicsStyle::denser),
              "0F8FAD5B-D9CB-469F-A165-70867728950E-dense-master.float32.wav");
}

TEST_F(LibrarySnapshot, TrackRecordFollowsTheReferenceAndResidentAudio) {
    MasterTrack& described = add("Described");
    described.notes = "";
    described.hasMasteredAudio = true;  // but no stored master name: written as not mastered
    references[described.id].masteredVersionWaveformValues = {{DynamicsStyle::neutral, {}},
                                                              {DynamicsStyle::punchier, {0.5}}};
    add("Forgotten", false);  // neither reference nor resident audio: not written
    MasterTrack& imported = add("Imported", false);
    originals[imported.id] = test::sineClip();
    selected = described.id;

    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    const auto manifest = written();
    ASSERT_EQ(manifest.tracks.size(), 2u);
    EXPECT_EQ(manifest.selectedTrackID, described.id);
    const PersistedTrack& first = manifest.tracks[0];
    EXPECT_EQ(first.name, "Described");
    EXPECT_FALSE(first.hasMasteredAudio);
    EXPECT_FALSE(first.notes);
    ASSERT_TRUE(first.waveformValues);  // empty arrays are still written
    EXPECT_TRUE(first.waveformValues->empty());
    ASSERT_TRUE(first.masteredVersionWaveformValues);
    EXPECT_EQ(first.masteredVersionWaveformValues->size(), 1u);
    EXPECT_EQ(first.previewSource, PreviewSource::original);
    // A track with no reference yet gets its source written under the default name.
    EXPECT_EQ(manifest.tracks[1].sourceFilename, imported.id.text() + "-source.float32.wav");
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / manifest.tracks[1].sourceFilename));
}

// A save's record of a track shares the library's overviews (a snapshot of a large library copies no
// levels on the main thread).
TEST_F(LibrarySnapshot, TrackRecordSharesTheOverviews) {
    MasterTrack& track = add("Song");
    track.waveformValues = test::usableOverview(0.4);
    track.masteredRMSWaveformValues = test::usableOverview(0.2);
    references[track.id].masteredVersionWaveformValues = {{DynamicsStyle::denser, test::usableOverview(0.6)}};
    const auto record = makePersistedTrack(track, references, originals, masters, false, folders.audio());
    ASSERT_TRUE(record && record->waveformValues && record->masteredRMSWaveformValues &&
                record->masteredVersionWaveformValues);
    EXPECT_TRUE(record->waveformValues->sharesLevelsWith(track.waveformValues));
    EXPECT_TRUE(record->masteredRMSWaveformValues->sharesLevelsWith(track.masteredRMSWaveformValues));
    EXPECT_TRUE(
        record->masteredVersionWaveformValues->at(DynamicsStyle::denser)
            .sharesLevelsWith(references[track.id].masteredVersionWaveformValues.at(DynamicsStyle::denser)));
}

// The mark that an imported song still waits for its first master is written only while that is so: not
// once it has a master, nor after a master was made and lost since, nor when its mastering failed.
TEST_F(LibrarySnapshot, AFirstMasterIsMarkedPendingOnlyWhileItNeverHadOne) {
    struct Case {
        const char* name;
        std::function<void(MasterTrack&)> arrange;
        bool pending;
    };
    const Case cases[] = {
        {"waiting", [](MasterTrack&) {}, true},
        {"being mastered", [](MasterTrack& t) { t.stage = RenderStage::mastering; }, true},
        {"not promised", [](MasterTrack& t) { t.firstMasterPending = false; }, false},
        {"failed", [](MasterTrack& t) { t.stage = RenderStage::failed; }, false},
        {"mastered once, master lost",
         [](MasterTrack& t) { t.lastRenderedOptions = MasteringOptions::defaultOptions(); }, false},
    };
    for (const Case& each : cases) {
        MasterTrack track = makeTrack(each.name);
        track.hasMasteredAudio = false;
        track.firstMasterPending = true;
        each.arrange(track);
        const auto record = makePersistedTrack(track, {{track.id, makeReference(track)}}, originals, masters,
                                               false, folders.audio());
        ASSERT_TRUE(record) << each.name;
        EXPECT_EQ(record->firstMasterPending.value_or(false), each.pending) << each.name;
    }
}

TEST_F(LibrarySnapshot, MissingSourceIsWrittenWhenTheCompleteOriginalIsResident) {
    // The import's source write failed once; the reference exists now. Every later save repairs the file
    // while the original is in memory, so the library never holds a track without its audio.
    MasterTrack& track = add("Song");
    originals[track.id] = test::sineClip();
    const auto source = folders.audio() / references[track.id].sourceFilename;
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    EXPECT_TRUE(std::filesystem::exists(source));

    // An existing source file is never rewritten.
    test::touchFile(source, "kept");
    ASSERT_EQ(save(true).status, LibrarySnapshotStatus::written);
    EXPECT_EQ(test::fileText(source), "kept");

    // A window is not the whole song: nothing is written from it.
    std::filesystem::remove(source);
    originals[track.id] = test::sineClip(1.0, 0.5, 1000.0, false);
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(LibrarySnapshot, MasterIsRewrittenOnlyWhenAudioIsRequested) {
    MasterTrack& track = add("Song");
    track.hasMasteredAudio = true;
    masters[track.id] = test::sineClip();
    const auto master = folders.audio() / (track.id.text() + "-master.float32.wav");

    ASSERT_EQ(save(false).status, LibrarySnapshotStatus::written);
    EXPECT_FALSE(std::filesystem::exists(master));
    EXPECT_EQ(written().tracks[0].masteredFilename, master.filename().string());
    EXPECT_TRUE(written().tracks[0].hasMasteredAudio);

    test::touchFile(master, "old");
    ASSERT_EQ(save(true).status, LibrarySnapshotStatus::written);
    EXPECT_NE(test::fileText(master), "old");

    // Mastered on disk but not resident: the stored name and the flag stay.
    masters.clear();
    references[track.id].masteredFilename = "stored-master.wav";
    ASSERT_EQ(save(true).status, LibrarySnapshotStatus::written);
    EXPECT_EQ(written().tracks[0].masteredFilename, "stored-master.wav");
    EXPECT_TRUE(written().tracks[0].hasMasteredAudio);
}

TEST_F(LibrarySnapshot, BackupHoldsThePreviousManifestWithTracks) {
    add("One");
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    EXPECT_FALSE(std::filesystem::exists(folders.backup()));  // nothing before it
    const std::string first = test::fileText(folders.manifest());
    add("Two");
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    EXPECT_EQ(test::fileText(folders.backup()), first);
    // The backup keeps the replaced file itself, never the one now written.
    EXPECT_FALSE(std::filesystem::equivalent(folders.backup(), folders.manifest()));

    // Removing the last track (allowed empty) writes the empty manifest; the backup keeps the tracks.
    const std::string two = test::fileText(folders.manifest());
    library.clear();
    ASSERT_EQ(save(false, true).status, LibrarySnapshotStatus::written);
    EXPECT_TRUE(written().tracks.empty());
    EXPECT_EQ(test::fileText(folders.backup()), two);
    // An empty or unreadable manifest never replaces the backup.
    ASSERT_EQ(save(false, true).status, LibrarySnapshotStatus::written);
    EXPECT_EQ(test::fileText(folders.backup()), two);
    test::touchFile(folders.manifest(), "{broken");
    ASSERT_EQ(save(false, true).status, LibrarySnapshotStatus::written);
    EXPECT_EQ(test::fileText(folders.backup()), two);
}

TEST_F(LibrarySnapshot, EmptySnapshotNeverHidesStoredTracks) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool refused;
    };
    const Uuid stored = Uuid::random();
    const std::vector<Case> cases = {
        {"manifest with a track",
         [&] {
             test::writeManifest(folders.manifest(), test::storedManifest({test::storedTrack(stored, "A")}));
         },
         true},
        {"backup with a track",
         [&] {
             test::writeManifest(folders.backup(), test::storedManifest({test::storedTrack(stored, "A")}));
         },
         true},
        {"source file only", [&] { test::touchFile(folders.audio() / "X-source.float32.wav"); }, true},
        {"other audio only", [&] { test::touchFile(folders.audio() / "X-master.float32.wav"); }, false},
        {"nothing stored", [] {}, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folders.root.path() / "Zantoro");
        folders.lines.clear();
        c.arrange();
        const std::string before =
            std::filesystem::exists(folders.manifest()) ? test::fileText(folders.manifest()) : "";
        const auto result = save();
        if (c.refused) {
            EXPECT_EQ(result.status, LibrarySnapshotStatus::skippedEmpty) << c.name;
            EXPECT_EQ(folders.lines,
                      std::vector<std::string>{
                          "Zantoro skipped an empty library snapshot to preserve existing local tracks."})
                << c.name;
            EXPECT_EQ(std::filesystem::exists(folders.manifest()) ? test::fileText(folders.manifest()) : "",
                      before)
                << c.name;
        } else {
            EXPECT_EQ(result.status, LibrarySnapshotStatus::written) << c.name;
            EXPECT_TRUE(written().tracks.empty()) << c.name;
        }
    }
}

TEST_F(LibrarySnapshot, CarriedTracksSurviveEveryWrite) {
    nlohmann::json future = test::storedTrack(Uuid::random(), "From a newer Zantoro", "Airy");
    carried.push_back(future);
    add("Song");
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    auto json = nlohmann::json::parse(test::fileText(folders.manifest()));
    ASSERT_EQ(json["tracks"].size(), 2u);
    EXPECT_EQ(json["tracks"][1], future);
    // Even with no readable track left the carried one is written, not refused as empty.
    library.clear();
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    json = nlohmann::json::parse(test::fileText(folders.manifest()));
    EXPECT_EQ(json["tracks"], nlohmann::json::array({future}));
}

TEST_F(LibrarySnapshot, FailureIsReportedAndKeepsThePreviousManifest) {
    MasterTrack& first = add("First");
    ASSERT_EQ(save().status, LibrarySnapshotStatus::written);
    const std::string before = test::fileText(folders.manifest());

    // A later track's master cannot be written (a folder stands at its name): the earlier track's new
    // audio stays on disk, the manifest stays as it was, the failure is returned and printed.
    originals[first.id] = test::sineClip();
    MasterTrack& second = add("Second");
    second.hasMasteredAudio = true;
    masters[second.id] = test::sineClip();
    std::filesystem::create_directories(folders.audio() / (second.id.text() + "-master.float32.wav") / "x");
    const auto result = save(true);
    EXPECT_EQ(result.status, LibrarySnapshotStatus::failed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(test::fileText(folders.manifest()), before);
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / references[first.id].sourceFilename));
    EXPECT_EQ(folders.countLines("Zantoro persistence failed: "), 1u);
}

}  // namespace
}  // namespace zantoro
