#include "studio/playback/live_waveform_refresh.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "preview/clip_playback_buffer.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/store/studio_store.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

std::vector<double> curve(double level, std::size_t n = 256) {
    return std::vector<double>(n, level);
}

// A studio store with one selected, mastered song whose controls moved away from its render, and a player
// on the null device: what the refresh reads. Its gain updates are counted.
class LiveStudio {
public:
    LiveStudio()
        : settings_(folders_.root.path() / "settings.json"),
          player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(),
                 harness.clock(), settings_, [](std::string_view) {}) {
        Float32AudioClip::Properties properties;
        properties.integratedLufs = -12;
        properties.waveformValues = curve(0.8);
        properties.rmsWaveformValues = curve(0.3);
        MasterTrack song;
        song.id = Uuid::random();
        song.hasMasteredAudio = true;
        song.stage = RenderStage::ready;
        song.lastRenderedOptions = MasteringOptions{};
        song.options = *song.lastRenderedOptions;
        song.masteredWaveformValues = curve(0.8);
        store.library.setInitial({song});
        store.selectedTrackID.setInitial(song.id);
        store.masteredClips[song.id] = std::make_shared<Float32AudioClip>(std::move(properties));
        MasteringOptions moved = song.options;
        moved.loudness = -9;
        store.options.setInitial(moved);
    }

    LiveWaveformRefresh::Dependencies dependencies(LiveWaveformRefresh::ExactRender render,
                                                   LiveWaveformRefresh::PrepareExactRender prepare = {}) {
        return {harness.runtime(),
                store,
                player,
                [this](const Uuid&) { return hydrating; },
                [this] { return exporting; },
                std::move(render),
                std::move(prepare)};
    }
    LiveWaveformRefresh::Events events() {
        return {[this] { ++gainUpdates; }};
    }

    const MasterTrack& track() const { return *store.library.find(id()); }
    Uuid id() const { return store.library.get().front().id; }
    const MasteringOptions& options() const { return store.options.get(); }
    void setOptions(const MasteringOptions& options) { store.options = options; }
    Float32AudioClipPtr master() const {
        auto it = store.masteredClips.find(id());
        return it == store.masteredClips.end() ? nullptr : it->second;
    }
    void setMaster(Float32AudioClipPtr clip) {
        if (clip)
            store.masteredClips[id()] = std::move(clip);
        else
            store.masteredClips.erase(id());
    }
    void setStage(RenderStage stage) {
        store.library.update(id(), [&](MasterTrack& song) { song.stage = stage; });
    }
    void setMasteredPreview(bool mastered) {
        store.previewSource = mastered ? PreviewSource::mastered : PreviewSource::original;
    }
    void setSelected(bool selected) { store.selectedTrackID = selected ? std::optional(id()) : std::nullopt; }
    // The player holds the master and plays it, or stands still.
    void setPlaying(bool playing) {
        const Float32AudioClipPtr clip = test::sineClip(1.0);
        player.installClip(playbackBuffer(clip), 0, clip->duration(), clip->availableDuration(),
                           PlaybackProcessingMode::bypass(), 1.0f, 0, playing);
        ASSERT_EQ(player.isPlaying(), playing);
    }

    RuntimeHarness harness;
    StudioStore store;
    bool hydrating = false;
    bool exporting = false;
    int gainUpdates = 0;

private:
    test::StudioFolders folders_;
    SettingsStore settings_;

public:
    AudioPreviewEngine player;
};

class LiveWaveformRefreshTest : public ::testing::Test {
protected:
    LiveWaveformRefreshTest()
        : refresh(host.dependencies([this](const Float32AudioClip&, const MasteringOptions& options,
                                           const std::optional<MasteringOptions>& baseline,
                                           std::optional<double> loudness, const CancellationProbe&) {
              ++renders;
              EXPECT_EQ(baseline, host.track().lastRenderedOptions);
              if (renderFails) throw std::runtime_error("render failed");
              return PreviewDSPWaveform{curve(0.5), curve(0.2), loudness.value_or(0) + 0 * options.air};
          }),
                  host.events()) {}
    ~LiveWaveformRefreshTest() override { harness.discardAll(); }

