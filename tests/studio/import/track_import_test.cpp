// The import on its own: a studio store, the library's saves and removal, the runtime's doubles, no view
// model. The tests decide when the decode ends, so the user can act before it lands.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/import/track_import.h"
#include "studio/saving/library_saves.h"
#include "studio/saving/track_removal.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/store/studio_store.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {
namespace {

// Builds a store holding songs A and B, then wires LibrarySaves, TrackRemoval and TrackImport
// around it with callbacks that only record what they are told. A test starts an import, may act
// as the user, runs the pool's "library audio" job by hand, and lets the event loop deliver the
// landing. It then compares three places: the store, the recorded callbacks and the files on disk.
// An import's banner is expected only after finishLibraryWork has written the manifest, so checks
// made before that call see the song listed but not yet announced.
class TrackImportTest : public ::testing::Test {
protected:
    TrackImportTest() {
        // Two songs with their sources on disk, the first selected and heard in the original.
        std::vector<MasterTrack> tracks;
        for (const char* name : {"A", "B"}) {
            MasterTrack track = makeTrack(name);
            track.hasOriginalAudio = true;
            store.audioReferences[track.id] = makeReference(track);
            writeClipFile(*sineClip(), folders.audio() / (track.id.text() + "-source.float32.wav"));
            tracks.push_back(track);
        }
        // The ids are copied out here because the vector is moved into the library just below.
        a = tracks[0].id;
        b = tracks[1].id;
        store.library.setInitial(std::move(tracks));
        store.selectedTrackID.setInitial(a);
        // The original preview and loudness match on are the reverse of what a selecting import
        // leaves behind, so a landing test can tell a switch from an untouched setting.
        store.previewSource.setInitial(PreviewSource::original);
        store.loudnessMatchEnabled.setInitial(true);

        // Saves come first because both the removal and the import are handed *saves.
        saves = std::make_unique<LibrarySaves>(
            LibrarySaves::Dependencies{store, harness.runtime(), folders.folders(), StudioFolders::keys(),
                                       folders.diagnostics()},
            LibrarySaves::Events{{}, [this](UserFacingError alert) { shownAlert = alert; }});
        removal = std::make_unique<TrackRemoval>(
            TrackRemoval::Dependencies{store, *saves, StudioFolders::keys()}, TrackRemoval::Events{});
        TrackImport::Events events;
        // Reads the count back through imports, which is still null until make_unique below has
        // returned, so this callback can only run once construction is over.
        events.progressChanged = [this] { progress.push_back(imports->importsInProgress()); };
        events.problem = [this](UserFacingError error) { shownAlert = error; };
        // Alerts from the saves and both kinds from the import end in the same field, so an empty
        // shownAlert at the end of a test means that none of them reported anything.
        events.problemThatMustBeSeen = [this](UserFacingError error, bool) { shownAlert = error; };
        events.notice = [this](BannerMessage message) { banners.push_back(message.text); };
        events.selecting = [this] {
            // Pending edits of the song still selected land before the import takes the selection.
            selectingWhile = store.selectedTrackID.get();
        };
        events.selectedForMastering = [this] { mastered.push_back(*store.selectedTrackID.get()); };
        // The export flag and the alert are passed as functions, so their values are read when the
        // import asks. A test can therefore set exportRuns after the import has begun.
        imports = std::make_unique<TrackImport>(
            TrackImport::Dependencies{store, *saves, harness.runtime(), folders.folders(),
                                      StudioFolders::keys(), [this] { return exportRuns; },
                                      [this] { return shownAlert; }},
            std::move(events));
    }
    // Takes the objects down in reverse order of building, users of the saves before the saves,
    // and discards the harness's work while the store and folders still exist.
    ~TrackImportTest() override {
        imports.reset();
        removal.reset();
        saves.reset();
        harness.discardAll();
    }

