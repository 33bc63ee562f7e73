#include <gtest/gtest.h>

#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

class ViewModelSelection : public test::ViewModelFixture {
protected:
    void SetUp() override {
        test::writeManifest(
            folders.manifest(),
            test::storedManifest({storeTrack(a, "A"), storeTrack(b, "B"), storeTrack(c, "C")}, a));
        start();
    }
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
};

TEST_F(ViewModelSelection, SaveIsDebouncedAndAnImmediateSnapshotCancelsIt) {
    vm->selectTrack(b);
    EXPECT_TRUE(vm->saves().isSavePending());
    harness.advance(300ms);
    EXPECT_TRUE(vm->saves().isSavePending());
    // A second change starts the 0.65 s again: b's save would have been due 350 ms from here.
    vm->selectTrack(c);
    harness.advance(649ms);
    EXPECT_TRUE(vm->saves().isSavePending());
    EXPECT_FALSE(vm->saves().isSaveInFlight());
    harness.advance(1ms);
    EXPECT_FALSE(vm->saves().isSavePending());
    EXPECT_TRUE(vm->saves().isSaveInFlight());  // taken at 650 ms, written on the file queue
    finishLibraryWork();
    EXPECT_EQ(savedSelection(), c);

    // Selecting the selected track again: no save is scheduled.
    vm->selectTrack(c);
    EXPECT_FALSE(vm->saves().isSavePending());

    vm->selectTrack(a);
    ASSERT_TRUE(vm->saves().isSavePending());
    vm->saves().save(false, false);
    EXPECT_FALSE(vm->saves().isSavePending());
    finishLibraryWork();
    EXPECT_EQ(savedSelection(), a);
}

TEST_F(ViewModelSelection, ActivationRunsThirtyFiveMillisecondsAfterTheLastChange) {
    const auto clipB = test::sineClip();
    const auto clipC = test::sineClip();
    vm->store().originalClips[b] = clipB;
    vm->store().originalClips[c] = clipC;
    vm->selectTrack(b);
    harness.advance(20ms);
    vm->selectTrack(c);
    harness.advance(34ms);
    EXPECT_FALSE(vm->store().loadedPreviewClipID);
    harness.advance(1ms);
    EXPECT_EQ(vm->store().loadedPreviewClipID, clipC->id());  // B was never activated
    EXPECT_TRUE(vm->player().playbackState().hasBuffer());
}

TEST_F(ViewModelSelection, PruneKeepsOnlyTheSettledSelection) {
    const Uuid stray = Uuid::random();
    vm->store().originalClips[b] = test::sineClip();
    vm->store().masteredClips[b] = test::sineClip();
    vm->store().originalClips[c] = test::sineClip();
    vm->store().masteredClips[c] = test::sineClip();
    // A complete original whose source file never reached the disk: the library's only copy.
    vm->store().originalClips[stray] = test::sineClip();
    vm->selectTrack(b);
    harness.advance(899ms);
    EXPECT_EQ(vm->store().originalClips.size(), 3u);
    harness.advance(1ms);
    EXPECT_EQ(vm->store().originalClips.count(b), 1u);
    EXPECT_EQ(vm->store().originalClips.count(c), 0u);
    EXPECT_EQ(vm->store().masteredClips.count(c), 0u);
    EXPECT_EQ(vm->store().originalClips.count(stray), 1u);

    // A prune meant for another selection changes nothing.
    vm->store().originalClips[c] = test::sineClip();
    vm->selection().pruneResidentAudio(c);
    EXPECT_EQ(vm->store().originalClips.count(c), 1u);
    vm->selection().pruneResidentAudio(std::nullopt);
    EXPECT_EQ(vm->store().originalClips.count(c), 1u);
}