    const RealtimeMasteredPreview* entry(const MasteringOptions& options) const {
        return cachedRealtimeMasteredPreview(previews.get(), host.id(), options);
    }
    MasteringOptions withLoudness(double loudness) const {
        MasteringOptions options = host.options();
        options.loudness = loudness;
        return options;
    }

    LiveStudio host;
    RuntimeHarness& harness = host.harness;
    Published<RealtimeMasteredPreviews>& previews = host.store.realtimeMasteredPreviews;
    int renders = 0;
    bool renderFails = false;
    LiveWaveformRefresh refresh;
};

TEST_F(LiveWaveformRefreshTest, ApproximatesAtOnceThenRendersExactlyWhenPausedControlsRest) {
    int changes = 0;
    previews.observeDidSet([&](const auto&) { ++changes; });
    refresh.refresh(true);
    ASSERT_NE(entry(host.options()), nullptr);
    EXPECT_FALSE(entry(host.options())->isExact);
    EXPECT_EQ(entry(host.options())->integratedLufs, -9);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(host.gainUpdates, 1);
    EXPECT_TRUE(refresh.isExactRenderDelayed());

    harness.advance(34ms);
    EXPECT_EQ(harness.pool().pendingCount(), 0u);
    harness.advance(1ms);
    EXPECT_TRUE(refresh.isExactRenderInFlight());
    EXPECT_EQ(harness.pool().pendingCount(WorkPriority::userInitiated), 1u);  // paused: the user waits for it

    harness.runAllWork();
    EXPECT_TRUE(entry(host.options())->isExact);
    EXPECT_EQ(entry(host.options())->values, curve(0.5));
    EXPECT_FALSE(refresh.isExactRenderInFlight());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(renders, 1);

    // Back at settings already rendered exactly: only the gain follows, nothing is rendered again.
    refresh.refresh(true);
    EXPECT_FALSE(refresh.isExactRenderDelayed());
    EXPECT_EQ(host.gainUpdates, 3);
}

TEST_F(LiveWaveformRefreshTest, WhilePlayingTheExactRenderWaitsLongerAtUtilityPriority) {
    host.setPlaying(true);
    refresh.refresh(true);
    harness.advance(179ms);
    EXPECT_FALSE(refresh.isExactRenderInFlight());
    harness.advance(1ms);
    EXPECT_EQ(harness.pool().pendingCount(WorkPriority::utility), 1u);
}

TEST_F(LiveWaveformRefreshTest, MovingControlsReplaceTheDelayedRenderAndRenderOnlyTheLast) {
    refresh.refresh(true);
    harness.advance(20ms);
    host.setOptions(withLoudness(-8));
    refresh.refresh(true);
    harness.advance(20ms);  // the first delay would have ended here
    EXPECT_EQ(harness.pool().pendingCount(), 0u);
    harness.advance(15ms);
    harness.runAllWork();
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(entry(withLoudness(-8))->isExact);
    EXPECT_FALSE(entry(withLoudness(-9))->isExact);
}

TEST_F(LiveWaveformRefreshTest, ARefreshDuringARenderWaitsAndRunsAgainWhenItFinishes) {
    refresh.refresh(true);
    harness.advance(35ms);
    ASSERT_TRUE(refresh.isExactRenderInFlight());

    host.setOptions(withLoudness(-8));
    refresh.refresh(true);
    EXPECT_NE(entry(withLoudness(-8)), nullptr);  // the approximation is on screen at once
    EXPECT_TRUE(refresh.isExactRefreshPending());
    EXPECT_EQ(harness.pool().pendingCount(), 1u);

    harness.runNextJob();  // the first render ends: its options are no longer the controls'
    EXPECT_FALSE(entry(withLoudness(-9))->isExact);
    EXPECT_FALSE(refresh.isExactRefreshPending());
    EXPECT_TRUE(refresh.isExactRenderDelayed());  // the pending refresh runs again with an exact request
    harness.advance(35ms);
    harness.runAllWork();
    EXPECT_TRUE(entry(withLoudness(-8))->isExact);
    EXPECT_EQ(renders, 2);
}

