/*
 * Runs restoreLibrary on real files in temporary folders and checks both the state it returns and
 * what it leaves on disk. A test writes manifests and dummy audio files, calls restore(), then
 * looks at the tracks, the references, the folders and the captured diagnostics lines. The first
 * group covers the manifest, its backup and the audio files; the LegacyMigration group adds an
 * older installation whose library can be taken over. Restoring may move, copy or write files, so
 * a second restore() in a test starts from what the first one left.
 */
#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_migration.h"
#include "studio/library/library_restore.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using test::storedManifest;
using test::storedTrack;

// GoogleTest builds a new fixture object for each test, so log lines and the two ids are not
// carried from one test to the next.
class LibraryRestore : public ::testing::Test {
protected:
    // Reads the folders anew on each call, but with the same clock value. That makes names and
    // texts containing the time comparable as literals, and lets two calls clash over one time
    // stamp.
    PersistedLibraryState restore() {
        return restoreLibrary(folders.folders(), test::StudioFolders::keys(), folders.diagnostics(),
                              std::chrono::system_clock::from_time_t(1781438400));  // 2026-06-14 12:00:00
    }
    // Keeps the library's order, so comparing the result also checks the order of the tracks.
    std::vector<std::string> names(const PersistedLibraryState& state) {
        std::vector<std::string> result;
        for (const auto& track : state.library) result.push_back(track.name);
        return result;
    }

    test::StudioFolders folders;
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
};

TEST_F(LibraryRestore, PrimaryWithTracksIsUsedAndTheBackupNotRead) {
    test::writeManifest(folders.manifest(), storedManifest({storedTrack(a, "A"), storedTrack(b, "B")}, b));
    // Damaged on purpose: reading it would log a failure, so the empty log at the end shows that
    // it was left alone.
    test::touchFile(folders.backup(), "{broken");
    const auto state = restore();
    EXPECT_EQ(names(state), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(state.selectedTrackID, b);
    // B is selected and stands second in the library, so its options become the current ones.
    EXPECT_EQ(state.selectedOptions, state.library[1].options);
    EXPECT_EQ(state.audioReferences.size(), 2u);
    // Restoring yields references to the audio files; no clips are loaded at this point.
    EXPECT_TRUE(state.originalClips.empty());
    EXPECT_TRUE(state.masteredClips.empty());
    EXPECT_TRUE(folders.lines.empty());
}

// The backup steps in when the manifest is missing, cannot be decoded, or names a selection
// without having tracks. Take the manifest that is empty but selects b: it decodes, so no failure
// is logged, yet A comes from the backup with one backup line. Without a selection the same empty
// manifest is accepted as an empty library. When both files are undecodable, two failures are
// logged and the library is empty.
TEST_F(LibraryRestore, FallbackChain) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> manifest;  // none: no file; a string: raw bytes
        std::optional<nlohmann::json> backup;
        std::vector<std::string> expected;
        size_t failedLines;
        size_t backupLines;
    };
    const auto withA = storedManifest({storedTrack(a, "A")});
    const std::vector<Case> cases = {
        {"missing manifest, backup with tracks", std::nullopt, withA, {"A"}, 0, 1},
        {"empty manifest without selection keeps it", storedManifest({}), withA, {}, 0, 0},
        {"empty manifest naming a selection", storedManifest({}, b), withA, {"A"}, 0, 1},
        {"undecodable manifest", nlohmann::json("{not json"), withA, {"A"}, 1, 1},
        {"manifest without tracks key", nlohmann::json::object({{"x", 1}}), withA, {"A"}, 1, 1},
        {"both undecodable", nlohmann::json("{"), nlohmann::json("["), {}, 2, 0},
        {"nothing at all", std::nullopt, std::nullopt, {}, 0, 0},
    };
    for (const auto& c : cases) {
        // A case can leave manifests and set-aside files behind, so the whole data folder goes
        // before the next one. The log is cleared too, because the expected counts are per case.
        std::filesystem::remove_all(folders.root.path() / "Zantoro");
        folders.lines.clear();
        auto write = [&](const std::filesystem::path& path, const std::optional<nlohmann::json>& value) {
            if (!value) return;
            // A JSON string stands for raw file content, which is how a case supplies text that is
            // not valid JSON. Other values are written as a manifest.
            if (value->is_string())
                test::touchFile(path, value->get<std::string>());
            else
                test::writeManifest(path, *value);
        };
        write(folders.manifest(), c.manifest);
        write(folders.backup(), c.backup);
        const auto state = restore();
        EXPECT_EQ(names(state), c.expected) << c.name;
        EXPECT_EQ(folders.countLines("Zantoro restore failed: "), c.failedLines) << c.name;
        EXPECT_EQ(folders.countLines("Zantoro restored the local library from the previous manifest backup."),
                  c.backupLines)
            << c.name;
    }
}

