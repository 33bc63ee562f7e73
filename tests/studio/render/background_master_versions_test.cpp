// The master versions on their own: a store with two mastered songs, the runtime's manual doubles, the
// render unit with a mastering service and a master store the test answers. Each case queues the songs'
// missing versions, lets the user act while one renders (select the other song, switch the version,
// remove the song, quit), then finishes it and checks which version renders next and what is kept.

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resource_bundle.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/render/background_master_versions.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/render/rendered_master_store.h"
#include "studio/support/fake_master_files.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using Request = BackgroundMasterVersionRequest;

// Every render waits for the test.
class HeldMasteringService final : public MasteringService {
public:
    struct Render {
        MasteringOptions options;
        std::promise<MasterRenderResult> promise;
    };
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions options,
                                           PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        renders.push_back(std::make_unique<Render>());
        renders.back()->options = options;
        progress(1, "Queued", 0.04);
        return renders.back()->promise.get_future();
    }
    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source, MasteringOptions options,
                                                       PremiumFinishingPack pack,
                                                       MasteringProgressCallback progress) override {
        return master(std::move(source), options, std::move(pack), std::move(progress));
    }
    std::vector<std::unique_ptr<Render>> renders;
};

class BackgroundMasterVersionsTest : public ::testing::Test {
protected:
    BackgroundMasterVersionsTest() {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        // The first song in the library is not the one the user looks at.
        MasterTrack first = mastered("Harbour Lights");
        MasterTrack chosen = mastered("Night Drive");
        chosen.options.dynamics = DynamicsStyle::punchier;
        firstID = first.id;
        chosenID = chosen.id;
        store.library.setInitial({first, chosen});
        for (const MasterTrack& track : store.library.get()) {
            store.audioReferences[track.id] = test::makeReference(track);
            store.originalClips[track.id] = test::sineClip();
            // Each song's Balanced master is on disk.
            stored[track.id] = {DynamicsStyle::moreDynamic};
        }
        store.selectedTrackID.setInitial(chosenID);
        store.options.setInitial(chosen.options);

        renders = std::make_unique<MasterRenderCoordinator>(coordinatorInputs(), coordinatorEvents());
        versions = std::make_unique<MasterVersions>(MasterVersions::Dependencies{
            .store = store,
            .runtime = harness.runtime(),
            .renders = *renders,
            .folders = folders.folders(),
            .text = {},
            .diagnostics = {},
            .storedVersions = [this](const Uuid& id) { return stored[id]; },
            .isFinishingPackAvailable = [](DynamicsStyle) { return true; },
            .isSourceAudioAvailable = [this](const Uuid& id) { return store.audioReferences.count(id) > 0; },
        });
    }

    ~BackgroundMasterVersionsTest() override {
        versions.reset();
        renders.reset();
        masters_.reset();
    }

    static MasterTrack mastered(const std::string& name) {
        MasterTrack track = test::makeTrack(name);
        track.hasOriginalAudio = true;
        track.hasMasteredAudio = true;
        track.stage = RenderStage::ready;
        track.lastRenderedOptions = track.options;
        return track;
    }

    // The library's master store with a file write that only records: each version stored is on disk.
    RenderedMasterStore& masters() {
        if (!masters_)
            masters_ = test::makeRenderedMasterStore(
                harness.runtime(), store, audioQueue, files,
                RenderedMasterStore::Events{
                    .versionAudioChanged = {},
                    .masterRecorded =
                        [this](const Uuid& id, DynamicsStyle version, bool) {
                            stored[id].insert(version);
                            storedInOrder.push_back(Request{id, version});
                        },
                    .writtenAfterRemoval = {},
                },
                {}, folders.folders());
        return *masters_;
    }

    MasterRenderCoordinator::Inputs coordinatorInputs() {
        return MasterRenderCoordinator::Inputs{
            .runtime = harness.runtime(),
            .store = store,
            .service = service,
            .text = [](std::string_view key) { return std::string(key); },
            .diagnostics = {},
            .storedVersions = [this](const Uuid& id) { return stored[id]; },
            .masters = masters(),
            .isQuitting = [this] { return versions && versions->isQuitting(); },
        };
    }