TEST_F(LiveWaveformRefreshTest, AStaleResultNeverStoresNorClearsTheNewerRendersFlag) {
    refresh.refresh(true);
    harness.advance(35ms);
    const uint64_t first = refresh.generation();
    refresh.cancel();  // e.g. the preview source changed
    EXPECT_FALSE(refresh.isExactRenderInFlight());

    // A newer render starts before the old one reports back.
    refresh.refresh(true);
    harness.advance(35ms);
    EXPECT_GT(refresh.generation(), first);
    ASSERT_TRUE(refresh.isExactRenderInFlight());
    ASSERT_EQ(harness.pool().pendingCount(), 2u);

    harness.runNextJob();  // the old result
    EXPECT_TRUE(refresh.isExactRenderInFlight());
    EXPECT_FALSE(entry(host.options())->isExact);
    harness.runNextJob();
    EXPECT_FALSE(refresh.isExactRenderInFlight());
    EXPECT_TRUE(entry(host.options())->isExact);
}

TEST_F(LiveWaveformRefreshTest, SwitchingToTheOriginalDropsTheRunningRendersResult) {
    refresh.refresh(true);
    harness.advance(35ms);
    host.setMasteredPreview(false);
    harness.runAllWork();
    EXPECT_FALSE(entry(host.options())->isExact);
    EXPECT_FALSE(refresh.isExactRenderInFlight());
    refresh.refresh(false);  // the next refresh finds the original playing and cancels
    EXPECT_FALSE(refresh.isExactRenderDelayed());
}

TEST_F(LiveWaveformRefreshTest, AFailedRenderLeavesTheApproximationAndClearsTheFlags) {
    renderFails = true;
    refresh.refresh(true);
    harness.advance(35ms);
    harness.runAllWork();
    EXPECT_FALSE(entry(host.options())->isExact);
    EXPECT_FALSE(refresh.isExactRenderInFlight());
    EXPECT_FALSE(refresh.isExactRefreshPending());
}

TEST_F(LiveWaveformRefreshTest, NothingIsApproximatedWhileTheMasterLoadsOrWhenNoneIsNeeded) {
    host.hydrating = true;
    refresh.refresh(false);
    EXPECT_TRUE(previews.get().empty());

    host.hydrating = false;
    host.setOptions(*host.track().lastRenderedOptions);  // the resident master is exactly the controls
    refresh.refresh(true);
    EXPECT_TRUE(previews.get().empty());
    EXPECT_FALSE(refresh.isExactRenderDelayed());

    host.setOptions(withLoudness(-9));
    host.setMaster(nullptr);  // no resident master: an approximation from stored curves, but no exact render
    refresh.refresh(true);
    EXPECT_NE(entry(host.options()), nullptr);
    EXPECT_FALSE(refresh.isExactRenderDelayed());
}

