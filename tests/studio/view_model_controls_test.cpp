#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// One mastered track, selected, its master previewed in the player: the state in which the inspector's
// controls are live.
class ViewModelControls : public test::ViewModelFixture {
protected:
    void SetUp() override {
        test::writeManifest(folders.manifest(),
                            test::storedManifest({storeTrack(a, "Night Drive", true)}, a));
        vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            harness.runtime(), service, player, settings, folders.folders(), folders.diagnostics(),
            [this](std::string_view key) { return texts.text(key); }, &texts.localization()});
        rendered = vm->store().options.get();
        vm->store().library.update(a, [&](MasterTrack& track) { track.lastRenderedOptions = rendered; });
        vm->store().originalClips[a] = test::sineClip();
        vm->store().masteredClips[a] = test::sineClip(1.0, 0.8);
        vm->store().previewSource = PreviewSource::mastered;
        harness.advance(1s);
        ASSERT_TRUE(vm->controls().canEditMasteringSettings());
        ASSERT_TRUE(vm->player().playbackState().hasBuffer());
        ASSERT_TRUE(vm->player().playbackState().processingMode().isBypass());
    }

    void TearDown() override { vm.reset(); }

    // The loudness the live DSP is running with (none: the player plays the master as rendered).
    std::optional<double> liveLoudness() {
        const auto mode = vm->player().playbackState().processingMode();
        return mode.liveMastering ? std::optional<double>(mode.liveMastering->options.loudness)
                                  : std::nullopt;
    }
    const MasterTrack& track() { return vm->store().library.get()[0]; }

    const Uuid a = Uuid::random();
    testing::EnglishTexts texts;
    MasteringOptions rendered;
};

TEST_F(ViewModelControls, SliderDragIsThrottledSettlesAndWritesBack) {
    // A drag: one loudness step every 10 ms for 100 ms. The DSP hears the first step at once, then at most
    // one step per 1/30 s; every step shows an approximate curve at once.
    std::vector<std::pair<double, double>> dspChanges;  // (elapsed ms, loudness heard)
    double elapsed = 0;
    std::optional<double> heard;
    for (int step = 0; step <= 10; ++step) {
        const double loudness = -10.0 + step * 0.1;
        vm->controls().setMasteringOption(&MasteringOptions::loudness, loudness);
        const RealtimeMasteredPreview* curve =
            vm->controls().cachedRealtimeMasteredPreview(a, vm->store().options.get());
        ASSERT_NE(curve, nullptr) << "step " << step;
        EXPECT_FALSE(curve->isExact);
        for (int ms = 0; ms < 10; ++ms) {
            if (liveLoudness() != heard) {
                heard = liveLoudness();
                dspChanges.emplace_back(elapsed, *heard);
            }
            harness.advance(1ms);
            elapsed += 1;
        }
    }
    ASSERT_GE(dspChanges.size(), 3u);
    EXPECT_EQ(dspChanges.front(), std::make_pair(0.0, -10.0));
    for (size_t i = 1; i < dspChanges.size(); ++i)
        EXPECT_GE(dspChanges[i].first - dspChanges[i - 1].first, 33.0) << "change " << i;
    EXPECT_LE(dspChanges.size(), 5u);  // 110 ms of steps: the first and at most one per 1/30 s after it

    // The trailing update brings the last step; the entry is still untouched (write-back not yet due).
    const double last = -9.0;
    EXPECT_DOUBLE_EQ(*liveLoudness(), last);
    EXPECT_EQ(track().options, rendered);
    ASSERT_TRUE(vm->controls().pendingLiveOptionsSelectionSync());
    EXPECT_DOUBLE_EQ(vm->controls().pendingLiveOptionsSelectionSync()->options.loudness, last);

    // 90 ms after the last step the settled reload asks for the exact curve; it arrives from the pool.
    // (The last step was 10 ms ago.)
    EXPECT_TRUE(vm->controls().preview().isSettledReloadWaiting());
    harness.advance(79ms);
    EXPECT_TRUE(vm->controls().preview().isSettledReloadWaiting());
    harness.advance(1ms);
    EXPECT_FALSE(vm->controls().preview().isSettledReloadWaiting());
    harness.advance(100ms);  // the exact render's start delay (paused: 35 ms)
    harness.runAllWork();
    harness.runUntilIdle();
    const RealtimeMasteredPreview* exact =
        vm->controls().cachedRealtimeMasteredPreview(a, vm->store().options.get());
    ASSERT_NE(exact, nullptr);
    EXPECT_TRUE(exact->isExact);
    EXPECT_EQ(vm->controls().waveformDisplayValues(), exact->values.get());

    // 220 ms after the last step the entry and the reference take the options, once; a save follows.
    harness.advance(29ms);
    EXPECT_EQ(track().options, rendered);
    harness.advance(1ms);
    EXPECT_DOUBLE_EQ(track().options.loudness, last);
    EXPECT_DOUBLE_EQ(vm->store().audioReferences.at(a).options.loudness, last);
    EXPECT_FALSE(vm->controls().pendingLiveOptionsSelectionSync());
    EXPECT_TRUE(vm->saves().isSavePending());
    EXPECT_EQ(track().lastRenderNote, "");
}