TEST_F(LibraryRestore, UndecodableManifestIsMovedAsideBeforeAnythingWrites) {
    test::touchFile(folders.manifest(), "{damaged but maybe repairable");
    test::touchFile(folders.backup(), "[also damaged");
    const auto state = restore();
    EXPECT_TRUE(state.library.empty());
    // Both files were tried and both failed, the manifest first and then the backup, and the list
    // keeps that order. The time 12:00:00 appears in the names as 120000.
    ASSERT_EQ(state.setAsideManifests.size(), 2u);
    EXPECT_EQ(state.setAsideManifests[0].filename(), "library.unreadable-20260614-120000.json");
    EXPECT_EQ(state.setAsideManifests[1].filename(), "library.previous.unreadable-20260614-120000.json");
    EXPECT_EQ(test::fileText(state.setAsideManifests[0]), "{damaged but maybe repairable");
    // With the old path free, a later save cannot overwrite the damaged text, which stays
    // available under its new name.
    EXPECT_FALSE(std::filesystem::exists(folders.manifest()));

    // A second damaged file in the same second gets its own name.
    test::touchFile(folders.manifest(), "{again");
    const auto again = restore();
    // One and not two, because the first restore already moved the backup away. The unchanged
    // clock gives the same stamp, hence the suffix -1.
    ASSERT_EQ(again.setAsideManifests.size(), 1u);
    EXPECT_EQ(again.setAsideManifests[0].filename(), "library.unreadable-20260614-120000-1.json");

    // A folder in its place can never be read and would fail every save: set aside like a damaged file.
    std::filesystem::create_directories(folders.manifest() / "inside");
    const auto folder = restore();
    ASSERT_EQ(folder.setAsideManifests.size(), 1u);
    // The folder is moved together with its contents, not deleted.
    EXPECT_TRUE(std::filesystem::is_directory(folder.setAsideManifests[0] / "inside"));
    EXPECT_FALSE(std::filesystem::exists(folders.manifest()));
}

TEST_F(LibraryRestore, SkippedTracksAreCarriedAndKeepTheManifestInUse) {
    // Only a track of a newer Zantoro: the manifest decodes, so the backup is not used in its place.
    auto future = storedTrack(a, "Airy", "Airy");
    test::writeManifest(folders.manifest(), storedManifest({future}, a));
    // The backup holds a readable track, so falling back to it by mistake would show up as "Old"
    // in the library.
    test::writeManifest(folders.backup(), storedManifest({storedTrack(b, "Old")}));
    const auto state = restore();
    EXPECT_TRUE(state.library.empty());
    ASSERT_EQ(state.carriedTracks.size(), 1u);
    // The record is kept as its whole JSON, including the value this build could not read, so a
    // later save has everything it needs to write it back.
    EXPECT_EQ(state.carriedTracks[0], future);
    EXPECT_EQ(folders.countLines("Zantoro restore: Skipped unreadable library track 0"), 1u);
    EXPECT_TRUE(state.setAsideManifests.empty());
}