    // Writes the song to a Music folder apart from the library's audio folder, so audioFiles()
    // counts only what an import stored.
    std::filesystem::path audioFile(const std::string& name) {
        const auto path = folders.root.path() / "Music" / name;
        std::filesystem::create_directories(path.parent_path());
        writeClipFile(*sineClip(), path);
        return path;
    }
    // The decode of the oldest import (not the library's file queue).
    bool finishNextDecode() {
        const bool ran = harness.pool().runNext(
            [](const ManualWorkerPool::PendingJob& job) { return job.label == "library audio"; });
        // The pool job decodes and writes the source, but the song reaches the library only when
        // the loop runs what the job handed back.
        harness.runUntilIdle();
        return ran;
    }
    // Alternates between loop and pool because either can queue work for the other. It ends when
    // the loop is idle and no job with this label is left.
    void finishLibraryWork() {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    }
    // Reads the manifest on disk and not the store, in list order, so front() is the song at the
    // top of the saved library.
    std::vector<std::string> savedNames() {
        std::vector<std::string> names;
        const auto manifest = nlohmann::json::parse(fileText(folders.manifest()));
        for (const auto& track : manifest["tracks"]) names.push_back(track["name"].get<std::string>());
        return names;
    }
    std::string selectedTrackName() const {
        const MasterTrack* track = store.selectedTrack();
        return track ? track->name : "none";
    }
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable with ==.
    std::vector<std::string> audioFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folders.audio()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

public:  // what the cases below act on
    // Declared ahead of the objects built from them: members are destroyed in reverse, so the
    // folders, harness and store outlast their users.
    StudioFolders folders;
    RuntimeHarness harness;
    StudioStore store;
    std::unique_ptr<LibrarySaves> saves;
    std::unique_ptr<TrackRemoval> removal;
    std::unique_ptr<TrackImport> imports;
    Uuid a, b;
    bool exportRuns = false;
    std::optional<UserFacingError> shownAlert;
    // The number of running imports after each change, so two overlapping imports leave 1, 2, 1,
    // 0.
    std::vector<int> progress;
    std::vector<std::string> banners;
    // The outer optional tells whether the selecting event came at all, the inner one whether a
    // song was selected at that moment.
    std::optional<std::optional<Uuid>> selectingWhile;
    std::vector<Uuid> mastered;
};

struct LandingCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // What the user does while the decode runs.
    std::function<void(TrackImportTest&)> act;
    bool takesSelection;
};

// GoogleTest finds this by argument-dependent lookup. Without it, the parameter would be printed
// as raw bytes.
void PrintTo(const LandingCase& each, std::ostream* os) {
    *os << each.name;
}

class ImportLanding : public TrackImportTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(ImportLanding, TakesTheSelectionOnlyWhenTheUserDidNothingSince) {
    const LandingCase& each = GetParam();
    imports->importAudio(audioFile("New Song.wav"));
    EXPECT_EQ(progress, (std::vector<int>{1}));
    // Taken after the user's action, so it is the selection the landing import meets: B when the
    // user chose B, and not the A the fixture began with.
    const std::optional<Uuid> selectedBefore = [&] {
        each.act(*this);
        return store.selectedTrackID.get();
    }();
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(progress, (std::vector<int>{1, 0}));

    // Listed first in any case, its source in memory and on disk.
    ASSERT_FALSE(store.library->empty());
    const MasterTrack& added = store.library->front();
    EXPECT_EQ(added.name, "New Song");
    EXPECT_TRUE(store.originalClips.count(added.id));
    EXPECT_TRUE(store.audioReferences.count(added.id));
    if (each.takesSelection) {
        EXPECT_EQ(store.selectedTrackID.get(), added.id);
        // Equality with the earlier selection shows that the event fired before the import
        // switched songs.
        EXPECT_EQ(selectingWhile, std::optional<std::optional<Uuid>>(selectedBefore));
        EXPECT_EQ(store.previewSource.get(), PreviewSource::mastered);
        EXPECT_FALSE(store.loudnessMatchEnabled.get());
        EXPECT_EQ(mastered, (std::vector<Uuid>{added.id}));
    } else {
        EXPECT_EQ(store.selectedTrackID.get(), selectedBefore);
        EXPECT_FALSE(selectingWhile.has_value());
        EXPECT_EQ(store.previewSource.get(), PreviewSource::original);
        EXPECT_TRUE(mastered.empty());
    }
    // Announced once the library that names it is on disk.
    EXPECT_TRUE(banners.empty());
    finishLibraryWork();
    EXPECT_EQ(savedNames().front(), "New Song");
    ASSERT_FALSE(banners.empty());
    EXPECT_EQ(banners.back(),
              each.takesSelection ? "banner.importedMasteringNow" : "banner.importedMasteredWhenChosen");
    EXPECT_FALSE(shownAlert);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportLanding,
    ::testing::Values(
        LandingCase{"userDidNothing", [](TrackImportTest&) {}, true},
        LandingCase{"userSelectedAnotherSong", [](TrackImportTest& t) { t.store.selectedTrackID = t.b; },
                    false},
        LandingCase{"userRemovedTheSelectedSong", [](TrackImportTest& t) { t.removal->removeTrack(t.a); },
                    false},
        // Removing a song not selected changes nothing the user looks at.
        LandingCase{"userRemovedAnotherSong", [](TrackImportTest& t) { t.removal->removeTrack(t.b); }, true},
        LandingCase{"userEditedTheSong", [](TrackImportTest& t) { ++t.store.userActions; }, false},
        LandingCase{"anExportRuns", [](TrackImportTest& t) { t.exportRuns = true; }, false},
        LandingCase{"userSelectedTheSameSongAgain", [](TrackImportTest& t) { t.store.selectedTrackID = t.a; },
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Imports land oldest first. One finds that a newer import has begun and leaves A selected, while
// Two is the newest and takes the selection.
TEST_F(TrackImportTest, OfTwoImportsOnlyTheNewerOneMaySelect) {
    imports->importAudio(audioFile("One.wav"));
    imports->importAudio(audioFile("Two.wav"));
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(store.selectedTrackID.get(), a);  // the second import came after it
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(selectedTrackName(), "Two");
    // The import's own selection is not the user's action: a third import still selects.
    imports->importAudio(audioFile("Three.wav"));
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(selectedTrackName(), "Three");
    // One and Two start (1, 2) and land (1, 0), then Three starts and lands (1, 0).
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 1, 0, 1, 0}));
}