TEST_F(ViewModelSelection, ReloadRefreshesInPlaceOrInstallsAfresh) {
    const auto clip = test::sineClip(4.0);
    vm->store().originalClips[a] = clip;
    vm->playbackFeed().reloadPreview(false, std::nullopt, false, std::nullopt);
    ASSERT_EQ(vm->store().loadedPreviewClipID, clip->id());
    vm->player().seek(2.0);
    const auto generation = vm->player().playbackState().renderStateGeneration();

    // The same clip with the position kept: refreshed in place, the buffer untouched.
    vm->playbackFeed().reloadPreview(true, std::nullopt, true, std::nullopt);
    EXPECT_EQ(vm->player().playbackState().renderStateGeneration(), generation);
    EXPECT_NEAR(vm->player().playbackState().playbackSnapshot().position, 2.0, 1e-3);

    // Without the position: installed again at 0. A start time wins over a kept position.
    vm->playbackFeed().reloadPreview(false, std::nullopt, false, std::nullopt);
    EXPECT_NEAR(vm->player().playbackState().playbackSnapshot().position, 0.0, 1e-3);
    vm->playbackFeed().reloadPreview(false, false, false, 3.0);
    EXPECT_NEAR(vm->player().playbackState().playbackSnapshot().position, 3.0, 1e-3);

    // Nothing resident and nothing to load: the player stops and a pending play request is dropped.
    vm->store().originalClips.clear();
    vm->store().audioReferences.erase(a);
    vm->store().pendingPreviewPlayback = true;
    vm->store().preparingPlaybackTrackID = a;
    vm->playbackFeed().reloadPreview(true, std::nullopt, false, std::nullopt);
    EXPECT_FALSE(vm->player().playbackState().hasBuffer());
    EXPECT_FALSE(vm->store().pendingPreviewPlayback);
    EXPECT_FALSE(vm->store().preparingPlaybackTrackID.get());
    EXPECT_FALSE(vm->store().loadedPreviewClipID);
}

TEST_F(ViewModelSelection, SlotsArePreparedOnlyInTheGraphsFormat) {
    const auto original = test::sineClip(1.0, 0.5, 1000.0);
    const auto master = test::sineClip(1.0, 0.5, 2000.0);  // another sample rate
    vm->store().originalClips[a] = original;
    vm->store().masteredClips[a] = master;
    vm->playbackFeed().reloadPreview(false, false, false, std::nullopt);
    ASSERT_EQ(vm->store().loadedPreviewClipID, original->id());
    EXPECT_TRUE(vm->player().playbackState().preparedSlot(PreviewPlaybackSlot::original));
    EXPECT_FALSE(vm->player().playbackState().preparedSlot(PreviewPlaybackSlot::mastered));
    // Loading the master directly rebuilds the graph for its format.
    vm->playbackFeed().loadClipIntoPlayer(master, false, 0.5);
    EXPECT_EQ(vm->player().currentFormatSignature()->sampleRate, 2000.0);
    // Non-finite times never reach a frame index.
    vm->playbackFeed().loadClipIntoPlayer(master, false, NAN);
    EXPECT_EQ(vm->player().playbackState().playbackSnapshot().position, 0.0);
}

// Without a usable sound card the clip still loads (waveform, seeking and loops work); no alert. A play
// request shows the device's reason in the banner, once per request, and each request tries the device
// again, so a device plugged in meanwhile plays.
TEST_F(ViewModelSelection, WithoutASoundCardTheClipLoadsAndPlayingSaysWhyInTheBanner) {
    const auto clip = test::sineClip();
    vm->store().originalClips[a] = clip;
    startError = Error("Zantoro.AudioOutput", 2, "No audio output device is available.");
    vm->playbackFeed().reloadPreview(false, false, false, std::nullopt);
    EXPECT_FALSE(vm->store().presentedError.get());
    EXPECT_FALSE(vm->store().banner.get());
    EXPECT_EQ(vm->store().loadedPreviewClipID, clip->id());
    EXPECT_TRUE(vm->player().playbackState().hasBuffer());

    // A pending play request (the audio was loading) ends with the reason and without an alert.
    vm->store().pendingPreviewPlayback = true;
    vm->store().preparingPlaybackTrackID = a;
    vm->playbackFeed().reloadPreview(false, std::nullopt, false, std::nullopt);
    EXPECT_FALSE(vm->store().presentedError.get());
    ASSERT_TRUE(vm->store().banner.get());
    EXPECT_EQ(vm->store().banner.get()->text,
              "error.previewFailed.title: No audio output device is available.");
    EXPECT_FALSE(vm->store().pendingPreviewPlayback);
    EXPECT_FALSE(vm->store().preparingPlaybackTrackID.get());
    EXPECT_FALSE(vm->player().isPlaying());

    // Each press tries again; once the device starts, it plays.
    vm->alerts().dismissBanner();
    vm->playbackFeed().startPlayer();
    EXPECT_FALSE(vm->player().isPlaying());
    EXPECT_TRUE(vm->store().banner.get());
    vm->alerts().dismissBanner();
    devices.back()->setStartError(std::nullopt);
    vm->playbackFeed().startPlayer();
    EXPECT_TRUE(vm->player().isPlaying());
    EXPECT_FALSE(vm->store().banner.get());
    EXPECT_FALSE(vm->store().presentedError.get());
}