    MasterRenderEvents coordinatorEvents() {
        MasterRenderEvents events;
        events.versionStateChanged = [this] { versions->refreshMasterVersionButtonStates(); };
        events.versionsMayFollow = [this](const Uuid& id, const Float32AudioClipPtr& source) {
            versions->enqueueBackgroundMasterVersions(id, source);
        };
        events.foregroundWorkEnded = [this] { versions->resumeBackgroundMasterVersionsAfterForeground(); };
        return events;
    }

    // Runs the loop until the engine holds its next render (none when nothing is left to render).
    void settle() { harness.runUntilIdle(); }

    // The version the engine renders now, by the options' dynamics and the loop's request.
    std::optional<Request> rendering() const { return versions->activeBackgroundMasterVersionRequest(); }

    // The engine finishes the newest render; its file is written and the loop goes on.
    void finishRender(bool fails = false) {
        auto& render = *service.renders.back();
        if (fails)
            render.promise.set_exception(
                std::make_exception_ptr(Error("Zantoro.MasteringEngine", 5, "stopped")));
        else {
            MasterRenderResult result;
            result.masteredClip = test::sineClip(1.0, 0.8);
            result.metrics.masteredLufs = render.options.loudness;
            render.promise.set_value(std::move(result));
        }
        settle();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
        settle();
        harness.pool().runNextLabelled("library audio");
        settle();
    }

    std::set<DynamicsStyle> loading(const Uuid& id) const {
        auto it = store.loadingMasterVersions.get().find(id);
        return it == store.loadingMasterVersions.get().end() ? std::set<DynamicsStyle>{} : it->second;
    }

    test::StudioFolders folders;
    RuntimeHarness harness;
    HeldMasteringService service;
    StudioStore store;
    std::map<Uuid, std::set<DynamicsStyle>> stored;
    std::vector<Request> storedInOrder;
    SerialWorkQueue audioQueue{harness.runtime().pool, WorkPriority::userInitiated, "library audio"};
    test::FakeMasterFiles files;
    std::unique_ptr<RenderedMasterStore> masters_;
    std::unique_ptr<MasterRenderCoordinator> renders;
    std::unique_ptr<MasterVersions> versions;
    Uuid firstID;
    Uuid chosenID;
};

// The song the user looks at is rendered first, from its current version on (Punchy, Dense, then Open
// after the wrap past the stored Balanced), and the other song's versions follow.
TEST_F(BackgroundMasterVersionsTest, TheSelectedSongGoesFirstFromItsCurrentVersionOn) {
    versions->enqueueRestoredMasterVersions();
    settle();
    for (int i = 0; i < 6; ++i) finishRender();
    const std::vector<Request> expected{
        {chosenID, DynamicsStyle::punchier}, {chosenID, DynamicsStyle::denser},
        {chosenID, DynamicsStyle::neutral},  {firstID, DynamicsStyle::neutral},
        {firstID, DynamicsStyle::punchier},  {firstID, DynamicsStyle::denser},
    };
    EXPECT_EQ(storedInOrder, expected);
    EXPECT_FALSE(rendering());
    EXPECT_FALSE(versions->backgroundMasterVersionRenderTask().isValid());
    EXPECT_TRUE(store.loadingMasterVersions.get().empty());
    EXPECT_TRUE(versions->backgroundMasterVersionWork().empty());
    EXPECT_EQ(service.renders.size(), 6u);
}

// Queued in library order (the other song first), the selected one still renders first; a song the user
// selects while another's version renders is next once that render is stored.
TEST_F(BackgroundMasterVersionsTest, TheSongTheUserSelectsMeanwhileIsNext) {
    store.selectedTrackID.setInitial(firstID);
    store.options.setInitial(store.library.find(firstID)->options);
    versions->enqueueBackgroundMasterVersions(firstID);
    versions->enqueueBackgroundMasterVersions(chosenID);
    settle();
    ASSERT_EQ(rendering(), (Request{firstID, DynamicsStyle::neutral}));

    store.selectedTrackID = chosenID;
    store.options = store.library.find(chosenID)->options;
    finishRender();
    EXPECT_EQ(storedInOrder, (std::vector<Request>{{firstID, DynamicsStyle::neutral}}));
    EXPECT_EQ(rendering(), (Request{chosenID, DynamicsStyle::punchier}));
    EXPECT_EQ(loading(firstID), (std::set<DynamicsStyle>{DynamicsStyle::punchier, DynamicsStyle::denser}));
}

