#include <gtest/gtest.h>

#include "studio/mastering/mastering_control_rules.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

using Availability = MasterVersionAvailability;

class MasterVersions : public ImportFixture {
protected:
    // An imported song whose Balanced master is stored; its other versions are queued and the first
    // background render (Open) has been handed to the service.
    Uuid masteredSong(const std::string& name = "Song.wav") {
        if (!vm) start();
        const Uuid id = importNow(audioFile(name));
        finishRender();
        harness.runUntilIdle();
        return id;
    }
    // Completes the newest render (a background one) and lets its file reach the library.
    void finishBackground(MasterRenderResult result = ScriptedMasteringService::result(0.6)) {
        service.last().promise.set_value(std::move(result));
        deliverBackground();
    }
    void failBackground(const std::string& message) {
        service.last().promise.set_exception(
            std::make_exception_ptr(Error("Zantoro.MasteringEngine", 5, message)));
        deliverBackground();
    }
    void deliverBackground() {
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
        harness.runUntilIdle();
        runAudioQueue();
        harness.runUntilIdle();
    }
    DynamicsStyle lastRenderedVersion() { return service.last().options.dynamics; }
    std::set<DynamicsStyle> loading(const Uuid& id) {
        auto it = vm->store().loadingMasterVersions.get().find(id);
        return it == vm->store().loadingMasterVersions.get().end() ? std::set<DynamicsStyle>{} : it->second;
    }
    std::set<DynamicsStyle> failed(const Uuid& id) {
        auto it = vm->store().failedMasterVersions.get().find(id);
        return it == vm->store().failedMasterVersions.get().end() ? std::set<DynamicsStyle>{} : it->second;
    }
    MasterVersionButtonState button(DynamicsStyle version) {
        return vm->masterVersions().masterVersionButtonStates.get().at(version);
    }
};

TEST(MasterVersionDefaults, BalancedIsTheStudioDefaultAndTheOthersFollowTheirNames) {
    EXPECT_EQ(masterVersionDefaults(DynamicsStyle::moreDynamic), MasteringOptions::defaultOptions());
    const MasteringOptions open = masterVersionDefaults(DynamicsStyle::neutral);
    const MasteringOptions punchy = masterVersionDefaults(DynamicsStyle::punchier);
    const MasteringOptions dense = masterVersionDefaults(DynamicsStyle::denser);
    EXPECT_EQ(open.dynamics, DynamicsStyle::neutral);
    EXPECT_EQ(dense.dynamics, DynamicsStyle::denser);
    // Louder and narrower from Open to Dense, with the fixed ceiling.
    EXPECT_DOUBLE_EQ(open.loudness, -13.0);
    EXPECT_DOUBLE_EQ(punchy.loudness, -11.0);
    EXPECT_DOUBLE_EQ(dense.loudness, -9.8);
    EXPECT_DOUBLE_EQ(open.stereoWidth, 9.0);
    EXPECT_DOUBLE_EQ(dense.stereoWidth, 1.0);
    EXPECT_DOUBLE_EQ(punchy.bassTightness, 0.8);
    EXPECT_DOUBLE_EQ(dense.harshnessControl, 0.18);
    EXPECT_DOUBLE_EQ(open.masteringStrength, -1.0);
    for (const auto& options : {open, punchy, dense}) {
        EXPECT_DOUBLE_EQ(options.truePeakDbTP, -1.0);
        EXPECT_EQ(options.ambience, MasteringAmbienceAmount::off);
        EXPECT_DOUBLE_EQ(options.vocalFocus, 0);
    }
}