// The sound output dies mid-song (its server restarted or dropped the stream): within a tick or two the
// studio either plays on through the output opened anew, or stops and says why in the playback banner,
// instead of showing "playing" over silence with a frozen playhead.
TEST_F(ViewModelSelection, AnOutputThatDiesWhilePlayingIsReopenedOrTheBannerSaysWhy) {
    vm->store().originalClips[a] = test::sineClip(10.0);
    vm->playbackFeed().reloadPreview(false, false, false, std::nullopt);
    vm->playbackFeed().startPlayer();
    ASSERT_TRUE(vm->player().isPlaying());
    NullAudioOutputDevice& output = *devices.back();
    output.pump(100);
    harness.advance(50ms);

    // Reopened: plays on, nothing to say.
    output.loseOutput();
    harness.advance(50ms);
    EXPECT_TRUE(output.isRunning());
    EXPECT_TRUE(vm->player().isPlaying());
    EXPECT_FALSE(vm->store().banner.get());

    // Gone for good: stopped, and the banner says why.
    harness.advance(3s);
    output.loseOutput();
    output.setStartError(Error("Zantoro.AudioOutput", 2, "No audio output device is available."));
    harness.advance(100ms);
    EXPECT_FALSE(vm->player().isPlaying());
    ASSERT_TRUE(vm->store().banner.get());
    EXPECT_EQ(vm->store().banner.get()->text,
              "error.previewFailed.title: No audio output device is available.");
    EXPECT_EQ(vm->store().banner.get()->systemImage, "play.slash.fill");
    EXPECT_FALSE(vm->store().presentedError.get());
}

TEST_F(ViewModelSelection, NoSelectionLeftPrunesEverything) {
    vm->store().originalClips[a] = test::sineClip();
    vm->store().masteredClips[b] = test::sineClip();
    vm->playbackFeed().suppressedPrioritizedMasterHydrationFailures.insert(b);
    vm->store().realtimeMasteredPreviews.mutate([&](auto& cache) {
        cache[RealtimeMasteredPreviewKey{a, vm->store().options.get()}] = RealtimeMasteredPreview{};
    });
    vm->store().library.replaceAll({});
    vm->store().selectedTrackID = std::nullopt;
    EXPECT_FALSE(vm->player().playbackState().hasBuffer());
    harness.advance(900ms);
    EXPECT_TRUE(vm->store().originalClips.empty());
    EXPECT_TRUE(vm->store().masteredClips.empty());
    EXPECT_TRUE(vm->store().realtimeMasteredPreviews->empty());
    EXPECT_TRUE(vm->playbackFeed().suppressedPrioritizedMasterHydrationFailures.empty());
}

TEST_F(ViewModelSelection, SelectingAnotherTrackFirstWritesBackThePendingControls) {
    MasteringOptions louder = vm->store().options.get();
    louder.loudness = -7;
    vm->store().options = louder;  // the write-back for A is pending
    ASSERT_TRUE(vm->controls().pendingLiveOptionsSelectionSync());
    vm->selectTrack(b);
    EXPECT_FALSE(vm->controls().pendingLiveOptionsSelectionSync());
    EXPECT_EQ(vm->store().library.get()[0].options.loudness, -7);
    EXPECT_EQ(vm->store().audioReferences.at(a).options.loudness, -7);
    // The controls now show B's own options.
    EXPECT_EQ(vm->store().options.get(), vm->store().library.get()[1].options);
    // A start time that is not a number plays from the start.
    vm->store().originalClips[b] = test::sineClip();
    vm->playbackFeed().reloadPreview(false, false, false, NAN);
    EXPECT_EQ(vm->player().playbackState().playbackSnapshot().position, 0.0);
}

TEST_F(ViewModelSelection, ReleasingATrackLeavesAnotherTracksPendingPlay) {
    vm->store().originalClips[b] = test::sineClip();
    vm->playbackFeed().masterVersionSelectionGenerations[b] = 3;
    vm->store().pendingPreviewPlayback = true;
    vm->store().preparingPlaybackTrackID = a;
    vm->selection().releaseTrackResources(b);
    EXPECT_EQ(vm->store().originalClips.count(b), 0u);
    // Moved on, never back to a value an old window of the track still carries.
    EXPECT_GT(vm->playbackFeed().masterVersionSelectionGeneration(b), 3u);
    EXPECT_TRUE(vm->store().pendingPreviewPlayback);
    EXPECT_EQ(vm->store().preparingPlaybackTrackID.get(), a);
}

