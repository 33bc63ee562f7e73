#include "studio/playback/mastering_control_preview.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "preview/clip_playback_buffer.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/mastering/live_options_write_back.h"
#include "studio/store/studio_store.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// A studio store with one selected, mastered song whose controls moved away from its render, its master
// resident and in a player on the null device: the preview follows the controls in place. The reloads it
// asks for are recorded with their time.
class LiveStudio {
public:
    struct Reload {
        double time;
        bool resume;
        bool exact;
    };

    explicit LiveStudio(RuntimeHarness& harness)
        : harness_(harness),
          settings_(folders_.root.path() / "settings.json"),
          player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(),
                 harness.clock(), settings_, [](std::string_view) {}) {
        MasterTrack track = test::makeTrack("Song");
        track.hasOriginalAudio = true;
        track.hasMasteredAudio = true;
        track.lastRenderedOptions = MasteringOptions::defaultOptions();
        id_ = track.id;
        store.library.setInitial({track});
        store.selectedTrackID.setInitial(id_);
        MasteringOptions moved = MasteringOptions::defaultOptions();
        moved.loudness -= 2;
        store.options.setInitial(moved);
        setHoldsMaster(true);
    }

    MasteringControlPreview::Dependencies dependencies() { return {harness_.runtime(), store, player}; }
    MasteringControlPreview::Events events() {
        return {[this](bool resume, bool exact) {
            reloads.push_back({harness_.elapsedSeconds(), resume, exact});
        }};
    }

    void setMasteredPreview(bool mastered) {
        store.previewSource = mastered ? PreviewSource::mastered : PreviewSource::original;
    }
    void setRenderedMasterCurrent(bool current) {
        store.library.update(id_, [&](MasterTrack& track) {
            track.lastRenderedOptions = current ? store.options.get() : MasteringOptions::defaultOptions();
        });
    }
    // The master resident and loaded into the player, or the player holding another clip.
    void setHoldsMaster(bool holds) {
        const Float32AudioClipPtr master = test::sineClip(1.0);
        store.masteredClips[id_] = master;
        const Float32AudioClipPtr loaded = holds ? master : test::sineClip(1.0);
        store.loadedPreviewClipID = loaded->id();
        player.installClip(playbackBuffer(loaded), 0, loaded->duration(), loaded->availableDuration(),
                           PlaybackProcessingMode::bypass(), 1.0f, 0, false);
    }

    StudioStore store;
    std::vector<Reload> reloads;

private:
    RuntimeHarness& harness_;
    test::StudioFolders folders_;
    SettingsStore settings_;
    Uuid id_;

public:
    AudioPreviewEngine player;
};

class MasteringControlPreviewTest : public ::testing::Test {
protected:
    RuntimeHarness harness;
    LiveStudio host{harness};
    MasteringControlPreview preview{host.dependencies(), host.events()};
};

TEST_F(MasteringControlPreviewTest, ChangesTenMillisecondsApart) {
    preview.scheduleUpdate(false);  // the first change after launch updates at once
    ASSERT_EQ(host.reloads.size(), 1u);
    EXPECT_TRUE(host.reloads[0].exact);  // and may ask for an exact waveform

    harness.advance(10ms);
    preview.scheduleUpdate(false);  // 23.3 ms remain: a trailing update in ceil(23.3) = 24 ms
    EXPECT_TRUE(preview.isUpdateWaiting());
    harness.advance(10ms);
    preview.scheduleUpdate(true);  // nothing new is scheduled; the resume request is merged
    EXPECT_EQ(host.reloads.size(), 1u);
    harness.advance(13ms);
    EXPECT_EQ(host.reloads.size(), 1u);
    harness.advance(1ms);  // 10 + 24 ms after the start
    ASSERT_EQ(host.reloads.size(), 2u);
    EXPECT_NEAR(host.reloads[1].time, 0.034, 1e-9);
    EXPECT_TRUE(host.reloads[1].resume);
    EXPECT_FALSE(host.reloads[1].exact);  // the last exact refinement was 34 ms ago
    EXPECT_FALSE(preview.isUpdateWaiting());

    // 90 ms after the last change (at 20 ms) the settled reload asks for the exact waveform.
    harness.advance(75ms);
    ASSERT_EQ(host.reloads.size(), 2u);
    harness.advance(1ms);
    ASSERT_EQ(host.reloads.size(), 3u);
    EXPECT_NEAR(host.reloads[2].time, 0.110, 1e-9);
    EXPECT_TRUE(host.reloads[2].exact);
}

TEST_F(MasteringControlPreviewTest, AnAlmostElapsedIntervalWaitsOneMillisecondNotZero) {
    preview.scheduleUpdate(false);
    harness.advance(33ms);  // 0.33 ms remain
    preview.scheduleUpdate(false);
    harness.scheduler().runDue();
    EXPECT_EQ(host.reloads.size(), 1u);
    harness.advance(1ms);
    EXPECT_EQ(host.reloads.size(), 2u);
}