// Three tracks show how stored file names are reconciled with the files that exist. The stored
// words differ from the enumerators: "balanced" comes back as moreDynamic, "punchy" as punchier
// and "Open" as neutral.
TEST_F(LibraryRestore, TracksAgainstTheAudioFolder) {
    const auto audio = folders.audio();
    // A: source gone, master present under its stored name.
    auto trackA = storedTrack(a, "A");
    // The master is named at track level here and no version entries are set; the checks on refA
    // expect restoring to fill them in.
    trackA["hasMasteredAudio"] = true;
    trackA["masteredFilename"] = "a-master.wav";
    // An overview that cannot be used has to come back empty without costing the track or its
    // other overview.
    trackA["waveformValues"] = test::unusableOverview();
    trackA["masteredWaveformValues"] = test::usableOverview(0.4);
    test::touchFile(audio / "a-master.wav");
    // B: current version Open; its own file is gone, only the Balanced default file exists. The Balanced
    // audio must not be restored as the Open master.
    auto trackB = storedTrack(b, "B", "Open");
    trackB["masteredFilename"] = b.text() + "-open-master.float32.wav";
    // The JSON library turns a list of pairs whose first elements are strings into an object, so
    // this is a map from version to file name.
    trackB["masteredVersionFilenames"] = {{"balanced", b.text() + "-master.float32.wav"},
                                          {"punchy", "gone.wav"}};
    // Both versions get an overview although just one of the files exists, to see whether an
    // overview goes away with its file.
    trackB["masteredVersionWaveformValues"] = {{"balanced", test::usableOverview()},
                                               {"punchy", test::usableOverview()}};
    test::touchFile(audio / (b.text() + "-master.float32.wav"));
    test::touchFile(audio / (b.text() + "-source.float32.wav"));
    // C: stored master name missing, Balanced default present: the default is its master.
    const Uuid c = Uuid::random();
    auto trackC = storedTrack(c, "C");
    // The stored name is looked for first. As it is not found, the name built from the track's id
    // is used instead.
    trackC["masteredFilename"] = "missing.wav";
    test::touchFile(audio / (c.text() + "-master.float32.wav"));
    test::writeManifest(folders.manifest(), storedManifest({trackA, trackB, trackC}, Uuid::random()));

    const auto state = restore();
    ASSERT_EQ(state.library.size(), 3u);
    EXPECT_EQ(state.selectedTrackID, a);  // an unknown selection selects the first track

    const MasterTrack& A = state.library[0];
    EXPECT_FALSE(A.hasOriginalAudio);
    EXPECT_TRUE(A.hasMasteredAudio);
    EXPECT_EQ(A.stage, RenderStage::ready);
    EXPECT_EQ(A.progress, 1.0);
    EXPECT_EQ(A.lastRenderNote, "renderNote.restoredFromLocalLibrary");
    EXPECT_EQ(A.lastRenderedOptions, A.options);  // a master without a rendered record
    // With the source gone, the preview has to point at the master, the only audio A has left.
    EXPECT_EQ(A.previewSource, PreviewSource::mastered);
    EXPECT_TRUE(A.waveformValues.empty());
    const auto& refA = state.audioReferences.at(a);
    EXPECT_EQ(refA.masteredFilename, "a-master.wav");
    // The track's master is also entered under its current version: file name, overview and
    // rendered options all appear under moreDynamic.
    EXPECT_EQ(refA.masteredVersionFilenames.at(DynamicsStyle::moreDynamic), "a-master.wav");
    EXPECT_EQ(refA.masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic),
              WaveformOverview(test::usableOverview(0.4)));
    EXPECT_EQ(refA.lastRenderedVersionOptions.at(DynamicsStyle::moreDynamic), A.options);

    const MasterTrack& B = state.library[1];
    EXPECT_TRUE(B.hasOriginalAudio);
    EXPECT_FALSE(B.hasMasteredAudio);
    // A master exists for Balanced, but B is set to Open, so the track counts as not yet mastered.
    EXPECT_EQ(B.stage, RenderStage::idle);
    EXPECT_EQ(B.lastRenderNote, "renderNote.waitingForLocalMastering");
    const auto& refB = state.audioReferences.at(b);
    EXPECT_FALSE(refB.masteredFilename);
    EXPECT_EQ(refB.masteredVersionFilenames.size(), 1u);  // the missing Punchy file is gone
    EXPECT_EQ(refB.masteredVersionWaveformValues.count(DynamicsStyle::punchier), 0u);
    // Overviews follow their files: Balanced keeps both, Punchy loses both.
    EXPECT_EQ(refB.masteredVersionWaveformValues.count(DynamicsStyle::moreDynamic), 1u);
    // The current version's options are recorded under its style even though it has no master.
    EXPECT_EQ(B.masterVersionOptions.at(DynamicsStyle::neutral), B.options);

    EXPECT_TRUE(state.library[2].hasMasteredAudio);
    // The reference carries the name that was found, so missing.wav does not live on in the
    // restored state.
    EXPECT_EQ(state.audioReferences.at(c).masteredFilename, c.text() + "-master.float32.wav");
    EXPECT_EQ(state.library[2].lastRenderNote, "renderNote.restoredFromLocalLibrary");
}