TEST(MasterVersionProgressValues, StoredWithinRangeAndShownBelowCompleteWhileRendering) {
    EXPECT_DOUBLE_EQ(clampedMasterVersionProgress(1.7), 1.0);
    EXPECT_DOUBLE_EQ(clampedMasterVersionProgress(-0.2), 0.0);
    EXPECT_DOUBLE_EQ(clampedMasterVersionProgress(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(cappedBackgroundRenderProgress(1.0), 0.99);
    EXPECT_DOUBLE_EQ(cappedBackgroundRenderProgress(std::nan("")), 0.99);
    EXPECT_DOUBLE_EQ(cappedBackgroundRenderProgress(0.5), 0.5);
}

TEST_F(MasterVersions, WithoutSelectionEveryButtonIsUnavailableAndResetComparesWithDefaults) {
    start();
    for (DynamicsStyle version : allDynamicsStyles) {
        EXPECT_EQ(button(version).availability, Availability::unavailable);
        EXPECT_FALSE(button(version).progress);
    }
    EXPECT_FALSE(controlsDifferFromRenderedMaster(vm->store().options.get(), vm->store().selectedTrack()));
    MasteringOptions changed = vm->store().options.get();
    changed.loudness = -9;
    vm->store().options = changed;
    EXPECT_TRUE(controlsDifferFromRenderedMaster(vm->store().options.get(), vm->store().selectedTrack()));
}

TEST_F(MasterVersions, ProgressIsClampedRemovedAndPublishedOnlyOnChange) {
    const Uuid id = masteredSong();
    int publications = 0;
    vm->masterVersions().masterVersionButtonStates.observeDidSet([&](const auto&) { ++publications; });
    const BackgroundMasterVersionRequest punchy{id, DynamicsStyle::punchier};
    vm->renders().setVersionProgress(1.7, punchy);
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at(punchy), 1.0);
    EXPECT_EQ(button(DynamicsStyle::punchier).progress, 1.0);
    vm->renders().setVersionProgress(-0.2, punchy);
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at(punchy), 0.0);
    vm->renders().setVersionProgress(std::nullopt, punchy);
    EXPECT_FALSE(vm->store().backgroundMasterVersionProgress.get().count(punchy));
    const int before = publications;
    vm->masterVersions().refreshMasterVersionButtonStates();
    vm->masterVersions().refreshMasterVersionButtonStates();
    EXPECT_EQ(publications, before);
}

TEST_F(MasterVersions, VersionsRenderInTheBackgroundFromTheCurrentVersionOnAndBecomeReady) {
    const Uuid id = masteredSong();
    // Balanced is on disk; the other three are queued, Open first.
    EXPECT_EQ(button(DynamicsStyle::moreDynamic).availability, Availability::ready);
    EXPECT_EQ(loading(id), (std::set<DynamicsStyle>{DynamicsStyle::neutral, DynamicsStyle::punchier,
                                                    DynamicsStyle::denser}));
    ASSERT_EQ(service.renders.size(), 2u);
    EXPECT_EQ(lastRenderedVersion(), DynamicsStyle::neutral);
    // The foreground master at the ordinary priority, the versions behind it at the lower one.
    EXPECT_FALSE(service.renders[0]->background);
    EXPECT_TRUE(service.last().background);
    EXPECT_EQ(service.last().options, masterVersionDefaults(DynamicsStyle::neutral));
    EXPECT_EQ(service.last().source, vm->store().originalClips.at(id));
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{id, DynamicsStyle::neutral}));
    for (DynamicsStyle version : {DynamicsStyle::neutral, DynamicsStyle::punchier, DynamicsStyle::denser})
        EXPECT_EQ(button(version).availability, Availability::loading);

    // A report of 1.0 shows 0.99 until the version is stored; the track (not looking at Open) is untouched.
    service.last().progress(3, "Mastering", 1.0);
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(*button(DynamicsStyle::neutral).progress, 0.99);
    EXPECT_EQ(track(id).stage, RenderStage::ready);

    const uint64_t revision = vm->store().masterVersionStateRevision.get();
    finishBackground();
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / masterAudioFilename(id, DynamicsStyle::neutral)));
    EXPECT_EQ(button(DynamicsStyle::neutral).availability, Availability::ready);
    EXPECT_GT(vm->store().masterVersionStateRevision.get(), revision);
    EXPECT_EQ(bannerText(), "banner.masterVersionReady");
    EXPECT_EQ(folders.countLines("Zantoro background master finished: Open"), 1u);
    // Still Balanced on screen, and the next version is already rendering.
    EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::moreDynamic);
    EXPECT_EQ(lastRenderedVersion(), DynamicsStyle::punchier);
    finishBackground();
    EXPECT_EQ(lastRenderedVersion(), DynamicsStyle::denser);
    finishBackground();
    EXPECT_EQ(service.renders.size(), 4u);
    EXPECT_TRUE(loading(id).empty());
    EXPECT_FALSE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid());
    EXPECT_FALSE(vm->masterVersions().activeBackgroundMasterVersionRequest());
    for (DynamicsStyle version : allDynamicsStyles)
        EXPECT_EQ(button(version).availability, Availability::ready);
    // Four different files.
    std::set<std::string> images;
    for (DynamicsStyle version : allDynamicsStyles)
        images.insert(fileText(folders.audio() / masterAudioFilename(id, version)));
    EXPECT_EQ(images.size(), 2u);  // the fake renders Balanced at 0.8 and the rest at 0.6
}