TEST_F(LiveWaveformRefreshTest, ThePrewarmRunsOnce700msAfterTheLastRequestForAnIdleSelectedTrack) {
    int changes = 0;
    previews.observeDidSet([&](const auto&) { ++changes; });
    refresh.schedulePrewarm();
    harness.advance(500ms);
    refresh.schedulePrewarm();
    harness.advance(699ms);
    EXPECT_TRUE(previews.get().empty());
    harness.advance(1ms);
    // Only the rendered version has a source: its targets around the published loudness (-9: -10.0 ... -8.0).
    EXPECT_EQ(previews.get().size(), 21u);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(refresh.isPrewarmPending());

    for (RenderStage busy :
         {RenderStage::uploading, RenderStage::analyzing, RenderStage::mastering, RenderStage::encoding}) {
        host.setStage(busy);
        host.setOptions(withLoudness(-14));
        refresh.prewarm(host.id());
        EXPECT_EQ(previews.get().size(), 21u);
    }
    host.setStage(RenderStage::ready);
    host.exporting = true;
    refresh.prewarm(host.id());
    EXPECT_EQ(previews.get().size(), 21u);
    host.exporting = false;
    refresh.prewarm(Uuid::random());  // another track than the selected one
    EXPECT_EQ(previews.get().size(), 21u);
    refresh.prewarm(host.id());
    EXPECT_EQ(previews.get().size(), 71u);  // -15.0 ... -10.1 are new; -10.0 ... -8.0 were there

    host.setSelected(false);
    refresh.schedulePrewarm();
    EXPECT_FALSE(refresh.isPrewarmPending());
}

// The exact render's input is made on the pool as soon as a live curve of a master is asked for, once per
// master, so that the render after its delay does not have to make it first.
TEST_F(LiveWaveformRefreshTest, TheExactRendersInputIsPreparedOncePerMasterDuringTheDelay) {
    std::vector<const Float32AudioClip*> prepared;
    LiveWaveformRefresh preparing(
        host.dependencies(
            [](const Float32AudioClip&, const MasteringOptions&, const std::optional<MasteringOptions>&,
               std::optional<double> loudness, const CancellationProbe&) {
                return PreviewDSPWaveform{curve(0.5), curve(0.2), loudness.value_or(0)};
            },
            [&](const Float32AudioClip& clip) {
                prepared.push_back(&clip);
                if (prepared.size() == 2) throw std::runtime_error("no display copy");
            }),
        host.events());
    host.setPlaying(true);
    preparing.refresh(false);
    // Before any render is asked for, at the user's priority even while playing, and not again for the
    // same master.
    ASSERT_EQ(harness.pool().pending().size(), 1u);
    EXPECT_EQ(harness.pool().pending()[0].label, "exact live waveform input");
    EXPECT_EQ(harness.pool().pending()[0].priority, WorkPriority::userInitiated);
    host.setOptions(withLoudness(-8));
    preparing.refresh(true);
    harness.advance(100ms);
    EXPECT_EQ(harness.pool().pendingCount(), 1u);
    harness.runNextJob();
    EXPECT_EQ(prepared, std::vector<const Float32AudioClip*>{host.master().get()});
    harness.advance(80ms);  // the render starts after its own delay, as before
    EXPECT_EQ(harness.pool().pendingCount(), 1u);
    harness.runAllWork();
    EXPECT_TRUE(entry(host.options())->isExact);

    // A new master (a new render or version) is prepared again; a failure there only costs the head start.
    Float32AudioClip::Properties properties;
    properties.waveformValues = curve(0.7);
    host.setMaster(std::make_shared<Float32AudioClip>(std::move(properties)));
    host.setPlaying(false);
    host.setOptions(withLoudness(-7));
    preparing.refresh(true);
    ASSERT_EQ(harness.pool().pendingCount(), 1u);
    harness.runNextJob();
    EXPECT_EQ(prepared.size(), 2u);
    harness.advance(35ms);
    harness.runAllWork();
    EXPECT_TRUE(entry(host.options())->isExact);

    // Nothing is prepared when there is nothing to render exactly.
    host.setOptions(*host.track().lastRenderedOptions);
    host.setMaster(nullptr);
    preparing.refresh(true);
    host.setOptions(withLoudness(-6));
    preparing.refresh(true);
    EXPECT_EQ(harness.pool().pendingCount(), 0u);
}

}  // namespace
}  // namespace zantoro