TEST_F(ViewModelSelection, FailedSaveIsReportedOnceNeverAsSuccess) {
    // A folder where library.json belongs: every write fails.
    std::filesystem::remove(folders.manifest());
    std::filesystem::create_directories(folders.manifest() / "blocked");
    EXPECT_FALSE(saveLibrary());
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, "error.librarySaveFailed.title");
    vm->store().presentedError = std::nullopt;
    EXPECT_FALSE(saveLibrary());
    EXPECT_FALSE(vm->store().presentedError.get());  // not again while it keeps failing
    std::filesystem::remove_all(folders.manifest());
    EXPECT_TRUE(saveLibrary());
    std::filesystem::remove(folders.manifest());
    std::filesystem::create_directories(folders.manifest() / "blocked");
    EXPECT_FALSE(saveLibrary());
    EXPECT_TRUE(vm->store().presentedError.get());  // a new failure after a success is told again
}

// The song on screen at launch awaits its master: a quit cut its first master short, or its mastering failed.
// A song the library marks as promised its first master (it came in by an import) is mastered at launch,
// once the launch is over; otherwise the launch leaves it as it is (no render the user did not ask for). A
// click on it, the song already selected, masters it once more when it awaits its master. (Which states a
// click masters is the selection's own table.)
struct OnScreenAtLaunchCase {
    const char* name;
    bool failed;
    bool promised;  // stored as still waiting for its first master
};

void PrintTo(const OnScreenAtLaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class SongOnScreenAtLaunch : public test::ViewModelFixture,
                             public ::testing::WithParamInterface<OnScreenAtLaunchCase> {};

TEST_P(SongOnScreenAtLaunch, IsMasteredOnceAtLaunchOrByAClick) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    auto song = storeTrack(a, "A");
    if (GetParam().failed) song["renderFailed"] = true;
    if (GetParam().promised) song["firstMasterPending"] = true;
    test::writeManifest(folders.manifest(), test::storedManifest({song, storeTrack(b, "B")}, a));
    start();
    EXPECT_EQ(service.calls, 0);
    harness.advance(1s);
    harness.runAllWork();
    const int atLaunch = GetParam().promised && !GetParam().failed ? 1 : 0;
    EXPECT_EQ(service.calls, atLaunch);
    // The render fails at once (the service of these tests): told once, never started again by itself;
    // the user's click on the song asks for it again.
    vm->selectTrack(a);
    harness.advance(1s);
    harness.runAllWork();
    EXPECT_EQ(service.calls, atLaunch + 1);
    EXPECT_EQ(vm->store().selectedTrackID.get(), a);
    harness.advance(1s);
    harness.runAllWork();
    EXPECT_EQ(service.calls, atLaunch + 1);
    EXPECT_EQ(vm->store().library.find(a)->stage, RenderStage::failed);
}

