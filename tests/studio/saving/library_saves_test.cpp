// The library's saves on their own: a studio store, the runtime's doubles and temporary folders, no view
// model. The tests decide when the library's file queue runs.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/saving/library_saves.h"
#include "studio/saving/track_removal.h"
#include "studio/store/studio_store.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {
namespace {

class LibrarySavesTest : public ::testing::Test {
protected:
    LibrarySavesTest() {
        // Three songs with their sources on disk (and a master for the first), the second selected.
        std::vector<MasterTrack> tracks;
        for (const char* name : {"First", "Second", "Third"}) {
            MasterTrack track = makeTrack(name);
            track.hasOriginalAudio = true;
            writeClipFile(*sineClip(), sourceFile(track.id));
            store.audioReferences[track.id] = makeReference(track);
            tracks.push_back(track);
        }
        writeClipFile(*sineClip(1.0, 0.8), folders.audio() / (tracks[0].id.text() + "-master.float32.wav"));
        first = tracks[0].id;
        second = tracks[1].id;
        third = tracks[2].id;
        store.library.setInitial(std::move(tracks));
        store.selectedTrackID.setInitial(second);

        LibrarySaves::Events events;
        events.snapshotTaking = [this] {
            ++snapshotsTaken;
            if (onSnapshotTaking) onSnapshotTaking();
        };
        events.saveFailed = [this](UserFacingError alert) { alerts.push_back(alert.title); };
        saves = std::make_unique<LibrarySaves>(
            LibrarySaves::Dependencies{store, harness.runtime(), folders.folders(), StudioFolders::keys(),
                                       folders.diagnostics()},
            std::move(events));
        removal = std::make_unique<TrackRemoval>(
            TrackRemoval::Dependencies{store, *saves, StudioFolders::keys()},
            TrackRemoval::Events{[this](BannerMessage message) { banners.push_back(message.text); }, {}, {}});
    }
    ~LibrarySavesTest() override {
        removal.reset();
        saves.reset();
        harness.discardAll();
    }

    std::filesystem::path sourceFile(const Uuid& id) const {
        return folders.audio() / (id.text() + "-source.float32.wav");
    }
    LibrarySaves::Completion answer() {
        return [this](bool saved) { answers.push_back(saved); };
    }
    // Runs the library's file queue to its end, and what it posts back.
    void finishLibraryWork() {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    }
    bool runNextSnapshot() {
        const bool ran = harness.pool().runNextLabelled("library snapshot");
        harness.runUntilIdle();
        return ran;
    }
    // A folder where library.json belongs: every write fails until it goes.
    void blockManifest() {
        std::filesystem::remove(folders.manifest());
        std::filesystem::create_directories(folders.manifest() / "blocked");
    }
    void unblockManifest() { std::filesystem::remove_all(folders.manifest()); }
    std::vector<std::string> savedNames() {
        std::vector<std::string> names;
        const auto manifest = nlohmann::json::parse(fileText(folders.manifest()));
        for (const auto& track : manifest["tracks"]) names.push_back(track["name"].get<std::string>());
        return names;
    }