TEST_F(MasterVersions, LateProgressReportNeverChangesAFinishedVersion) {
    const Uuid id = masteredSong();
    auto report = service.last().progress;
    finishBackground();
    const BackgroundMasterVersionRequest open{id, DynamicsStyle::neutral};
    ASSERT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at(open), 1.0);
    report(3, "Mastering", 0.4);
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at(open), 1.0);
    EXPECT_EQ(button(DynamicsStyle::neutral).availability, Availability::ready);
    EXPECT_FALSE(loading(id).count(DynamicsStyle::neutral));
}

TEST_F(MasterVersions, FailedRenderMarksOnlyThatVersionFailedAndNeverLeavesItLoading) {
    const Uuid id = masteredSong();
    auto report = service.last().progress;
    failBackground("engine exploded");
    EXPECT_EQ(failed(id), std::set<DynamicsStyle>{DynamicsStyle::neutral});
    EXPECT_FALSE(loading(id).count(DynamicsStyle::neutral));
    EXPECT_EQ(button(DynamicsStyle::neutral).availability, Availability::failed);
    EXPECT_FALSE(button(DynamicsStyle::neutral).progress);
    EXPECT_FALSE(vm->store().presentedError.get());  // background work never alerts
    EXPECT_EQ(folders.countLines("Zantoro Open background master failed: engine exploded"), 1u);
    // A straggling report does not bring the spinner back; the loop goes on with Punchy.
    report(3, "Mastering", 0.5);
    harness.runUntilIdle();
    EXPECT_EQ(button(DynamicsStyle::neutral).availability, Availability::failed);
    EXPECT_EQ(lastRenderedVersion(), DynamicsStyle::punchier);

    // The next version stored queues the track again, which takes the failed version back, first in
    // line from the current version (Balanced) on.
    finishBackground();
    EXPECT_TRUE(failed(id).empty());
    EXPECT_EQ(loading(id), (std::set<DynamicsStyle>{DynamicsStyle::neutral, DynamicsStyle::denser}));
    EXPECT_EQ(button(DynamicsStyle::neutral).availability, Availability::loading);
    EXPECT_EQ(lastRenderedVersion(), DynamicsStyle::neutral);
}

// The studio quits while a version renders in the background: the render, ended with the tools the quit
// stops, fails with its whole FFmpeg log. That is no failure of the version: nothing is said (the log went
// to the terminal line by line), nothing is marked failed, and no other version starts before the end.
TEST_F(MasterVersions, ARenderEndedByQuittingSaysNothingAndNoOtherVersionStarts) {
    const Uuid id = masteredSong();
    const size_t rendersBefore = service.renders.size();
    vm->flushPendingChanges();  // the quit's first step
    std::string log = "Command failed: ffmpeg -i source.float32.wav -af ... master.float32.wav";
    for (int i = 0; i < 2320; ++i) log += "\nsize=" + std::to_string(i * 256) + "kB time=00:00:01.00";
    service.last().promise.set_exception(std::make_exception_ptr(Error("Zantoro.FFmpeg", 255, log)));
    harness.runUntilIdle();
    EXPECT_TRUE(harness.pool().runNextLabelled("background master"));
    harness.runUntilIdle();
    EXPECT_EQ(folders.countLines("Zantoro Open background master failed"), 0u);
    EXPECT_EQ(folders.countLines("Zantoro background master started"), 1u);
    EXPECT_TRUE(failed(id).empty());
    EXPECT_EQ(service.renders.size(), rendersBefore);
    EXPECT_FALSE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid());
    EXPECT_FALSE(vm->store().presentedError.get());
}

