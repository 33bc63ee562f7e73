// The selection on its own: a studio store, the runtime's doubles, a player on the null device, the real
// playback feed and controls, no view model. What it announces is recorded; the tests decide when the
// user acts and when the settle and prune delays pass.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/selection/studio_selection.h"
#include "studio/support/studio_fixtures.h"
#include "studio/support/studio_world.h"

namespace zantoro::test {
namespace {

using namespace std::chrono_literals;

// Three songs with their originals in memory, the first selected: A and B mastered, C imported while the
// user was elsewhere (idle, no master yet).
class StudioSelectionTest : public ::testing::Test, protected StudioWorld {
protected:
    StudioSelectionTest() {
        std::vector<MasterTrack> tracks = songs({"A", "B", "C"}, 1);
        for (MasterTrack& track : tracks) {
            track.hasMasteredAudio = track.name != "C";
            track.stage = track.hasMasteredAudio ? RenderStage::ready : RenderStage::idle;
            track.previewSource = PreviewSource::original;
        }
        a = tracks[0].id;
        b = tracks[1].id;
        c = tracks[2].id;
        tracks[1].options.loudness = tracks[0].options.loudness - 3;  // B's controls differ from A's
        for (const MasterTrack& track : tracks) store.originalClips[track.id] = sineClip();
        putInLibrary(tracks);
        store.options.setInitial(tracks[0].options);
        store.previewSource.setInitial(PreviewSource::original);

        makeFeed();
        makeControls();
        makeSelection();
    }
    ~StudioSelectionTest() override { selection.reset(); }

    void makeSelection() {
        StudioSelection::Events events;
        events.selectionChosen = [this] { said.push_back("chosen"); };
        events.libraryChanged = [this] { said.push_back("library"); };
        events.selectionMoved = [this] { said.push_back("moved"); };
        events.selectionSettled = [this](const Uuid& id) { settled.push_back(id); };
        events.chosenSongAwaitsMaster = [this] { mastered.push_back(*store.selectedTrackID.get()); };
        events.trackReleased = [this](const Uuid& id) { released.push_back(id); };
        selection = std::make_unique<StudioSelection>(
            StudioSelection::Dependencies{store, harness.runtime(), player, *feed, *controls,
                                          StudioFolders::keys(),
                                          [this](const Uuid&) { return sourceOnDisk; },
                                          [this](const Uuid& id) { return renderRunning == id; }},
            std::move(events));
    }
    const MasterTrack& track(const Uuid& id) const { return *store.library.find(id); }
    Uuid clipID(const Uuid& id) const { return store.originalClips.at(id)->id(); }