    StudioFolders folders;
    RuntimeHarness harness;
    StudioStore store;
    std::unique_ptr<LibrarySaves> saves;
    std::unique_ptr<TrackRemoval> removal;
    Uuid first, second, third;
    std::vector<bool> answers;
    std::vector<std::string> alerts;
    std::vector<std::string> banners;
    int snapshotsTaken = 0;
    std::function<void()> onSnapshotTaking;
};

TEST_F(LibrarySavesTest, ARemovedSongKeepsItsFilesThroughFailedSavesAndLosesThemToAWrittenOne) {
    saves->save(true, false, answer());
    finishLibraryWork();
    ASSERT_EQ(savedNames(), (std::vector<std::string>{"First", "Second", "Third"}));

    blockManifest();
    removal->removeTrack(first);
    finishLibraryWork();
    // The library on disk still names the song: its source and master stay, however often it fails.
    EXPECT_EQ(answers, (std::vector<bool>{true}));  // the removal's own save asks for no answer
    EXPECT_EQ(alerts, (std::vector<std::string>{"error.librarySaveFailed.title"}));
    saves->save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(alerts.size(), 1u);  // once per run of failures
    EXPECT_TRUE(std::filesystem::exists(sourceFile(first)));
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (first.text() + "-master.float32.wav")));
    EXPECT_TRUE(saves->isAudioAwaitingUnnamedSave(first));

    unblockManifest();
    saves->save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(answers.back(), true);
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_FALSE(std::filesystem::exists(sourceFile(first)));
    EXPECT_FALSE(std::filesystem::exists(folders.audio() / (first.text() + "-master.float32.wav")));
    EXPECT_TRUE(std::filesystem::exists(sourceFile(second)));
    EXPECT_FALSE(saves->isAudioAwaitingUnnamedSave(first));

    // A new run of failures is told again.
    blockManifest();
    saves->save(false, false);
    finishLibraryWork();
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(LibrarySavesTest, ASnapshotTakenBeforeTheRemovalAndWrittenAfterItLeavesTheFiles) {
    saves->save(true, false, answer());  // names the song; still queued when it is removed
    removal->removeTrack(first);
    ASSERT_TRUE(runNextSnapshot());
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"First", "Second", "Third"}));
    finishLibraryWork();  // the removal's snapshot, then the deletion it allows
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_FALSE(std::filesystem::exists(sourceFile(first)));
    EXPECT_EQ(answers, (std::vector<bool>{true}));
}

TEST_F(LibrarySavesTest, FilesWrittenAfterARemovalWaitForItsSaveOrGoAtOnce) {
    removal->removeTrack(first);
    // A master of the removed song stored while its save is still queued: it goes with the rest.
    saves->deleteAudioWrittenAfterRemoval(first);
    EXPECT_EQ(harness.pool().pending().size(), 1u);  // only the snapshot: nothing is deleted before it
    finishLibraryWork();
    EXPECT_FALSE(std::filesystem::exists(sourceFile(first)));

    // Once the save without it is on disk, a late file of it goes at once.
    writeClipFile(*sineClip(), sourceFile(first));
    saves->deleteAudioWrittenAfterRemoval(first);
    finishLibraryWork();
    EXPECT_FALSE(std::filesystem::exists(sourceFile(first)));
}

TEST_F(LibrarySavesTest, TracksOfANewerBuildAreSavedAndTheirFilesNeverDeleted) {
    const Uuid carried = Uuid::random();
    writeClipFile(*sineClip(), sourceFile(carried));
    saves->carryTracks({storedTrack(carried, "From a newer build")});
    EXPECT_TRUE(saves->isHeldByCarriedTrack(carried));
    EXPECT_FALSE(saves->isHeldByCarriedTrack(first));

    saves->deleteAudioWrittenAfterRemoval(carried);
    saves->save(false, false);
    finishLibraryWork();
    EXPECT_TRUE(std::filesystem::exists(sourceFile(carried)));
    const auto manifest = nlohmann::json::parse(fileText(folders.manifest()));
    ASSERT_EQ(manifest["tracks"].size(), 4u);
    EXPECT_EQ(manifest["tracks"].back()["id"], carried.text());
}

TEST_F(LibrarySavesTest, AnUnlistableAudioFolderHoldsTheSavesUntilItReads) {
    saves->save(false, false);
    finishLibraryWork();
    const std::string onDisk = fileText(folders.manifest());
    // A file where the folder belongs (the folders' own look-up would make the folder again).
    const auto audio = folders.audio();
    const auto setAside = folders.root.path() / "audio-set-aside";
    std::filesystem::rename(audio, setAside);
    std::ofstream(audio) << "not a folder";
    saves->audioFolderUnlistable(audio);

    store.selectedTrackID = third;
    saves->save(true, false, answer());
    EXPECT_TRUE(harness.pool().pending().empty());  // nothing is written
    harness.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    EXPECT_EQ(fileText(folders.manifest()), onDisk);
    EXPECT_TRUE(alerts.empty());  // the user was told at launch

    std::filesystem::remove(audio);
    std::filesystem::rename(setAside, audio);
    saves->save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(folders.countLines("Zantoro audio folder can be read again"), 1u);
    EXPECT_NE(fileText(folders.manifest()), onDisk);
}