TEST_F(MasterVersions, CancellingTheTrackDuringARenderEndsItWithoutAnyChange) {
    const Uuid id = masteredSong();
    const std::set<std::string> filesBefore = audioFiles();
    vm->masterVersions().cancelBackgroundMasterVersions(id);
    EXPECT_TRUE(loading(id).empty());
    EXPECT_TRUE(vm->masterVersions().restartsAfterCancellation());
    EXPECT_TRUE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid());
    finishBackground();
    EXPECT_EQ(audioFiles(), filesBefore);
    EXPECT_TRUE(failed(id).empty());
    EXPECT_TRUE(loading(id).empty());
    EXPECT_EQ(folders.countLines("Zantoro background master finished"), 0u);
    EXPECT_FALSE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid());
    EXPECT_FALSE(vm->masterVersions().activeBackgroundMasterVersionRequest());
    EXPECT_FALSE(vm->masterVersions().restartsAfterCancellation());
    EXPECT_EQ(service.renders.size(), 2u);
}

TEST_F(MasterVersions, RemovingTheRenderingTrackRestartsTheLoopForOtherTracks) {
    const Uuid first = masteredSong("First.wav");
    // A second song, mastered while First's Open renders: its foreground render does not wait for it.
    const Uuid second = importNow(audioFile("Second.wav"));
    ASSERT_EQ(service.renders.size(), 3u);
    EXPECT_EQ(service.last().options.dynamics, DynamicsStyle::moreDynamic);
    finishRender();
    harness.runUntilIdle();
    // First's Open render is still waiting; nothing else started beside it.
    EXPECT_EQ(service.renders.size(), 3u);
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{first, DynamicsStyle::neutral}));

    vm->removeTrack(first);
    runAudioQueue();
    // The Open render of the removed song ends; the loop starts again for the second song.
    service.renders[1]->promise.set_value(ScriptedMasteringService::result(0.6));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
    harness.runUntilIdle();
    runAudioQueue();
    EXPECT_FALSE(
        std::filesystem::exists(folders.audio() / masterAudioFilename(first, DynamicsStyle::neutral)));
    ASSERT_EQ(service.renders.size(), 4u);
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{second, DynamicsStyle::neutral}));
}

TEST_F(MasterVersions, ForegroundRenderHoldsBackTheNextBackgroundRender) {
    const Uuid first = masteredSong("First.wav");
    const Uuid second = importNow(audioFile("Second.wav"));
    ASSERT_EQ(service.renders.size(), 3u);  // Balanced of First, Open of First, Balanced of Second
    // First's Open finishes while Second's foreground render still runs: no background render follows yet.
    service.renders[1]->promise.set_value(ScriptedMasteringService::result(0.6));
    deliverBackground();
    EXPECT_TRUE(
        std::filesystem::exists(folders.audio() / masterAudioFilename(first, DynamicsStyle::neutral)));
    EXPECT_EQ(service.renders.size(), 3u);
    EXPECT_FALSE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid());
    // Once the foreground master is stored, the selected (second) song's versions come first.
    finishRender();
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 4u);
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{second, DynamicsStyle::neutral}));
}

TEST_F(MasterVersions, SelectionChangeDuringARenderChangesOnlyWhatComesNext) {
    const Uuid first = masteredSong("First.wav");
    const Uuid second = importNow(audioFile("Second.wav"));
    finishRender();
    harness.runUntilIdle();
    // Second is selected; First's Open is rendering. Select First again: its render is not interrupted and
    // First's Punchy comes next, before Second's versions.
    vm->selectTrack(first);
    harness.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{first, DynamicsStyle::neutral}));
    service.renders[1]->promise.set_value(ScriptedMasteringService::result(0.6));
    deliverBackground();
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{first, DynamicsStyle::punchier}));
    vm->selectTrack(second);
    harness.advance(std::chrono::milliseconds(50));
    finishBackground();
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{second, DynamicsStyle::neutral}));
}