// The current master's overviews are stored as the track's and as its version's: one array when they are
// equal, each its own when they differ (the track keeps its own, the version its stored one).
TEST_F(LibraryRestore, TheCurrentMastersOverviewsAreHeldOnce) {
    const auto audio = folders.audio();
    // Builds a track whose overviews are stored twice, at track level and for the version. The
    // track's peaks use 0.4, and versionLevel decides whether the version's equal them; the RMS
    // overviews use 0.2 in both places. The master file is created as well, because a version
    // whose file is missing loses its overview.
    auto stored = [&](const Uuid& id, double versionLevel) {
        auto track = storedTrack(id, "Song");
        track["hasMasteredAudio"] = true;
        track["masteredFilename"] = id.text() + "-master.float32.wav";
        track["masteredWaveformValues"] = test::usableOverview(0.4);
        track["masteredRMSWaveformValues"] = test::usableOverview(0.2);
        track["masteredVersionWaveformValues"] = {{"balanced", test::usableOverview(versionLevel)}};
        track["masteredVersionRMSWaveformValues"] = {{"balanced", test::usableOverview(0.2)}};
        test::touchFile(audio / (id.text() + "-master.float32.wav"));
        return track;
    };
    // Track a stores 0.4 twice, so one array can serve both places. Track b stores 0.4 and 0.7, so
    // it needs two.
    test::writeManifest(folders.manifest(), storedManifest({stored(a, 0.4), stored(b, 0.7)}, a));
    const auto state = restore();
    ASSERT_EQ(state.library.size(), 2u);
    const auto& same = state.library[0];
    const auto& sameReference = state.audioReferences.at(a);
    // Comparing values would also succeed for two separate arrays with equal levels; the sharing
    // check is what proves there is one.
    EXPECT_TRUE(same.masteredWaveformValues.sharesLevelsWith(
        sameReference.masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic)));
    EXPECT_TRUE(same.masteredRMSWaveformValues.sharesLevelsWith(
        sameReference.masteredVersionRMSWaveformValues.at(DynamicsStyle::moreDynamic)));
    EXPECT_EQ(same.masteredWaveformValues, WaveformOverview(test::usableOverview(0.4)));

    const auto& differing = state.library[1];
    EXPECT_EQ(differing.masteredWaveformValues, WaveformOverview(test::usableOverview(0.4)));
    // Sharing must not go so far that the track's 0.4 replaces the version's 0.7.
    EXPECT_EQ(state.audioReferences.at(b).masteredVersionWaveformValues.at(DynamicsStyle::moreDynamic),
              WaveformOverview(test::usableOverview(0.7)));
}

// What counts is the selection, not the tracks: a missing file claims none, a manifest with a
// selection and no tracks claims one, and a manifest with a track but no selection does not. The
// fallback cases with an empty manifest turn on the same difference.
TEST_F(LibraryRestore, ClaimsSelection) {
    EXPECT_FALSE(manifestClaimsSelection(folders.manifest()));
    test::writeManifest(folders.manifest(), storedManifest({}, a));
    EXPECT_TRUE(manifestClaimsSelection(folders.manifest()));
    test::writeManifest(folders.manifest(), storedManifest({storedTrack(a, "A")}));
    EXPECT_FALSE(manifestClaimsSelection(folders.manifest()));
}

// Places an older installation under the same temporary root and points folders.legacy at it
// before the test body runs. Its Uploads folder is not created here; tests that need one make it
// themselves.
class LegacyMigration : public LibraryRestore {
protected:
    LegacyMigration() {
        legacy = folders.root.path() / "older" / "Zantoro";
        folders.legacy = legacy;
        std::filesystem::create_directories(legacy / "Library");
        std::filesystem::create_directories(legacy / "LibraryAudio");
    }
    // Writes the older manifest anew, so a test can call it again to change what the older library
    // holds.
    void olderLibrary(const std::vector<nlohmann::json>& tracks) {
        test::writeManifest(legacy / "Library" / "library.json", storedManifest(tracks));
    }
    // Lies in the current installation's library folder, so the older folder itself is not marked.
    std::filesystem::path marker() { return folders.library() / kLegacyLibraryMigratedMarker; }