TEST_F(LibrarySavesTest, PendingEditsLandInTheSnapshotAndABurstSavesOnce) {
    // What the snapshot-taking event changes is in the snapshot it precedes.
    onSnapshotTaking = [this] {
        store.library.update(second, [](MasterTrack& track) { track.name = "Second, renamed"; });
    };
    saves->scheduleSave();
    saves->scheduleSave();
    EXPECT_TRUE(saves->isSavePending());
    harness.advance(LibrarySaves::kSaveDelay - std::chrono::milliseconds(1));
    saves->scheduleSave();  // a later edit moves the save on
    harness.advance(LibrarySaves::kSaveDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(snapshotsTaken, 0);
    harness.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(saves->isSavePending());
    EXPECT_EQ(snapshotsTaken, 1);
    EXPECT_TRUE(saves->isSaveInFlight());
    finishLibraryWork();
    EXPECT_FALSE(saves->isSaveInFlight());
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"First", "Second, renamed", "Third"}));

    // A save made now takes the scheduled one's place.
    saves->scheduleSave();
    saves->save(false, false);
    EXPECT_FALSE(saves->isSavePending());
    harness.advance(LibrarySaves::kSaveDelay * 2);
    EXPECT_EQ(snapshotsTaken, 2);
}

TEST_F(LibrarySavesTest, ASnapshotWritesTheLibraryAsItWasWhenTakenWhateverChangesBeforeTheQueueRuns) {
    // The snapshot shares the store's tracks instead of copying them: edits, a removal and an import made
    // while it waits on the file queue must not reach it.
    saves->save(false, false, answer());
    store.library.update(second, [](MasterTrack& track) {
        track.name = "Second, renamed";
        track.notes = "Edited after the snapshot";
    });
    store.library.remove(third);
    MasterTrack imported = makeTrack("Imported");
    store.audioReferences[imported.id] = makeReference(imported);
    store.library.insert(0, imported);
    finishLibraryWork();
    EXPECT_EQ(answers, (std::vector<bool>{true}));
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"First", "Second", "Third"}));
    const auto manifest = nlohmann::json::parse(fileText(folders.manifest()));
    EXPECT_EQ(manifest["tracks"][1].value("notes", ""), "");

    // The next snapshot writes the library as it is now, and an unchanged track as it was.
    saves->save(false, false, answer());
    finishLibraryWork();
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"Imported", "First", "Second, renamed"}));
    EXPECT_EQ(nlohmann::json::parse(fileText(folders.manifest()))["tracks"][2]["notes"],
              "Edited after the snapshot");
}

TEST_F(LibrarySavesTest, SourceAudioIsAvailableFromMemoryOrTheAudioFolder) {
    const Uuid unknown = Uuid::random();
    EXPECT_TRUE(saves->isSourceAudioAvailable(first));
    std::filesystem::remove(sourceFile(first));
    EXPECT_FALSE(saves->isSourceAudioAvailable(first));
    store.originalClips[first] = sineClip(1.0, 0.5, 1000.0, false);  // a window will not do
    EXPECT_FALSE(saves->isSourceAudioAvailable(first));
    store.originalClips[first] = sineClip();
    EXPECT_TRUE(saves->isSourceAudioAvailable(first));
    EXPECT_FALSE(saves->isSourceAudioAvailable(unknown));
}

}  // namespace
}  // namespace zantoro::test