TEST_F(MasterVersions, ReplacedLoopThatNeverRanLeavesItsSuccessorInPlace) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    finishRender();  // the loop is spawned but has not run yet
    ASSERT_TRUE(vm->masterVersions().backgroundMasterVersionRenderTask().isValid() ||
                vm->store().loadingMasterVersions.get().count(id));
    vm->masterVersions().scheduleBackgroundMasterVersionRender();
    const AnyTaskHandle successor = vm->masterVersions().backgroundMasterVersionRenderTask();
    ASSERT_TRUE(successor.isValid());
    harness.runUntilIdle();
    EXPECT_EQ(vm->masterVersions().backgroundMasterVersionRenderTask(), successor);
    EXPECT_EQ(service.renders.size(), 2u);  // one loop renders
    // The successor can still be cancelled through the track.
    vm->masterVersions().cancelBackgroundMasterVersions(id);
    EXPECT_TRUE(successor.isCancelled());
}

TEST_F(MasterVersions, SourceIsReadFromTheLibraryOnceWhenNotResident) {
    // A mastered song restored from disk, not selected: its source is read once for all its versions.
    const Uuid id = Uuid::random();
    auto stored = storedTrack(id, "Stored");
    stored["hasMasteredAudio"] = true;
    stored["masteredFilename"] = id.text() + "-master.float32.wav";
    writeClipFile(*sineClip(), folders.audio() / (id.text() + "-source.float32.wav"));
    writeClipFile(*sineClip(1.0, 0.8), folders.audio() / (id.text() + "-master.float32.wav"));
    auto other = makeTrack("Other");
    writeManifest(folders.manifest(), storedManifest({stored, storedTrack(other.id, "Other")}, other.id));
    writeClipFile(*sineClip(), folders.audio() / (other.id.text() + "-source.float32.wav"));
    start();
    harness.runUntilIdle();
    EXPECT_EQ(loading(id).size(), 3u);
    ASSERT_TRUE(harness.pool().runNextLabelled("background master source"));
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 1u);
    EXPECT_TRUE(service.last().source->isComplete());
    finishBackground();
    EXPECT_EQ(service.renders.size(), 2u);
    // No second read of the source.
    for (const auto& job : harness.pool().pending()) EXPECT_NE(job.label, "background master source");
    EXPECT_EQ(service.renders[1]->source, service.renders[0]->source);
}

TEST_F(MasterVersions, MissingReferenceFailsTheTracksQueuedVersions) {
    const Uuid id = masteredSong();
    finishBackground();  // Open stored, Punchy rendering
    vm->store().originalClips.erase(id);
    vm->masterVersions().updateBackgroundWorkSourceClip(nullptr, id);
    vm->store().audioReferences.erase(id);
    finishBackground();  // Punchy stored; Dense has no source and no reference now
    EXPECT_EQ(failed(id), std::set<DynamicsStyle>{DynamicsStyle::denser});
    EXPECT_TRUE(loading(id).empty());
    EXPECT_EQ(folders.countLines("Zantoro background master started: Dense"), 1u);
    EXPECT_EQ(folders.countLines("Zantoro background master preparation failed: The source audio reference "
                                 "is no longer available."),
              1u);
}

TEST_F(MasterVersions, SelectingAVersionThatIsStillRenderingOnlyTellsTheUser) {
    const Uuid id = masteredSong();
    const MasteringOptions before = vm->store().options.get();
    vm->selectMasterVersion(DynamicsStyle::punchier);
    EXPECT_EQ(bannerText(), "banner.masterVersionPreparing");
    EXPECT_EQ(vm->store().banner.get()->systemImage, "hourglass");
    EXPECT_EQ(vm->store().options.get(), before);
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 0u);
}