INSTANTIATE_TEST_SUITE_P(, SongOnScreenAtLaunch,
                         ::testing::Values(OnScreenAtLaunchCase{"waitingForItsFirstMaster", false, false},
                                           OnScreenAtLaunchCase{"promisedItsFirstMaster", false, true},
                                           OnScreenAtLaunchCase{"failedBefore", true, false},
                                           OnScreenAtLaunchCase{"failedAfterItWasPromised", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ViewModelDisplay : public ViewModelSelection {
protected:
    MasterTrack& selected() { return const_cast<MasterTrack&>(*vm->store().selectedTrack()); }
    void masteredWithCurrentOptions() {
        // Levels a float holds exactly: the library keeps overview levels as floats.
        vm->store().library.update(*vm->store().selectedTrackID.get(), [&](MasterTrack&) {
            selected().hasMasteredAudio = true;
            selected().lastRenderedOptions = vm->store().options.get();
            selected().waveformValues = {0.125};
            selected().masteredWaveformValues = {0.375};
        });
        vm->store().previewSource = PreviewSource::mastered;
        // These cases are about what is resident, not about loads from the library.
        for (auto* tasks :
             {&vm->playbackFeed().audioHydrationTasks, &vm->playbackFeed().audioPreviewHydrationTasks}) {
            for (auto& [id, task] : *tasks) task.cancel();
            tasks->clear();
        }
    }
};

TEST_F(ViewModelDisplay, MasteredFallbackChain) {
    masteredWithCurrentOptions();
    ASSERT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);
    vm->store().audioReferences[a].masteredVersionWaveformValues[DynamicsStyle::moreDynamic] =
        test::unusableOverview();
    // Unusable version values: the track's own mastered values (it is the current version).
    EXPECT_EQ(vm->controls().waveformDisplayValues(), std::vector<double>{0.375});
    // Unusable own values: a complete resident master; an incomplete one gives nothing, then the original.
    vm->store().library.update(*vm->store().selectedTrackID.get(), [&](MasterTrack&) {
        selected().masteredWaveformValues = test::unusableOverview();
    });
    const auto master = test::sineClip();
    vm->store().masteredClips[a] = master;
    EXPECT_EQ(vm->controls().waveformDisplayValues(), master->waveformValues());
    vm->store().masteredClips[a] = test::sineClip(1.0, 0.5, 1000.0, false);
    EXPECT_EQ(vm->controls().waveformDisplayValues(), std::vector<double>{0.125});
    EXPECT_FALSE(vm->controls().isWaveformLoading());

    // Controls moved away from the rendered master, no cached preview: the last mastered values stay.
    vm->store().library.update(*vm->store().selectedTrackID.get(),
                               [&](MasterTrack&) { selected().masteredWaveformValues = {0.375}; });
    MasteringOptions moved = vm->store().options.get();
    moved.loudness = -8;
    vm->store().options = moved;
    // The live refresh shows an approximation for the new options at once.
    const RealtimeMasteredPreview* approximation = vm->controls().cachedRealtimeMasteredPreview(a, moved);
    ASSERT_NE(approximation, nullptr);
    EXPECT_FALSE(approximation->isExact);
    vm->store().realtimeMasteredPreviews.mutate([](auto& cache) { cache.clear(); });
    EXPECT_EQ(vm->controls().waveformDisplayValues(), std::vector<double>{0.375});
    EXPECT_FALSE(vm->playbackFeed().selectedTrackPlaybackProcessingMode().isBypass());
    // A cached live preview for exactly these options wins.
    vm->store().realtimeMasteredPreviews.mutate([&](auto& cache) {
        cache[RealtimeMasteredPreviewKey{a, moved}] =
            RealtimeMasteredPreview{moved, {0.7}, {0.2}, -8, true, 1};
    });
    EXPECT_EQ(vm->controls().waveformDisplayValues(), std::vector<double>{0.7});
    EXPECT_EQ(vm->controls().rmsWaveformDisplayValues(), std::vector<double>{0.2});
}

TEST_F(ViewModelDisplay, LoudnessMatchAndExportRules) {
    masteredWithCurrentOptions();
    vm->store().library.update(*vm->store().selectedTrackID.get(), [&](MasterTrack&) {
        selected().metrics.originalLufs = -10;
        selected().metrics.masteredLufs = -8;
    });
    const MasterTrack& track = *vm->store().selectedTrack();
    EXPECT_FLOAT_EQ(vm->playbackFeed().loudnessMatchGain(), 1.0f);  // off
    vm->store().loudnessMatchEnabled = true;
    // The master is not resident: its loudness is the current loudness target.
    EXPECT_NEAR(vm->playbackFeed().masteredLoudness(track).value(), vm->store().options->loudness, 1e-12);
    vm->store().masteredClips[a] = test::sineClip();
    EXPECT_NEAR(vm->playbackFeed().masteredLoudness(track).value(),
                vm->store().masteredClips[a]->integratedLufs(), 1e-12);
    const double masterLufs = vm->store().masteredClips[a]->integratedLufs();
    EXPECT_FLOAT_EQ(vm->playbackFeed().loudnessMatchGain(PreviewSource::mastered, track),
                    loudnessMatchGain(-10, masterLufs, true));
    EXPECT_FLOAT_EQ(vm->playbackFeed().loudnessMatchGain(PreviewSource::original, track),
                    loudnessMatchGain(-10, masterLufs, false));
    EXPECT_TRUE(vm->playbackFeed().loudnessMatchGain(PreviewSource::original, track) == 1.0f ||
                vm->playbackFeed().loudnessMatchGain(PreviewSource::mastered, track) == 1.0f);
    EXPECT_TRUE(vm->playbackFeed().selectedTrackPlaybackProcessingMode().isBypass());

    EXPECT_TRUE(vm->canExportSelectedTrack());
    vm->exportFlow().isExportFlowActive() = true;
    EXPECT_FALSE(vm->canExportSelectedTrack());
    vm->exportFlow().isExportFlowActive() = false;
    vm->store().library.update(*vm->store().selectedTrackID.get(),
                               [&](MasterTrack&) { selected().stage = RenderStage::mastering; });
    EXPECT_FALSE(vm->canExportSelectedTrack());
}

}  // namespace
}  // namespace zantoro
