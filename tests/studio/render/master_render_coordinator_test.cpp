// The render unit on its own: a store of tracks, the runtime's manual doubles, a mastering service and a
// master store the test answers. Each case starts a render, lets the user act before it finishes, then
// finishes it, and checks what became current, what the track shows and that nothing else changed.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/resource_bundle.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/support/fake_master_files.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

// Every render waits for the test; the first report comes at once, as the engine's does.
class HeldMasteringService final : public MasteringService {
public:
    struct Render {
        MasteringOptions options;
        MasteringProgressCallback progress;
        std::promise<MasterRenderResult> promise;
        bool background = false;
    };
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions options,
                                           PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        renders.push_back(std::make_unique<Render>());
        Render& render = *renders.back();
        render.options = options;
        render.progress = std::move(progress);
        render.progress(1, "Queued", 0.04);
        return render.promise.get_future();
    }
    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source, MasteringOptions options,
                                                       PremiumFinishingPack pack,
                                                       MasteringProgressCallback progress) override {
        auto future = master(std::move(source), options, std::move(pack), std::move(progress));
        renders.back()->background = true;
        return future;
    }
    std::vector<std::unique_ptr<Render>> renders;
};

MasterRenderResult renderedMaster() {
    MasterRenderResult result;
    result.masteredClip = test::sineClip(1.0, 0.8);
    result.metrics.masteredLufs = -14.2;
    result.masteredFileSize = "8 KB";
    result.engineLabel = "Local";
    return result;
}

enum class Act { nothing, selectedAnotherSong, switchedVersion, changedLoudness, removedSong, storeFailed };