TEST_F(MasterVersions, SwitchingToAReadyVersionLoadsItAndKeepsPlaying) {
    const Uuid id = masteredSong();
    finishBackground();  // Open is ready
    vm->playbackFeed().reloadPreview(false, true, false, 0.25);
    harness.runUntilIdle();
    ASSERT_TRUE(player.isPlaying());

    vm->selectMasterVersion(DynamicsStyle::neutral);
    harness.runUntilIdle();
    EXPECT_EQ(vm->store().options.get(), masterVersionDefaults(DynamicsStyle::neutral));
    EXPECT_EQ(track(id).options.dynamics, DynamicsStyle::neutral);
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 1u);
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredFilename,
              masterAudioFilename(id, DynamicsStyle::neutral));
    EXPECT_FALSE(vm->store().masteredClips.count(id));
    EXPECT_TRUE(player.isPlaying());

    ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
    harness.runUntilIdle();
    ASSERT_TRUE(vm->store().masteredClips.count(id));
    EXPECT_EQ(vm->store().masteredClips.at(id)->canonicalFloat32WavURL(),
              folders.audio() / masterAudioFilename(id, DynamicsStyle::neutral));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(vm->store().loadedPreviewClipID, vm->store().masteredClips.at(id)->id());
    EXPECT_NEAR(player.playbackState().playbackSnapshot().position, 0.25, 0.05);
    EXPECT_FALSE(vm->isPreparingPlayback());

    // Selecting the version on screen again changes nothing.
    vm->selectMasterVersion(DynamicsStyle::neutral);
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 1u);
}

TEST_F(MasterVersions, SwitchWhilePausedStaysPausedAndAStaleRestoreIsDropped) {
    const Uuid id = masteredSong();
    finishBackground();  // Open ready
    finishBackground();  // Punchy ready
    ASSERT_FALSE(player.isPlaying());
    vm->selectMasterVersion(DynamicsStyle::neutral);
    harness.runUntilIdle();
    vm->selectMasterVersion(DynamicsStyle::punchier);  // before the Open file arrives
    harness.runUntilIdle();
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 2u);
    harness.pool().runNextLabelled("master restore");
    harness.runUntilIdle();
    harness.pool().runNextLabelled("master restore");
    harness.runUntilIdle();
    ASSERT_TRUE(vm->store().masteredClips.count(id));
    EXPECT_EQ(vm->store().masteredClips.at(id)->canonicalFloat32WavURL(),
              folders.audio() / masterAudioFilename(id, DynamicsStyle::punchier));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::punchier);
}

// A version's file that cannot be played when the switch restores it never leaves the user without
// audio. One that cannot be read undoes the switch: Balanced, the version heard, is named and read whole
// again, and the user is told. One read in another format than the source's: a waiting play request
// masters the track again, otherwise its stored audio is read.
struct RestoreFailure {
    std::string name;
    bool playing;
    bool sourceResident;
    // Spoils the Open file on disk (it still counts as ready).
    std::function<void(const std::filesystem::path&)> spoil;
    std::string line;
    bool undone = false;
};