// A save is already queued when the drop arrives. Its caller must still get exactly one answer,
// and the manifest must end up with the dropped song on top.
TEST_F(TrackImportTest, ADropWhileASaveIsInFlightIsSavedByTheNextSnapshot) {
    std::vector<bool> answers;
    saves->save(false, false, [&](bool saved) { answers.push_back(saved); });  // queued, not written
    ASSERT_TRUE(saves->isSaveInFlight());
    EXPECT_TRUE(
        imports->handleDrop({DroppedItem::other(), DroppedItem::localFile(audioFile("Dropped.wav"))}));
    ASSERT_TRUE(finishNextDecode());
    ASSERT_EQ(store.library->size(), 3u);
    EXPECT_TRUE(banners.empty());

    // The older snapshot says nothing the import's will not: it is skipped and answered with it.
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{true}));
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"Dropped", "A", "B"}));
    EXPECT_EQ(banners, (std::vector<std::string>{"banner.importedMasteringNow"}));
}

TEST_F(TrackImportTest, DropsWithoutAFileAreNotTakenAndBadOnesAreTold) {
    EXPECT_FALSE(imports->handleDrop({DroppedItem::other()}));
    // True means the drop was taken, not that a song was imported: a web address is accepted as a
    // drop and then refused with an alert.
    EXPECT_TRUE(imports->handleDrop({DroppedItem::url("https://example.com/song.wav")}));
    ASSERT_TRUE(shownAlert);
    EXPECT_EQ(shownAlert->title, "error.dropFailed.title");
    // No progress change and an empty pool show that the refusal came before any decode was
    // queued.
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(harness.pool().pendingCount(), 0u);
}

TEST_F(TrackImportTest, AFileThatCannotBeReadIsToldAndLeavesTheLibraryAlone) {
    const auto broken = folders.root.path() / "broken.wav";
    touchFile(broken, "RIFF\x10\0\0\0WAVEnot really audio");
    // Listed before the import so that the last check would reveal a partly written source.
    const auto filesBefore = audioFiles();
    imports->importAudio(broken);
    ASSERT_TRUE(finishNextDecode());
    ASSERT_TRUE(shownAlert);
    EXPECT_EQ(shownAlert->title, "error.importFailed.title");
    EXPECT_EQ(store.library->size(), 2u);
    EXPECT_EQ(store.selectedTrackID.get(), a);
    // A failed import must also count itself out, or the count would stay at 1.
    EXPECT_EQ(progress, (std::vector<int>{1, 0}));
    EXPECT_FALSE(saves->isSaveInFlight());
    EXPECT_EQ(audioFiles(), filesBefore);
}

TEST_F(TrackImportTest, AQuitDropsImportsNotDecodedYet) {
    const auto filesBefore = audioFiles();
    imports->importAudio(audioFile("Late.wav"));
    imports->cancelForQuit();
    // The job stays in the pool after the cancel and still runs, so it is the job itself that has
    // to notice the quit.
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(store.library->size(), 2u);
    EXPECT_EQ(audioFiles(), filesBefore);  // the file was not read, nothing was written
}

TEST_F(TrackImportTest, AnImportThatLandsAfterTheStudioClosedRemovesWhatItWrote) {
    const auto filesBefore = audioFiles();
    imports->importAudio(audioFile("Late.wav"));
    // Runs the job without finishNextDecode, whose runUntilIdle would deliver the landing. This
    // stops between the write and the landing, where the stored source belongs to no listed song.
    ASSERT_TRUE(harness.pool().runNext(
        [](const ManualWorkerPool::PendingJob& job) { return job.label == "library audio"; }));
    EXPECT_EQ(audioFiles().size(), filesBefore.size() + 1);  // the decode wrote the source
    // With the import destroyed, the pending landing can no longer list the song, so the source
    // just written has to be deleted.
    imports.reset();
    harness.runUntilIdle();
    EXPECT_EQ(audioFiles(), filesBefore);
    EXPECT_EQ(store.library->size(), 2u);
}

TEST_F(TrackImportTest, TheOpenPanelShowsOnceAndImportsWhatIsChosen) {
    FakeFileDialogs dialogs;
    imports->presentImportPanel(dialogs);
    imports->presentImportPanel(dialogs);  // raised, not opened again
    EXPECT_TRUE(imports->isImportPanelShowing());
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.raiseCount, 1);
    // The answer clears the showing flag at once, while the song is selected only after its decode
    // has landed.
    dialogs.answerOpen(audioFile("Chosen.wav"));
    EXPECT_FALSE(imports->isImportPanelShowing());
    ASSERT_TRUE(finishNextDecode());
    EXPECT_EQ(selectedTrackName(), "Chosen");
}

}  // namespace
}  // namespace zantoro::test