    std::filesystem::path legacy;
};

TEST_F(LegacyMigration, OlderLibraryIsTakenOverOnce) {
    olderLibrary({storedTrack(a, "Old A")});
    test::touchFile(legacy / "LibraryAudio" / (a.text() + "-source.float32.wav"), "audio");
    test::touchFile(legacy / "LibraryAudio" / "unnamed.wav");
    std::filesystem::create_directories(legacy / "Uploads");
    test::touchFile(legacy / "Uploads" / "Old A.wav", "upload");
    // The same upload name exists on both sides with different content, so the check below can
    // tell which one survived.
    test::touchFile(folders.folders().uploadsDirectory() / "Old A.wav", "mine");

    const auto state = restore();
    EXPECT_EQ(names(state), std::vector<std::string>{"Old A"});
    EXPECT_TRUE(state.library[0].hasOriginalAudio);
    EXPECT_EQ(folders.countLines("Zantoro migrated the older library into this data folder."), 1u);
    // The fixed clock, written in UTC, lets the whole line be compared.
    EXPECT_EQ(test::fileText(marker()), "migrated 2026-06-14 12:00:00 +0000\n");
    EXPECT_EQ(test::fileText(folders.audio() / (a.text() + "-source.float32.wav")), "audio");
    EXPECT_FALSE(std::filesystem::exists(folders.audio() / "unnamed.wav"));  // named by no track
    EXPECT_EQ(test::fileText(folders.folders().uploadsDirectory() / "Old A.wav"), "mine");  // never replaced

    // The user empties the library: the marker keeps the older folder from coming back.
    test::writeManifest(folders.manifest(), storedManifest({}));
    // The older manifest still lists "Old A", so an empty result means that it was not taken over
    // a second time.
    EXPECT_TRUE(restore().library.empty());
}

// Three situations follow one another on the same folders, and each must end without a marker. A
// marker left by one of them would stop a take-over and make the later checks pass for the wrong
// reason.
TEST_F(LegacyMigration, NothingToTakeOver) {
    // An older library without tracks: nothing copied, no marker.
    olderLibrary({});
    EXPECT_TRUE(restore().library.empty());
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_FALSE(std::filesystem::exists(folders.manifest()));

    // This installation has tracks: the older folder is not looked at.
    olderLibrary({storedTrack(a, "Old")});
    test::writeManifest(folders.manifest(), storedManifest({storedTrack(b, "Mine")}));
    EXPECT_EQ(names(restore()), std::vector<std::string>{"Mine"});
    EXPECT_FALSE(std::filesystem::exists(marker()));

    // The older folder is this installation's own folder.
    std::filesystem::remove(folders.manifest());
    // This is the folder the current library itself lives in. The manifest was removed just
    // before, so having tracks of its own is not what prevents the take-over here.
    folders.legacy = folders.root.path() / "Zantoro";
    EXPECT_TRUE(restore().library.empty());
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(LegacyMigration, FailedCopyStillShowsTheOlderTracks) {
    olderLibrary({storedTrack(a, "Old A")});
    test::touchFile(legacy / "LibraryAudio" / (a.text() + "-source.float32.wav"));
    // The uploads cannot be taken over (a file stands where this installation's "Uploads" belongs), so
    // the copy fails before the marker is written.
    std::filesystem::create_directories(legacy / "Uploads");
    test::touchFile(legacy / "Uploads" / "Old A.wav");
    folders.library();
    // A regular file at this path keeps a directory of that name from being created, which forces
    // the failure without relying on access rights.
    test::touchFile(folders.root.path() / "Zantoro" / "Uploads");
    const auto state = restore();
    // An incomplete take-over must not look like an empty library: the older track is shown
    // although the copy failed.
    EXPECT_EQ(names(state), std::vector<std::string>{"Old A"});
    EXPECT_EQ(folders.countLines("Zantoro legacy library migration copy failed: "), 1u);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // The copied manifest is in place, so the next launch restores it directly.
    folders.legacy.reset();
    // With the older folder no longer configured, the track can come only from the manifest
    // already copied into this installation.
    EXPECT_EQ(names(restore()), std::vector<std::string>{"Old A"});
}

}  // namespace
}  // namespace zantoro
