#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "audio/integrated_loudness.h"
#include "preview/open_mastering_preview_dsp.h"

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

// Loudness Match plays the louder side at the quieter one's loudness, measured as it is heard: the master
// through the live chain the player runs (its options, its baseline, the levels it was given) and the gain
// it was handed, over the whole song, with the project's loudness meter. A master whose target the ceiling
// held well below it (aimed at -7.1, measured about 3 LU quieter): the controls' target is not what plays.
class LoudnessMatchHeard : public ViewModelControls {
protected:
    // Beats over a quieter bed, stereo noise: the limiter works on the beats, not on the bed.
    static PcmBuffer music(double seconds, double rate, double level) {
        const auto frames = static_cast<size_t>(seconds * rate);
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        uint32_t state = 12345;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double accent = static_cast<int>(t / 0.5) % 4 == 0 ? 1.0 : 0.55;
            const double envelope = 0.2 + accent * std::exp(-std::fmod(t, 0.5) * 9.0);
            for (auto& channel : channels) {
                state = state * 1664525u + 1013904223u;
                const double white = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
                channel[i] = static_cast<float>(level * envelope * white);
            }
        }
        return *PcmBuffer::fromChannels(rate, channels);
    }
    // The master: the original pushed hard into a soft clip under the ceiling.
    static PcmBuffer pushed(const PcmBuffer& original, double gain) {
        std::vector<std::vector<float>> channels(original.channelCount());
        for (uint32_t c = 0; c < original.channelCount(); ++c)
            for (uint32_t i = 0; i < original.frameLength(); ++i)
                channels[c].push_back(static_cast<float>(0.89 * std::tanh(gain * original.sample(c, i))));
        return *PcmBuffer::fromChannels(original.sampleRate(), channels);
    }

    // What the user hears of the master now.
    double heardMasterLoudness(const Float32AudioClip& clip) {
        const PlaybackProcessingMode mode = vm->player().playbackState().processingMode();
        const float gain = vm->player().playbackState().playbackGain();
        const PcmBuffer& master = clip.pcmBuffer();
        PcmBuffer heard = *PcmBuffer::allocate(master.sampleRate(), 2, master.frameLength());
        heard.setFrameLength(master.frameLength());
        if (mode.liveMastering) {
            OpenMasteringPreviewDSP dsp(mode.liveMastering->options, mode.liveMastering->baselineOptions,
                                        mode.analysis(), 2, master.sampleRate());
            const float* in[2] = {master.channelData(0), master.channelData(1)};
            float* out[2] = {heard.channelData(0), heard.channelData(1)};
            dsp.processBuffer(in, out, master.frameLength(), {}, master.stride(), heard.stride());
        } else {
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < master.frameLength(); ++i)
                    heard.setSample(c, i, master.sample(c, i));
        }
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < heard.frameLength(); ++i)
                heard.setSample(c, i, heard.sample(c, i) * gain);
        return integratedLoudness(heard);
    }
};

TEST_F(LoudnessMatchHeard, TheMatchedMasterPlaysAtTheOriginalsLoudnessWhateverTheControls) {
    const PcmBuffer original = music(6, 22050, 0.12);
    const auto originalClip = Float32AudioClip::fromBuffer(original, "wav");
    const auto masterClip = Float32AudioClip::fromBuffer(pushed(original, 4), "wav");
    ASSERT_LT(originalClip->integratedLufs(), -18);
    ASSERT_GT(masterClip->integratedLufs() - originalClip->integratedLufs(), 8);
    ASSERT_LT(masterClip->integratedLufs(), -7.1 - 2);  // the ceiling held it well below its target

    struct Controls {
        const char* name;
        std::function<void(MasteringControls&)> move;
        bool matchTurnedOnLast;  // the user moves the controls first, then turns the match on
    };
    const std::vector<Controls> cases = {
        {"as rendered", [](MasteringControls&) {}, false},
        {"tone moved",
         [](MasteringControls& c) {
             c.setMasteringOption(&MasteringOptions::presence, 2.0);
             c.setMasteringOption(&MasteringOptions::air, 2.0);
         },
         false},
        {"louder", [](MasteringControls& c) { c.setMasteringOption(&MasteringOptions::loudness, -5.0); },
         false},
        {"quieter", [](MasteringControls& c) { c.setMasteringOption(&MasteringOptions::loudness, -12.0); },
         false},
        {"more bass, match turned on after",
         [](MasteringControls& c) { c.setMasteringOption(&MasteringOptions::bassWeight, 3.0); }, true},
    };
    for (const Controls& controls : cases) {
        SCOPED_TRACE(controls.name);
        vm->store().loudnessMatchEnabled = false;
        vm->store().previewSource = PreviewSource::mastered;
        // Rendered for -7.1 LUFS; the ceiling held the master about 3 LU below that.
        MasteringOptions rendered = this->rendered;
        rendered.loudness = -7.1;
        vm->store().library.update(a, [&](MasterTrack& track) {
            track.lastRenderedOptions = rendered;
            track.options = rendered;
            track.metrics.originalLufs = originalClip->integratedLufs();
            track.metrics.masteredLufs = masterClip->integratedLufs();
        });
        vm->store().options = rendered;
        // On disk too: whatever reads the song's files again reads these.
        test::writeClipFile(*originalClip, folders.audio() / (a.text() + "-source.float32.wav"));
        test::writeClipFile(*masterClip, folders.audio() / (a.text() + "-master.float32.wav"));
        vm->store().originalClips[a] = originalClip;
        vm->store().masteredClips[a] = masterClip;
        vm->store().realtimeMasteredPreviews = RealtimeMasteredPreviews{};
        harness.advance(1s);
        harness.runAllWork();

        if (!controls.matchTurnedOnLast) vm->store().loudnessMatchEnabled = true;
        controls.move(vm->controls());
        vm->controls().commitMasteringControlChange();
        harness.advance(1s);
        harness.runAllWork();
        harness.advance(1s);
        if (controls.matchTurnedOnLast) vm->store().loudnessMatchEnabled = true;
        ASSERT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);

        ASSERT_EQ(vm->store().masteredClips.count(a), 1u);
        // The switch to the master may read its file back whole: the same audio, another clip.
        const Float32AudioClipPtr& resident = vm->store().masteredClips.at(a);
        ASSERT_TRUE(resident->isComplete());
        ASSERT_EQ(resident->pcmBuffer().frameLength(), masterClip->pcmBuffer().frameLength());
        ASSERT_NEAR(resident->integratedLufs(), masterClip->integratedLufs(), 0.01);
        const double heard = heardMasterLoudness(*masterClip);
        RecordProperty(std::string("heard ") + controls.name, std::to_string(heard));
        EXPECT_NEAR(heard, originalClip->integratedLufs(), 0.5)
            << "master heard at " << heard << " LUFS, original " << originalClip->integratedLufs()
            << ", rendered master " << masterClip->integratedLufs();
        // The original plays as it is: it is the quieter side.
        vm->store().previewSource = PreviewSource::original;
        harness.advance(1s);
        EXPECT_FLOAT_EQ(vm->player().playbackState().playbackGain(), 1.0f);
    }
}

}  // namespace
}  // namespace zantoro