struct Case {
    const char* name;
    RenderPriority kind;
    Act act;
    bool stored;                // the store was asked for the master
    bool becomesCurrent;        // ... and it became the song's current one
    RenderStage stage;          // what the song shows after
    bool showsRenderedOptions;  // the song's rendered options are the render's
    bool readyNote;             // the song's note says the master is ready
    bool previewRefreshed;      // the selected song's preview plays the new master
    bool released;              // the song's resident audio was let go
    bool announced;             // the user was told the master is ready
    bool failureMarked;         // the version's button (background) or an alert (foreground) says it failed
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class MasterRenderCoordinatorTest : public ::testing::TestWithParam<Case> {
protected:
    MasterRenderCoordinatorTest() {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        MasterTrack song = test::makeTrack("Night Drive");
        song.hasOriginalAudio = true;
        song.stage = RenderStage::ready;
        MasterTrack other = test::makeTrack("Harbour Lights");
        other.hasOriginalAudio = true;
        songID = song.id;
        otherID = other.id;
        library.setInitial({song, other});
        untouchedOther = other;
        selection.setInitial(songID);
        controls.setInitial(song.options);
    }

    // The library's master store with a file write the test fails at will.
    RenderedMasterStore& masters() {
        if (!masters_)
            masters_ = test::makeRenderedMasterStore(
                harness.runtime(), store, audioQueue, files,
                RenderedMasterStore::Events{
                    .versionAudioChanged = {},
                    .masterRecorded = [this](const Uuid&, DynamicsStyle,
                                             bool current) { storedAsCurrent = current; },
                    .writtenAfterRemoval = {},
                });
        return *masters_;
    }

    MasterRenderCoordinator& coordinator() {
        if (coordinator_) return *coordinator_;
        MasterRenderCoordinator::Inputs inputs{
            .runtime = harness.runtime(),
            .store = store,
            .service = service,
            .text = [](std::string_view key) { return "«" + std::string(key) + "»"; },
            .diagnostics = {},
            .storedVersions = [](const Uuid&) { return std::set<DynamicsStyle>(); },
            .masters = masters(),
            .isQuitting = [] { return false; },
        };
        MasterRenderEvents events{
            .versionStateChanged = {},
            .masterStored = [this](bool) { ++saves; },
            .failureShown = [this] { ++failureSaves; },
            .selectedMasterChanged = [this](const Uuid&, RenderPriority) { ++previewRefreshes; },
            .trackLeftBehind = [this](const Uuid&) { ++releases; },
            .versionsMayFollow = [this](const Uuid&, const Float32AudioClipPtr&) { ++versionsQueued; },
            .foregroundWorkEnded = [this] { ++foregroundEnds; },
            .foregroundRenderFailed = {},
            .tellUser = [this](BannerMessage banner) { banners.push_back(banner.text); },
            .alertUser = [this](UserFacingError error) { alerts.push_back(error.message); },
        };
        coordinator_ = std::make_unique<MasterRenderCoordinator>(std::move(inputs), std::move(events));
        return *coordinator_;
    }

    // Starts the kind's render of the song's current version and runs it until the engine holds it.
    void start(RenderPriority kind) {
        if (kind == RenderPriority::foreground) {
            coordinator().masterTrack(songID, test::sineClip());
        } else if (kind == RenderPriority::exportPass) {
            const MasteringOptions options =
                masterRenderRequest(songID, kind, coordinator().optionSources(songID)).options;
            versionTask = spawn(harness.runtime(),
                                coordinator().renderExportPass(songID, options, {}, test::sineClip(),
                                                               "Queued", [this] { ++passesQueued; }, {}));
        } else {
            const BackgroundMasterVersionRequest request{songID, controls.get().dynamics};
            versionTask = spawn(harness.runtime(),
                                coordinator().renderVersion(request, test::sineClip(), life.lifetime()));
        }
        // The engine's result is waited for on the pool: that job runs once the test has finished it.
        harness.runUntilIdle();
        ASSERT_EQ(service.renders.size(), 1u);
    }

    void act(Act what) {
        switch (what) {
            case Act::nothing:
            case Act::storeFailed:
                files.fails = what == Act::storeFailed;
                break;
            case Act::selectedAnotherSong:
                selection = otherID;
                controls = library.find(otherID)->options;
                break;
            case Act::switchedVersion:
                controls.mutate([](MasteringOptions& o) { o.dynamics = DynamicsStyle::punchier; });
                library.update(songID, [&](MasterTrack& t) { t.options = controls.get(); });
                break;
            case Act::changedLoudness:
                controls.mutate([](MasteringOptions& o) { o.loudness -= 2; });
                library.update(songID, [&](MasterTrack& t) { t.options = controls.get(); });
                break;
            case Act::removedSong:
                library.remove(songID);
                if (selection.get() == songID) selection = otherID;
                break;
        }
    }

    void finish() {
        const MasteringOptions rendered = service.renders.front()->options;
        renderedOptions = rendered;
        service.renders.front()->promise.set_value(renderedMaster());
        harness.runAllWork();
        harness.runUntilIdle();
    }

    RuntimeHarness harness;
    LifetimeGuard life;
    HeldMasteringService service;
    StudioStore store;
    TrackStore& library = store.library;
    Published<std::optional<Uuid>>& selection = store.selectedTrackID;
    Published<MasteringOptions>& controls = store.options;
    Published<PreviewSource>& previewSource = store.previewSource;

    Uuid songID;
    Uuid otherID;
    MasterTrack untouchedOther;
    MasteringOptions renderedOptions;
    AnyTaskHandle versionTask;
    test::FakeMasterFiles files;
    std::optional<bool> storedAsCurrent;
    int passesQueued = 0;
    int saves = 0, failureSaves = 0, previewRefreshes = 0, releases = 0, versionsQueued = 0,
        foregroundEnds = 0;
    std::vector<std::string> banners, alerts;
    SerialWorkQueue audioQueue{harness.runtime().pool, WorkPriority::userInitiated, "library audio"};
    std::unique_ptr<RenderedMasterStore> masters_;
    std::unique_ptr<MasterRenderCoordinator> coordinator_;
};

TEST_P(MasterRenderCoordinatorTest, ARenderThatFinishesAfterTheUserActed) {
    const Case& c = GetParam();
    start(c.kind);
    act(c.act);
    finish();

    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.written.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(storedAsCurrent.value_or(false), c.becomesCurrent);
    // However it ended, the render's bookkeeping is gone and the background versions may go on.
    EXPECT_FALSE(coordinator().hasForegroundWork());
    if (c.kind != RenderPriority::background) {
        EXPECT_GE(foregroundEnds, 1);
    }
    if (c.kind == RenderPriority::exportPass) {
        // The pass answered the export with its master, stored or not.
        EXPECT_TRUE(versionTask.isFinished());
        EXPECT_EQ(passesQueued, 1);
    }
    // Nothing of another song changed.
    EXPECT_EQ(*library.find(otherID), untouchedOther);

    const MasterTrack* song = library.find(songID);
    if (c.act == Act::removedSong) {
        EXPECT_EQ(song, nullptr);
        EXPECT_EQ(saves, 0);
        EXPECT_TRUE(banners.empty());
        EXPECT_TRUE(alerts.empty());
        return;
    }
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(store.backgroundMasterVersionProgress.get().empty() ||
                store.backgroundMasterVersionProgress.get().begin()->second == 1.0);
    EXPECT_EQ(song->stage, c.stage);
    EXPECT_EQ(song->lastRenderedOptions == std::optional(renderedOptions), c.showsRenderedOptions);
    EXPECT_EQ(song->lastRenderNote.find("engineReady") != std::string::npos, c.readyNote)
        << song->lastRenderNote;
    EXPECT_EQ(previewRefreshes, c.previewRefreshed ? 1 : 0);
    EXPECT_EQ(releases, c.released ? 1 : 0);
    EXPECT_EQ(banners.size(), c.announced ? 1u : 0u);
    if (c.kind == RenderPriority::background)
        EXPECT_EQ(store.failedMasterVersions.get().count(songID) > 0, c.failureMarked);
    else
        EXPECT_EQ(alerts.size(), c.failureMarked ? 1u : 0u);
    // A stored master is saved with the library; a failure the song shows is kept across a restart.
    EXPECT_EQ(saves, c.stored && !c.failureMarked ? 1 : 0);
    EXPECT_EQ(versionsQueued,
              renderPathRule(c.kind).rendersOtherVersionsAfter && c.stored && !c.failureMarked ? 1 : 0);
    if (c.failureMarked && c.stage == RenderStage::failed) {
        EXPECT_EQ(failureSaves, 1);
    }
}

constexpr RenderPriority fg = RenderPriority::foreground;
constexpr RenderPriority bg = RenderPriority::background;
constexpr RenderPriority ex = RenderPriority::exportPass;
constexpr RenderStage ready = RenderStage::ready;
constexpr RenderStage failed = RenderStage::failed;

// name, kind, act | stored, current, stage, rendered options, ready note, preview, released, told, failed
INSTANTIATE_TEST_SUITE_P(
    KindsAndActs, MasterRenderCoordinatorTest,
    ::testing::Values(
        Case{"foreground, nothing", fg, Act::nothing, true, true, ready, true, true, true, false, true,
             false},
        // The song still shows that version: its master becomes current, and its audio is released.
        Case{"foreground, another song", fg, Act::selectedAnotherSong, true, true, ready, true, true, false,
             true, true, false},
        // Another version on screen: the master is kept as its version's file only; the song shows the
        // version the user chose (not the render's options or note).
        Case{"foreground, another version", fg, Act::switchedVersion, true, false, ready, false, false, false,
             false, true, false},
        // Same version, other loudness: current, but the note no longer says the master matches.
        Case{"foreground, other loudness", fg, Act::changedLoudness, true, true, ready, true, false, true,
             false, true, false},
        Case{"foreground, song removed", fg, Act::removedSong, false, false, ready, false, false, false,
             false, false, false},
        Case{"foreground, store failed", fg, Act::storeFailed, true, false, failed, false, false, false,
             false, false, true},
        Case{"version, nothing", bg, Act::nothing, true, true, ready, true, true, true, false, true, false},
        // The version was in view when it started: the song reads its steps, but the master is not the
        // current one of a song no longer selected, and nothing is announced.
        Case{"version, another song", bg, Act::selectedAnotherSong, true, false, ready, true, true, false,
             false, false, false},
        Case{"version, another version", bg, Act::switchedVersion, true, false, ready, true, true, false,
             false, true, false},
        Case{"version, other loudness", bg, Act::changedLoudness, true, true, ready, true, true, true, false,
             true, false},
        Case{"version, song removed", bg, Act::removedSong, false, false, ready, false, false, false, false,
             false, false},
        Case{"version, store failed", bg, Act::storeFailed, true, false, failed, false, false, false, false,
             false, true},
        // An export's pass always becomes the song's master: the export writes the file of the options it
        // began with, and the song must keep the master that file was made from. The export itself tells
        // the user.
        Case{"export, nothing", ex, Act::nothing, true, true, ready, true, true, true, false, false, false},
        Case{"export, another song", ex, Act::selectedAnotherSong, true, true, ready, true, true, false, true,
             false, false},
        Case{"export, another version", ex, Act::switchedVersion, true, true, ready, true, true, true, false,
             false, false},
        Case{"export, other loudness", ex, Act::changedLoudness, true, true, ready, true, true, true, false,
             false, false},
        Case{"export, song removed", ex, Act::removedSong, false, false, ready, false, false, false, false,
             false, false},
        // The song says again what it said before the pass, and an alert says the master was not kept.
        Case{"export, store failed", ex, Act::storeFailed, true, false, ready, false, false, false, false,
             false, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A report the engine sends after its render ended changes nothing the end wrote.
TEST_F(MasterRenderCoordinatorTest, ALateReportOfAFinishedForegroundRenderChangesNothing) {
    start(RenderPriority::foreground);
    finish();
    ASSERT_EQ(library.find(songID)->stage, RenderStage::ready);
    service.renders.front()->progress(3, "Late", 0.5);
    harness.runUntilIdle();
    EXPECT_EQ(library.find(songID)->stage, RenderStage::ready);
    EXPECT_DOUBLE_EQ(library.find(songID)->progress, 1.0);
}

// The unit's "becomes current" rules side by side, asked when the file is written.
TEST_F(MasterRenderCoordinatorTest, EachKindHasItsRuleForBecomingCurrent) {
    EXPECT_EQ(renderPathRule(RenderPriority::foreground).becomesCurrent,
              BecomesCurrent::whenTheSongShowsItsVersion);
    EXPECT_EQ(renderPathRule(RenderPriority::background).becomesCurrent,
              BecomesCurrent::whenTheSelectedMasterPreviewShowsIt);
    EXPECT_EQ(renderPathRule(RenderPriority::exportPass).becomesCurrent, BecomesCurrent::always);
    // A background version of the selected song is in view only with the mastered preview on.
    previewSource = PreviewSource::original;
    EXPECT_FALSE(coordinator().isVersionInView({songID, controls.get().dynamics}));
    previewSource = PreviewSource::mastered;
    EXPECT_TRUE(coordinator().isVersionInView({songID, controls.get().dynamics}));
    EXPECT_FALSE(coordinator().isVersionInView({otherID, controls.get().dynamics}));
}

}  // namespace
}  // namespace zantoro