void PrintTo(const RestoreFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class RestoreFallback : public MasterVersions, public ::testing::WithParamInterface<RestoreFailure> {};

TEST_P(RestoreFallback, HandsTheTrackToMasteringOrToItsStoredAudio) {
    const RestoreFailure& failure = GetParam();
    const Uuid id = masteredSong();
    finishBackground();  // Open is ready; Punchy renders
    GetParam().spoil(folders.audio() / masterAudioFilename(id, DynamicsStyle::neutral));
    if (!failure.sourceResident) vm->store().originalClips.erase(id);
    if (failure.playing) {
        vm->playbackFeed().reloadPreview(false, true, false, 0.25);
        harness.runUntilIdle();
        ASSERT_TRUE(player.isPlaying());
    }
    const size_t renders = service.renders.size();
    vm->selectMasterVersion(DynamicsStyle::neutral);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
    harness.runUntilIdle();
    EXPECT_EQ(folders.countLines(failure.line), 1u);
    if (failure.undone) {
        EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::moreDynamic);
        EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
        ASSERT_TRUE(vm->store().presentedError.get());
        // Told truly: Balanced plays on, or, with nothing playing, stays selected.
        EXPECT_EQ(vm->store().presentedError.get()->message,
                  failure.playing ? "error.previewSwitchFailed" : "error.previewSwitchFailedPaused");
        EXPECT_EQ(service.renders.size(), renders);
        EXPECT_EQ(player.isPlaying(), failure.playing);
        EXPECT_FALSE(vm->isPreparingPlayback());
        // Balanced is read whole again, and the source after it.
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("whole track")) harness.runUntilIdle();
        const Float32AudioClipPtr master = vm->playbackFeed().residentClip(id, PreviewSource::mastered);
        ASSERT_NE(master, nullptr);
        EXPECT_TRUE(master->isComplete());
        EXPECT_EQ(master->canonicalFloat32WavURL(),
                  folders.audio() / masterAudioFilename(id, DynamicsStyle::moreDynamic));
        ASSERT_NE(vm->playbackFeed().residentClip(id, PreviewSource::original), nullptr);
        EXPECT_TRUE(vm->playbackFeed().residentClip(id, PreviewSource::original)->isComplete());
        EXPECT_EQ(player.isPlaying(), failure.playing);
        return;
    }
    EXPECT_TRUE(vm->playbackFeed().suppressedPrioritizedMasterHydrationFailures.count(id));
    if (failure.playing) {
        // Mastered again with the version's options, and the play request waits for it.
        ASSERT_EQ(service.renders.size(), renders + 1);
        EXPECT_EQ(service.last().options, masterVersionDefaults(DynamicsStyle::neutral));
        EXPECT_TRUE(StudioStore::isBusy(track(id)));
        EXPECT_EQ(bannerText(), "error.cachedMasteredAudioMissing");
        EXPECT_TRUE(vm->isPreparingPlayback());
        finishRender(ScriptedMasteringService::result(0.6));
        EXPECT_TRUE(player.isPlaying());
        EXPECT_FALSE(vm->isPreparingPlayback());
        EXPECT_TRUE(vm->playbackFeed().residentClip(id, PreviewSource::mastered)->isComplete());
    } else {
        EXPECT_EQ(service.renders.size(), renders);
        EXPECT_FALSE(vm->isPreparingPlayback());
        // Without a resident source the track's stored audio is read, and the source comes back.
        EXPECT_EQ(vm->playbackFeed().audioHydrationTasks.count(id) > 0, !failure.sourceResident);
        if (!failure.sourceResident) {
            ASSERT_TRUE(harness.pool().runNextLabelled("whole track"));
            harness.runUntilIdle();
        }
        ASSERT_NE(vm->playbackFeed().residentClip(id, PreviewSource::original), nullptr);
        EXPECT_TRUE(vm->playbackFeed().residentClip(id, PreviewSource::original)->isComplete());
    }
}

INSTANTIATE_TEST_SUITE_P(
    MasterVersions, RestoreFallback,
    ::testing::Values(
        RestoreFailure{"UnreadableWhilePlaying", true, true,
                       [](const std::filesystem::path& file) { touchFile(file, "not a wave file"); },
                       "Zantoro version switch failed: ", true},
        RestoreFailure{
            "OtherRateWhilePlaying", true, true,
            [](const std::filesystem::path& file) { writeClipFile(*sineClip(1.0, 0.6, 2000.0), file); },
            "Zantoro skipped prioritized master restore for "},
        RestoreFailure{"UnreadableWhilePausedWithoutResidentSource", false, false,
                       [](const std::filesystem::path& file) { touchFile(file, "not a wave file"); },
                       "Zantoro version switch failed: ", true},
        RestoreFailure{"UnreadableWhilePausedWithResidentSource", false, true,
                       [](const std::filesystem::path& file) { touchFile(file, "not a wave file"); },
                       "Zantoro version switch failed: ", true}),
    [](const ::testing::TestParamInfo<RestoreFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
