// Removing songs on the store and the library's saves, no view model: where the selection goes, what the
// units above are told and in which order, and what a song being rendered does.

#include <memory>
#include <optional>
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

// Fixture and tests that record what a song's removal sets off in one ordered log, then compare
// that log and the store with what is expected. A test first calls start, which fills the store
// and only then builds the saves and the removal; until then both pointers are null. The store's
// observers and the events of both units write to the same log, so one comparison checks the order
// across them. File work stays queued until a test runs it, which lets the tests look at the state
// between a removal and its save.
class TrackRemovalTest : public ::testing::Test {
protected:
    // The removal holds a reference to the saves, so it goes first. Both are reset by hand because
    // the log their callbacks write to is declared after them and would otherwise be destroyed
    // before them.
    ~TrackRemovalTest() override {
        removal.reset();
        saves.reset();
        harness.discardAll();
    }

    // Songs named by the letters, with sources on disk; `selected` is an index (none: nothing selected).
    void start(const std::string& names, std::optional<size_t> selected) {
        std::vector<MasterTrack> tracks;
        for (char name : names) {
            MasterTrack track = makeTrack(std::string(1, name));
            track.hasOriginalAudio = true;
            store.audioReferences[track.id] = makeReference(track);
            writeClipFile(*sineClip(), folders.audio() / (track.id.text() + "-source.float32.wav"));
            // Ids keep the order of the letters and are never erased, so ids[2] still means C
            // after A has left the library.
            ids.push_back(track.id);
            tracks.push_back(track);
        }
        store.library.setInitial(std::move(tracks));
        if (selected) store.selectedTrackID.setInitial(ids[*selected]);
        // Observed only after the initial songs and selection are set, so the log holds what
        // follows the setup.
        store.library.observe([this](const TrackChange&) { log.push_back("library"); });
        store.selectedTrackID.observeDidChange([this] { log.push_back("selection"); });

        saves = std::make_unique<LibrarySaves>(
            LibrarySaves::Dependencies{store, harness.runtime(), folders.folders(), StudioFolders::keys(),
                                       folders.diagnostics()},
            LibrarySaves::Events{[this] { log.push_back("snapshot"); }, {}});
        TrackRemoval::Events events;
        events.notice = [this](BannerMessage message) { log.push_back("notice " + message.text); };
        events.trackLeaving = [this](const Uuid& id) {
            // The units above still find the song and its reference when they let it go.
            log.push_back(std::string("leaving ") + (store.library.find(id) ? "listed" : "gone") +
                          (store.audioReferences.count(id) ? " referenced" : ""));
        };
        events.selectedTrackLeaving = [this] {
            // Ends in "selected" only while the store still has a selection, which shows whether
            // the event came before it was cleared.
            log.push_back(std::string("selected leaving ") + (store.selectedTrackID.get() ? "selected" : ""));
        };
        removal = std::make_unique<TrackRemoval>(
            TrackRemoval::Dependencies{store, *saves, StudioFolders::keys()}, std::move(events));
    }

    std::string selectedName() const {
        const MasterTrack* track = store.selectedTrack();
        return track ? track->name : "none";
    }

    StudioFolders folders;
    RuntimeHarness harness;
    StudioStore store;
    std::unique_ptr<LibrarySaves> saves;
    std::unique_ptr<TrackRemoval> removal;
    std::vector<Uuid> ids;
    std::vector<std::string> log;
};

// Both indices count letters in the library string, and selectedAfter is a song's name, or "none"
// as selectedName returns it.
struct SelectionCase {
    const char* name;
    std::string library;
    std::optional<size_t> selected;
    size_t removed;
    std::string selectedAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
// bytes.
void PrintTo(const SelectionCase& each, std::ostream* os) {
    *os << each.name;
}

// Adds the parameter to the plain fixture, so the TEST_F cases below can share start without
// needing one.
class SelectionAfterRemoving : public TrackRemovalTest,
                               public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionAfterRemoving, MovesToTheNeighbourOnlyWhenTheSelectedSongGoes) {
    const SelectionCase& each = GetParam();
    start(each.library, each.selected);
    removal->removeTrack(ids[each.removed]);
    EXPECT_EQ(selectedName(), each.selectedAfter);
    EXPECT_EQ(store.library->size(), each.library.size() - 1);
    EXPECT_FALSE(store.audioReferences.count(ids[each.removed]));
    // The queue has not run, so the save without the song is not on disk yet and its files still
    // wait for it.
    EXPECT_TRUE(saves->isAudioAwaitingUnnamedSave(ids[each.removed]));
}

// The song after the removed one takes over: removing B at index 1 of ABC selects C. Removing C at
// index 2 leaves none after it, so B is selected. The names become test name suffixes unchanged,
// so they must stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, SelectionAfterRemoving,
                         ::testing::Values(SelectionCase{"middle", "ABC", 1, 1, "C"},
                                           SelectionCase{"first", "ABC", 0, 0, "B"},
                                           SelectionCase{"last", "ABC", 2, 2, "B"},
                                           SelectionCase{"only", "A", 0, 0, "none"},
                                           SelectionCase{"another", "ABC", 0, 2, "A"},
                                           SelectionCase{"nothingSelected", "AB", std::nullopt, 0, "none"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackRemovalTest, TheUnitsAboveLetGoBeforeTheSongLeavesAndTheSaveFollows) {
    start("ABC", 0);
    removal->removeTrack(ids[0]);
    // The snapshot comes after both the library and the selection have changed, so it captures the
    // state without the song.
    EXPECT_EQ(log,
              (std::vector<std::string>{"leaving listed referenced", "selected leaving selected", "library",
                                        "selection", "snapshot", "notice banner.removedFromLibrary"}));
    EXPECT_EQ(selectedName(), "B");
    EXPECT_TRUE(saves->isSaveInFlight());

    // Not the selected one: the selection and its pending edits stay.
    log.clear();
    removal->removeTrack(ids[2]);
    EXPECT_EQ(selectedName(), "B");
    EXPECT_EQ(log, (std::vector<std::string>{"leaving listed referenced", "library", "snapshot",
                                             "notice banner.removedFromLibrary"}));
}

TEST_F(TrackRemovalTest, TheLastSongsRemovalMayEmptyTheLibraryOnDisk) {
    start("A", 0);
    // Puts a library naming A on disk first, so the empty track list read at the end must come
    // from the removal's save.
    saves->save(false, false);
    harness.runAllWork();
    removal->removeTrack(ids[0]);
    harness.runAllWork();
    EXPECT_TRUE(nlohmann::json::parse(fileText(folders.manifest()))["tracks"].empty());
}

TEST_F(TrackRemovalTest, ASongBeingRenderedStaysAndTheUserIsAskedToWait) {
    start("AB", 0);
    store.library.update(ids[0], [](MasterTrack& track) { track.stage = RenderStage::mastering; });
    // Changing the stage is itself a library change and was logged; clearing leaves only what the
    // removals say.
    log.clear();
    removal->removeTrack(ids[0]);
    removal->removeTrack(Uuid::random());  // not in the library: nothing at all
    // One comparison covers both calls: the rendering song gives a single notice with no leaving
    // event or snapshot, and the unknown id adds nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"notice banner.waitBeforeRemoving"}));
    EXPECT_EQ(store.library->size(), 2u);
    EXPECT_TRUE(store.audioReferences.count(ids[0]));
    EXPECT_FALSE(saves->isAudioAwaitingUnnamedSave(ids[0]));
    EXPECT_FALSE(saves->isSaveInFlight());
}

}  // namespace
}  // namespace zantoro::test