TEST_F(MasteringControlPreviewTest, ADragReloadsAtMost30TimesASecondWithAnExactRefinementEvery220ms) {
    for (int step = 0; step < 100; ++step) {  // one second at 100 changes per second
        preview.scheduleUpdate(true);
        harness.advance(10ms);
    }
    std::vector<double> exactTimes;
    for (const auto& reload : host.reloads)
        if (reload.exact) exactTimes.push_back(reload.time);
    EXPECT_LE(host.reloads.size(), 31u);
    EXPECT_GE(host.reloads.size(), 25u);
    ASSERT_GE(exactTimes.size(), 4u);
    for (std::size_t i = 1; i < exactTimes.size(); ++i) {
        EXPECT_GE(exactTimes[i] - exactTimes[i - 1], 0.22 - 1e-9);
        EXPECT_LE(exactTimes[i] - exactTimes[i - 1], 0.22 + 1.0 / 30 + 0.011);  // claimed at the next update
    }
    // The trailing update of the last change, then the settled reload 90 ms after it.
    harness.advance(40ms);
    const std::size_t during = host.reloads.size();
    EXPECT_FALSE(preview.isUpdateWaiting());
    harness.advance(50ms);
    ASSERT_EQ(host.reloads.size(), during + 1);
    EXPECT_TRUE(host.reloads.back().exact);
}

TEST_F(MasteringControlPreviewTest, WithoutTheResidentMasterInThePlayerEveryChangeReloadsAtOnce) {
    struct Case {
        const char* name;
        bool holdsMaster;
        bool renderedMasterCurrent;
        bool settles;
    };
    const Case cases[] = {
        {"player holds another clip, no master, or no buffer", false, false, true},
        {"controls equal the rendered options", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeHarness harness;
        LiveStudio host(harness);
        host.setHoldsMaster(c.holdsMaster);
        host.setRenderedMasterCurrent(c.renderedMasterCurrent);
        MasteringControlPreview preview(host.dependencies(), host.events());
        for (int step = 0; step < 3; ++step) {
            preview.scheduleUpdate(step == 1);
            harness.advance(10ms);
        }
        ASSERT_EQ(host.reloads.size(), 3u);
        for (const auto& reload : host.reloads) EXPECT_FALSE(reload.exact);
        EXPECT_TRUE(host.reloads[1].resume);
        EXPECT_FALSE(preview.isUpdateWaiting());
        EXPECT_FALSE(preview.isResumePending());
        harness.advance(100ms);
        EXPECT_EQ(host.reloads.size(), c.settles ? 4u : 3u);
    }
}

TEST_F(MasteringControlPreviewTest, ReleasingTheControlRunsAWaitingUpdateAtOnceWithAnExactRefresh) {
    preview.scheduleUpdate(false);
    harness.advance(10ms);
    preview.scheduleUpdate(false);
    ASSERT_TRUE(preview.isUpdateWaiting());
    int flushes = 0;
    preview.commit([&] {
        ++flushes;
        EXPECT_EQ(host.reloads.size(), 2u);  // the update ran before the write-back
    });
    EXPECT_EQ(flushes, 1);
    ASSERT_EQ(host.reloads.size(), 2u);
    EXPECT_TRUE(host.reloads[1].exact);  // although the last exact refinement was only 10 ms ago
    EXPECT_FALSE(preview.isUpdateWaiting());
    EXPECT_TRUE(preview.isSettledReloadWaiting());

    // Nothing waiting: a commit only flushes and restarts the settled reload; previewing the original it does
    // nothing.
    preview.commit([&] { ++flushes; });
    EXPECT_EQ(host.reloads.size(), 2u);
    host.setMasteredPreview(false);
    preview.commit([&] { ++flushes; });
    EXPECT_EQ(flushes, 2);
}

TEST(LiveOptionsWriteBack, TwoEditsWithin220msWriteOnceWithTheSecond) {
    RuntimeHarness harness;
    struct Write {
        MasteringOptions options;
        Uuid track;
        bool persist;
    };
    std::vector<Write> writes;
    LiveOptionsWriteBack writeBack(harness.scheduler(),
                                   [&](const MasteringOptions& options, const Uuid& track, bool persist) {
                                       writes.push_back({options, track, persist});
                                   });
    const Uuid track = Uuid::random();
    MasteringOptions first;
    first.air = 0.1;
    MasteringOptions second;
    second.air = 0.2;
    writeBack.schedule(track, first);
    harness.advance(100ms);
    writeBack.schedule(track, second);
    harness.advance(219ms);
    EXPECT_TRUE(writes.empty());
    harness.advance(1ms);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].options, second);
    EXPECT_EQ(writes[0].track, track);
    EXPECT_TRUE(writes[0].persist);
    EXPECT_FALSE(writeBack.pending());
}

TEST(LiveOptionsWriteBack, AFlushWritesNowAndTheWakingTaskFindsTheSlotEmpty) {
    RuntimeHarness harness;
    std::vector<bool> persists;
    LiveOptionsWriteBack writeBack(harness.scheduler(), [&](const MasteringOptions&, const Uuid&,
                                                            bool persist) { persists.push_back(persist); });
    const Uuid track = Uuid::random();
    writeBack.schedule(track, MasteringOptions{});
    writeBack.flush(false);
    EXPECT_EQ(persists, std::vector<bool>{false});
    harness.advance(1s);
    EXPECT_EQ(persists.size(), 1u);
    writeBack.flush(true);  // nothing pending
    EXPECT_EQ(persists.size(), 1u);

    // Only the slot's own {track, options} is applied.
    MasteringOptions moved;
    moved.air = 0.4;
    writeBack.schedule(track, moved);
    writeBack.applyPending({track, MasteringOptions{}}, true);
    writeBack.applyPending({Uuid::random(), moved}, true);
    EXPECT_EQ(persists.size(), 1u);
    writeBack.applyPending({track, moved}, true);
    EXPECT_EQ(persists.size(), 2u);
    harness.advance(1s);
    EXPECT_EQ(persists.size(), 2u);
}

}  // namespace
}  // namespace zantoro