    std::unique_ptr<StudioSelection> selection;
    Uuid a, b, c;
    bool sourceOnDisk = true;
    std::optional<Uuid> renderRunning;
    std::vector<std::string> said;
    std::vector<Uuid> settled;
    std::vector<Uuid> mastered;
    std::vector<Uuid> released;
};

TEST_F(StudioSelectionTest, AChoiceShowsTheSongsControlsAtOnceAndLoadsOnlyTheLastChoiceOnceItSettles) {
    selection->selectTrack(b);
    // The controls are B's at once, without writing anything back into A.
    EXPECT_EQ(store.options.get(), track(b).options);
    EXPECT_NE(track(a).options, track(b).options);
    EXPECT_EQ(said, (std::vector<std::string>{"moved", "chosen"}));

    // The user moves on within the settle delay: B's audio is never loaded, only C's, 35 ms after.
    harness.advance(StudioSelection::kAudioActivationDelay - 15ms);
    selection->selectTrack(c);
    harness.advance(StudioSelection::kAudioActivationDelay - 1ms);
    EXPECT_FALSE(store.loadedPreviewClipID);
    EXPECT_TRUE(settled.empty());
    harness.advance(1ms);
    EXPECT_EQ(store.loadedPreviewClipID, clipID(c));
    EXPECT_EQ(settled, std::vector<Uuid>{c});

    // Choosing the chosen song again does nothing.
    said.clear();
    selection->selectTrack(c);
    EXPECT_TRUE(said.empty());
}

TEST_F(StudioSelectionTest, ASongThatAwaitsItsMasterIsMasteredOnlyWhenItsChoiceSettles) {
    struct Case {
        const char* name;
        bool movesOnFirst;
        bool sourceOnDisk;
        bool masteredOnSettle;
    };
    const Case cases[] = {
        {"settles", false, true, true},
        {"user moves on first", true, true, false},
        {"source gone from disk", false, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        store.selectedTrackID = a;
        harness.advance(1s);
        mastered.clear();
        sourceOnDisk = each.sourceOnDisk;
        selection->selectTrack(c);
        if (each.movesOnFirst) selection->selectTrack(b);
        harness.advance(StudioSelection::kAudioActivationDelay);
        EXPECT_EQ(mastered.size(), each.masteredOnSettle ? 1u : 0u);
    }
    // A mastered song is never mastered again by being chosen.
    store.selectedTrackID = a;
    harness.advance(1s);
    mastered.clear();
    selection->selectTrack(b);
    harness.advance(1s);
    EXPECT_TRUE(mastered.empty());
}

// Nothing changes the selection when the song on screen is chosen again (it was selected at launch, or
// its master failed while it was on screen): the choice itself masters it when it awaits its master.
TEST_F(StudioSelectionTest, ChoosingTheSongOnScreenAgainMastersItWhenItAwaitsItsMaster) {
    struct Case {
        const char* name;
        RenderStage stage;
        bool hasMaster;
        bool sourceOnDisk;
        bool rendering;
        bool mastered;
    };
    const Case cases[] = {
        {"waiting for its first master", RenderStage::idle, false, true, false, true},
        {"failed", RenderStage::failed, false, true, false, true},
        {"mastered", RenderStage::ready, true, true, false, false},
        {"being mastered", RenderStage::mastering, false, true, true, false},
        {"source gone from disk", RenderStage::failed, false, false, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        store.library.update(a, [&](MasterTrack& track) {
            track.stage = each.stage;
            track.hasMasteredAudio = each.hasMaster;
        });
        sourceOnDisk = each.sourceOnDisk;
        renderRunning = each.rendering ? std::optional(a) : std::nullopt;
        mastered.clear();
        said.clear();
        selection->selectTrack(a);
        EXPECT_EQ(mastered.size(), each.mastered ? 1u : 0u);
        EXPECT_TRUE(said.empty());  // not a new choice: nothing is saved or moved
        harness.advance(1s);
        EXPECT_EQ(mastered.size(), each.mastered ? 1u : 0u);
    }
}

// A chosen song whose master began before its choice settled (the import that selected it started it)
// and failed at once: the settle does not start it a second time.
TEST_F(StudioSelectionTest, AMasterBegunBeforeTheSettleIsNotStartedAgainByIt) {
    selection->selectTrack(c);
    store.library.update(c, [](MasterTrack& track) { track.stage = RenderStage::uploading; });
    store.library.update(c, [](MasterTrack& track) { track.stage = RenderStage::failed; });
    harness.advance(1s);
    EXPECT_TRUE(mastered.empty());
    EXPECT_EQ(settled, std::vector<Uuid>{c});
}

TEST_F(StudioSelectionTest, ASongRemovedBeforeItsChoiceSettlesLoadsNothing) {
    selection->selectTrack(b);
    // The removal takes the song out and chooses another before the settle delay passes.
    store.library.remove(b);
    store.originalClips.erase(b);
    store.selectedTrackID = a;
    harness.advance(1s);
    EXPECT_EQ(settled, std::vector<Uuid>{a});
    EXPECT_EQ(store.loadedPreviewClipID, clipID(a));

    // An activation meant for a song no longer chosen does nothing either.
    selection->activateSelectionAudio(c);
    EXPECT_EQ(settled, std::vector<Uuid>{a});
}

TEST_F(StudioSelectionTest, TheAudioOfSongsLeftBehindGoesOnlyWhenTheChoiceStands) {
    for (const Uuid& id : {a, b, c}) store.masteredClips[id] = sineClip();
    selection->selectTrack(b);
    harness.advance(StudioSelection::kResidentAudioPruneDelay - 1ms);
    EXPECT_EQ(store.masteredClips.size(), 3u);
    // A reselection just before the delay passes: the masters stay until C's choice has stood as long.
    selection->selectTrack(c);
    harness.advance(StudioSelection::kResidentAudioPruneDelay - 1ms);
    EXPECT_EQ(store.masteredClips.size(), 3u);
    harness.advance(1ms);
    EXPECT_EQ(store.masteredClips.count(c), 1u);
    EXPECT_EQ(store.masteredClips.size(), 1u);

    // A prune meant for another choice than the one standing changes nothing.
    store.masteredClips[a] = sineClip();
    selection->pruneResidentAudio(b);
    EXPECT_EQ(store.masteredClips.count(a), 1u);
}

TEST_F(StudioSelectionTest, APreviewSourceTheSongCannotPlayIsCorrectedQuietlyAndAUsersChoiceIsStored) {
    // C has no master: asking for it plays and stores the original; the user's own change is saved.
    store.library.update(c, [](MasterTrack& t) { t.previewSource = PreviewSource::mastered; });
    selection->selectTrack(c);
    EXPECT_EQ(store.previewSource.get(), PreviewSource::original);
    EXPECT_EQ(track(c).previewSource, PreviewSource::original);
    EXPECT_EQ(std::count(said.begin(), said.end(), "library"), 0);

    selection->selectTrack(b);
    said.clear();
    store.previewSource = PreviewSource::mastered;
    EXPECT_EQ(track(b).previewSource, PreviewSource::mastered);
    EXPECT_EQ(said, std::vector<std::string>{"library"});
}

TEST_F(StudioSelectionTest, AMasterThatLandsAfterTheUserMovedOnLeavesTheNewChoiceAlone) {
    selection->selectTrack(b);
    harness.advance(1s);
    // A's master lands while B is chosen: B keeps its original.
    selection->refreshPreviewAfterMastering(a);
    EXPECT_EQ(store.previewSource.get(), PreviewSource::original);
    // B's own master moves B's preview to it.
    selection->refreshPreviewAfterMastering(b);
    EXPECT_EQ(store.previewSource.get(), PreviewSource::mastered);
    EXPECT_EQ(track(b).previewSource, PreviewSource::mastered);
}

TEST_F(StudioSelectionTest, ARenderLeftBehindReleasesItsSongsWaitingPlayRequest) {
    store.preparingPlaybackTrackID = b;
    store.pendingPreviewPlayback = true;
    selection->releaseTrackResources(a);
    EXPECT_EQ(store.preparingPlaybackTrackID.get(), b);  // another song's request stays
    selection->releaseTrackResources(b);
    EXPECT_FALSE(store.preparingPlaybackTrackID.get());
    EXPECT_FALSE(store.pendingPreviewPlayback);
    EXPECT_EQ(released, (std::vector<Uuid>{a, b}));
}

TEST_F(StudioSelectionTest, PlaySaysTheMasterIsOnItsWayOnlyForASongBeingMasteredThatHasItsOriginal) {
    struct Case {
        const char* name;
        RenderStage stage;
        bool renderRunning;
        bool hasOriginal;
        const char* banner;
    };
    const Case cases[] = {
        {"mastering", RenderStage::mastering, false, true, "banner.masteringBeforePlayback"},
        {"render just started", RenderStage::idle, true, true, "banner.masteringBeforePlayback"},
        {"idle", RenderStage::idle, false, true, "banner.chooseAudioForPlayback"},
        {"no original", RenderStage::mastering, true, false, "banner.chooseAudioForPlayback"},
    };
    selection->selectTrack(c);
    store.previewSource.setInitial(PreviewSource::mastered);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        store.library.update(c, [&](MasterTrack& t) {
            t.stage = each.stage;
            t.hasOriginalAudio = each.hasOriginal;
        });
        renderRunning = each.renderRunning ? std::optional<Uuid>(c) : std::nullopt;
        EXPECT_EQ(selection->playbackUnavailableBanner().text, each.banner);
    }
    store.selectedTrackID = std::nullopt;
    EXPECT_EQ(selection->playbackUnavailableBanner().text, "banner.chooseAudioForPlayback");
}

TEST_F(StudioSelectionTest, NothingFollowsAChoiceMadeJustBeforeTheUnitGoes) {
    // The studio quits with a choice and its prune pending: neither runs, and the store no longer
    // reaches the unit.
    selection->selectTrack(b);
    selection.reset();
    harness.advance(2s);
    EXPECT_TRUE(settled.empty());
    EXPECT_EQ(store.originalClips.size(), 3u);
    const size_t before = said.size();
    store.selectedTrackID = c;
    store.previewSource = PreviewSource::mastered;
    EXPECT_EQ(said.size(), before);
    EXPECT_EQ(track(c).previewSource, PreviewSource::original);
}

}  // namespace
}  // namespace zantoro::test