TEST_F(ViewModelControls, WriteBackWaits220msAfterTheLastEdit) {
    vm->controls().setMasteringOption(&MasteringOptions::loudness, -9.5);
    harness.advance(200ms);
    vm->controls().setMasteringOption(&MasteringOptions::loudness, -9.0);
    harness.advance(219ms);
    EXPECT_EQ(track().options, rendered);
    harness.advance(1ms);
    EXPECT_DOUBLE_EQ(track().options.loudness, -9.0);

    // Back to the rendered options: the ready note and measured metrics come back.
    vm->controls().setMasteringOption(&MasteringOptions::loudness, rendered.loudness);
    harness.advance(220ms);
    EXPECT_EQ(track().options, rendered);
    EXPECT_EQ(track().lastRenderNote, texts.text("renderNote.renderedMasterReadyForExport"));
}

TEST_F(ViewModelControls, CommitRunsTheWaitingUpdateAndWritesBackAtOnce) {
    vm->controls().setMasteringOption(&MasteringOptions::loudness, -9.5);
    harness.advance(5ms);
    vm->controls().setMasteringOption(&MasteringOptions::loudness, -9.0);  // waits for its 1/30 s slot
    ASSERT_TRUE(vm->controls().preview().isUpdateWaiting());
    vm->controls().commitMasteringControlChange();
    EXPECT_FALSE(vm->controls().preview().isUpdateWaiting());
    EXPECT_DOUBLE_EQ(*liveLoudness(), -9.0);
    EXPECT_DOUBLE_EQ(track().options.loudness, -9.0);
    EXPECT_TRUE(vm->saves().isSavePending());
}

TEST_F(ViewModelControls, EditFromTheOriginalSwitchesToTheMasterAndResetRestoresIt) {
    vm->store().previewSource = PreviewSource::original;
    vm->store().loudnessMatchEnabled = true;
    // The value it already has: the preview still switches to the master.
    vm->controls().setMasteringOption(&MasteringOptions::loudness, rendered.loudness);
    EXPECT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);

    vm->controls().setAmbienceDepth(150);
    EXPECT_EQ(vm->store().options.get().ambienceDepth, 100);
    vm->controls().resetControls();
    EXPECT_EQ(vm->store().options.get(), rendered);
    EXPECT_TRUE(vm->store().loudnessMatchEnabled.get());
    ASSERT_TRUE(vm->store().banner.get());
    EXPECT_FALSE(vm->store().banner.get()->text.empty());

    // A track being worked on takes no edits.
    vm->store().library.update(a, [&](MasterTrack& track) { track.stage = RenderStage::mastering; });
    vm->controls().setMasteringOption(&MasteringOptions::loudness, -7);
    EXPECT_EQ(vm->store().options.get(), rendered);
}

TEST_F(ViewModelControls, NotesAreSavedWithTheTrackAndAFailedSaveIsNotAnnounced) {
    vm->controls().saveTrackNotes("Bass too hot in the chorus", a);
    EXPECT_FALSE(vm->store().banner.get());  // not before the save is on disk
    finishLibraryWork();
    EXPECT_EQ(track().notes, "Bass too hot in the chorus");
    EXPECT_NE(test::fileText(folders.manifest()).find("Bass too hot in the chorus"), std::string::npos);
    ASSERT_TRUE(vm->store().banner.get());
    EXPECT_EQ(vm->store().banner.get()->text, texts.text("banner.notesSaved"));

    // A directory where the library file belongs: the save fails (even for root) and is not announced.
    vm->alerts().dismissBanner();
    std::filesystem::remove(folders.manifest());
    std::filesystem::create_directory(folders.manifest());
    vm->controls().saveTrackNotes("Second thoughts", a);
    finishLibraryWork();
    EXPECT_FALSE(vm->store().banner.get() &&
                 vm->store().banner.get()->text == texts.text("banner.notesSaved"));
    EXPECT_TRUE(vm->store().presentedError.get());
    std::filesystem::remove(folders.manifest());
}

// Settings presets through the view model: the shell's clipboard and dialogs, the commands' rules.
class ViewModelSettingsPresets : public ViewModelControls {
protected:
    void SetUp() override {
        ViewModelControls::SetUp();
        vm->controls().setSettingsPresetServices(services.clipboard, services.fileDialogs);
    }
    FakePlatformServices services;
    testing::TemporaryFolder folder;
};

TEST_F(ViewModelSettingsPresets, CopyPasteAndFilesRoundTrip) {
    MasteringOptions warmer = rendered;
    warmer.warmth = 2;
    vm->controls().setMasteringOption(&MasteringOptions::warmth, 2);
    vm->controls().copySettings();
    EXPECT_EQ(services.clipboard.writeCount, 1);
    vm->controls().resetControls();
    ASSERT_EQ(vm->store().options.get(), rendered);

    vm->store().previewSource = PreviewSource::original;
    vm->controls().pasteSettings();
    EXPECT_EQ(vm->store().options.get(), warmer);
    EXPECT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);
    harness.advance(220ms);
    EXPECT_EQ(track().options, warmer);

    const auto path = folder.path() / "warm.zantoropreset";
    vm->controls().presentSavePresetPanel();
    EXPECT_TRUE(vm->controls().isSettingsPresetPanelShowing());
    services.fileDialogs.answerSave(path);
    EXPECT_EQ(readSettingsPresetFile(path).options, warmer);

    vm->controls().resetControls();
    vm->controls().presentOpenPresetPanel();
    services.fileDialogs.answerOpen(path);
    EXPECT_EQ(vm->store().options.get(), warmer);

    // Foreign text on the clipboard applies nothing and says so.
    services.clipboard.writeText(R"({"name": "x"})");
    vm->controls().resetControls();
    vm->controls().pasteSettings();
    EXPECT_EQ(vm->store().options.get(), rendered);
    EXPECT_TRUE(vm->store().presentedError.get() || vm->store().banner.get());
}

}  // namespace
}  // namespace zantoro