// The user switches the selected song to Open while its Punchy version renders: the queue goes on from
// Open, and the buttons show Punchy ready once it is stored.
TEST_F(BackgroundMasterVersionsTest, ASwitchMeanwhileMovesTheQueueToTheNewVersion) {
    versions->enqueueBackgroundMasterVersions(chosenID);
    settle();
    ASSERT_EQ(rendering(), (Request{chosenID, DynamicsStyle::punchier}));
    store.options.mutate([](MasteringOptions& o) { o.dynamics = DynamicsStyle::neutral; });
    finishRender();
    EXPECT_EQ(rendering(), (Request{chosenID, DynamicsStyle::neutral}));
    versions->refreshMasterVersionButtonStates();
    EXPECT_EQ(versions->masterVersionButtonStates.get().at(DynamicsStyle::punchier).availability,
              MasterVersionAvailability::ready);
    EXPECT_EQ(versions->masterVersionButtonStates.get().at(DynamicsStyle::denser).availability,
              MasterVersionAvailability::loading);
}

// The song is removed while its version renders: its queue, marks and progress go, its render is
// cancelled and never stored, and the loop starts again with the other song.
TEST_F(BackgroundMasterVersionsTest, ASongRemovedMeanwhileLeavesNothingAndTheOtherSongGoesOn) {
    versions->enqueueRestoredMasterVersions();
    settle();
    ASSERT_EQ(rendering(), (Request{chosenID, DynamicsStyle::punchier}));
    const AnyTaskHandle loop = versions->backgroundMasterVersionRenderTask();

    store.library.remove(chosenID);
    store.selectedTrackID = firstID;
    store.options = store.library.find(firstID)->options;
    versions->cancelBackgroundMasterVersions(chosenID);
    EXPECT_TRUE(versions->restartsAfterCancellation());
    EXPECT_TRUE(loop.isCancelled());
    EXPECT_FALSE(store.loadingMasterVersions.get().count(chosenID));
    EXPECT_FALSE(
        store.backgroundMasterVersionProgress.get().count(Request{chosenID, DynamicsStyle::punchier}));

    // The engine's late answer for the removed song changes nothing.
    finishRender();
    EXPECT_TRUE(storedInOrder.empty());
    EXPECT_FALSE(store.loadingMasterVersions.get().count(chosenID));
    EXPECT_FALSE(store.failedMasterVersions.get().count(chosenID));
    EXPECT_FALSE(versions->restartsAfterCancellation());
    EXPECT_EQ(rendering(), (Request{firstID, DynamicsStyle::neutral}));
    finishRender();
    EXPECT_EQ(storedInOrder, (std::vector<Request>{{firstID, DynamicsStyle::neutral}}));
}

// The studio quits while a version renders: the engine stopped by the quit is no failure of the version,
// and no further version starts.
TEST_F(BackgroundMasterVersionsTest, AQuitMeanwhileStartsNothingMoreAndMarksNothingFailed) {
    versions->enqueueRestoredMasterVersions();
    settle();
    ASSERT_EQ(service.renders.size(), 1u);
    versions->stopForQuit();
    finishRender(/*fails=*/true);
    EXPECT_EQ(service.renders.size(), 1u);
    for (const auto& [id, failed] : store.failedMasterVersions.get()) EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(versions->backgroundMasterVersionRenderTask().isValid());
    // A version queued after the quit starts nothing either.
    versions->scheduleBackgroundMasterVersionRender();
    settle();
    EXPECT_EQ(service.renders.size(), 1u);
}

// A version that fails takes the rest of its song's queue with it (they would fail the same way); the
// other song's versions still render.
TEST_F(BackgroundMasterVersionsTest, AFailedVersionMarksItsSongsQueueAndTheOtherSongGoesOn) {
    versions->enqueueRestoredMasterVersions();
    settle();
    store.audioReferences.erase(chosenID);
    store.originalClips.erase(chosenID);
    versions->updateBackgroundWorkSourceClip(nullptr, chosenID);
    finishRender();  // Punchy stored; Dense has no source and no reference now
    EXPECT_EQ(store.failedMasterVersions.get().at(chosenID),
              (std::set<DynamicsStyle>{DynamicsStyle::denser, DynamicsStyle::neutral}));
    EXPECT_TRUE(loading(chosenID).empty());
    EXPECT_EQ(rendering(), (Request{firstID, DynamicsStyle::neutral}));
}

}  // namespace
}  // namespace zantoro
