// A switch of master version whose audio fails or whose read goes away while the user acts on: a version
// whose file is gone is a failed switch whichever of its reads finds that out first (never a missing master
// to be made again), and the buttons mark a version as on its way only while a read is behind the mark. The
// song plays through the real view model and player; the reads wait on the manual pool and land in the order
// a case lists; the audio is told apart by its samples (ramp_clips.h).

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr auto kOriginal = PreviewSource::original;
constexpr auto kMaster = PreviewSource::mastered;
constexpr auto kBalanced = DynamicsStyle::moreDynamic;
constexpr auto kDense = DynamicsStyle::denser;

using Label = SwitchLabel;

const Label kBalancedOnMaster{kMaster, std::nullopt, kBalanced, std::nullopt};
const Label kDenseOnMaster{kMaster, std::nullopt, kDense, std::nullopt};
const Label kDenseOnOriginal{kOriginal, std::nullopt, kDense, std::nullopt};
// Balanced plays while Dense and the original are both on their way.
const Label kBothOnTheirWay{kMaster, kOriginal, kBalanced, kDense};

enum class Do { chooseDense, ab, pause, play, ticks };

struct Step {
    Do what;
    int ticks = 0;
};

Step ticks(int n) {
    return {Do::ticks, n};
}

class SwitchFailures : public PlayingSongFixture {
protected:
    // Balanced plays from 30 s, its window read; the switch windows there are not read yet, so a switch
    // reads its own audio. Every alert and banner from here on is recorded.
    void playBalanced() {
        id = Uuid::random();
        openSong(id);
        vm->playbackFeed().seekPlayback(30);
        runLabel("window load");
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
        for (int i = 0; i < 4; ++i) pumpTick();
        ASSERT_NEAR(position(), 30.2, 0.02);
        ASSERT_EQ(label(), kBalancedOnMaster);
        // A foreground master of the song marks it busy (the versions made in the background do not).
        vm->store().library.observe([this](const TrackChange&) {
            if (const MasterTrack* track = vm->store().library.find(id); track && StudioStore::isBusy(*track))
                masteredAgain = true;
        });
        vm->store().presentedError.observeDidChange([this] {
            if (const auto& alert = vm->store().presentedError.get()) alerts.push_back(alert->message);
        });
        vm->store().banner.observeDidChange([this] {
            if (const auto& banner = vm->store().banner.get()) banners.push_back(banner->text);
        });
    }
    Label label() { return switchLabel(id); }
    static double scaleOf(const Label& l) {
        return rampScaleOf(l.source == kMaster ? std::optional(l.version) : std::nullopt);
    }
    void act(const Step& step) {
        switch (step.what) {
            case Do::chooseDense:
                vm->selectMasterVersion(kDense);
                break;
            case Do::ab:
                vm->playbackFeed().setPreviewSource(vm->store().previewSource.get() == kMaster ? kOriginal
                                                                                               : kMaster);
                break;
            case Do::pause:
                vm->playbackFeed().stopPlayback(/*returnToStart=*/false);
                pausedAt = position();
                break;
            case Do::play:
                // The transport's Play: it starts the player at once only when the audio is ready.
                if (vm->playbackFeed().prepareSelectedTrackForPlayback() ==
                        PlaybackPreparationResult::ready &&
                    !player.isPlaying())
                    vm->playbackFeed().startPlayer();
                break;
            case Do::ticks:
                for (int i = 0; i < step.ticks; ++i) pumpTick();
                break;
        }
    }
    // The next read waiting under the label lands.
    void land(const std::string& read) {
        ASSERT_TRUE(harness.pool().runNextLabelled(read)) << "no " << read << " read waits";
        harness.runUntilIdle();
    }
    // One tick more is heard: the playhead moves on by it, in the audio the label names.
    void expectHeardAsLabelled(const std::string& when) {
        const double from = position();
        pumpTick();
        EXPECT_NEAR(position(), from + 0.05, 1 / kRate) << when;
        EXPECT_NEAR(heardScale(), scaleOf(label()), 1e-3) << "the label does not name what plays " << when;
    }

    Uuid id;
    double pausedAt = 0;
    bool masteredAgain = false;
    std::vector<std::string> alerts;
    std::vector<std::string> banners;
};

// --- A version whose file is gone: a failed switch, in both orders of its reads ---

struct FailureCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> order;  // which of Dense's reads fails first
    bool plays = false;              // the user pressed Play after the pause
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableVersion : public SwitchFailures, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnreadableVersion, IsUndoneAndToldOnceAndTheHeardVersionPlaysOn) {
    const FailureCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playBalanced());
    std::filesystem::remove(folders.audio() / masterAudioFilename(id, kDense));
    for (const Step& step : c.steps) act(step);
    harness.runUntilIdle();
    ASSERT_EQ(label(), (Label{kMaster, std::nullopt, kBalanced, kDense})) << "while Dense's reads wait";
    EXPECT_EQ(vm->isPreparingPlayback(), c.plays) << "the press waits for Dense";

    for (const std::string& read : c.order) ASSERT_NO_FATAL_FAILURE(land(read));
    harness.runAllWork();

    // Dense is undone and told once, truly; Balanced is named and nothing is mastered again.
    EXPECT_EQ(label(), kBalancedOnMaster);
    EXPECT_EQ(vm->store().currentMasterVersion(id), kBalanced);
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_EQ(alerts, std::vector<std::string>{c.plays ? "error.previewSwitchFailed"
                                                       : "error.previewSwitchFailedPaused"});
    for (const std::string& banner : banners) EXPECT_NE(banner, "error.cachedMasteredAudioMissing");
    EXPECT_FALSE(masteredAgain) << "the song was mastered again";
    EXPECT_FALSE(StudioStore::isBusy(*vm->store().library.find(id)));
    EXPECT_FALSE(vm->isPreparingPlayback());

    // Balanced plays where the user paused (the press is served), or stays paused there.
    EXPECT_EQ(player.isPlaying(), c.plays);
    EXPECT_NEAR(position(), pausedAt, 1 / kRate) << "the playhead moved from where the user paused";
    if (!c.plays) {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
    }
    expectHeardAsLabelled("after the switch failed");
}

const std::vector<std::string> kWindowFailsFirst{"window load", "master restore"};
const std::vector<std::string> kWholeFileFailsFirst{"master restore", "window load"};

INSTANTIATE_TEST_SUITE_P(
    SwitchFailures, UnreadableVersion,
    ::testing::Values(
        // Play pressed while Dense is read: the press waits on Dense's reads.
        FailureCase{"PauseThenPlayWindowFailsFirst",
                    {{Do::chooseDense}, ticks(10), {Do::pause}, ticks(4), {Do::play}},
                    kWindowFailsFirst,
                    true},
        FailureCase{"PauseThenPlayWholeFileFailsFirst",
                    {{Do::chooseDense}, ticks(10), {Do::pause}, ticks(4), {Do::play}},
                    kWholeFileFailsFirst,
                    true},
        // Controls: paused, no Play pressed.
        FailureCase{"PauseWindowFailsFirst", {{Do::chooseDense}, ticks(10), {Do::pause}}, kWindowFailsFirst},
        FailureCase{
            "PauseWholeFileFailsFirst", {{Do::chooseDense}, ticks(10), {Do::pause}}, kWholeFileFailsFirst}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// --- A version marked as on its way only while a read is behind the mark ---

// Every read waiting under the label lands (a read an A/B cancelled lands for nothing).
struct Landing {
    std::string read;
    Label then;  // the label once they landed
};

struct MarkCase {
    std::string name;
    // An earlier whole-file read of the song failed: no whole-file read starts again, so a version's only
    // read is its window.
    bool wholeFileReadsStopped = false;
    std::vector<Step> steps;
    Label whileWaiting;
    std::vector<Landing> landings;
};

void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionMark : public SwitchFailures, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(VersionMark, NamesWhatIsHeardAndMarksOnlyWhatIsBeingRead) {
    const MarkCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playBalanced());
    if (c.wholeFileReadsStopped) vm->playbackFeed().suppressedPrioritizedMasterHydrationFailures.insert(id);
    for (const Step& step : c.steps) act(step);
    harness.runUntilIdle();
    EXPECT_EQ(label(), c.whileWaiting) << "while the reads wait";
    expectHeardAsLabelled("while the reads wait");

    for (const Landing& landing : c.landings) {
        ASSERT_TRUE(harness.pool().runNextLabelled(landing.read)) << "no " << landing.read << " read waits";
        runLabel(landing.read);
        EXPECT_EQ(label(), landing.then) << "once the " << landing.read << " landed";
        expectHeardAsLabelled("once the " + landing.read + " landed");
    }
    // Nothing that lands later changes what is shown.
    const Label settled = label();
    harness.runAllWork();
    EXPECT_EQ(label(), settled) << "after every read";
    EXPECT_EQ(player.isPlaying(), true);
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    expectHeardAsLabelled("after every read");

    // Dense stays chosen: back on the master, it is read and heard.
    if (label().source == kOriginal) {
        act({Do::ab});
        harness.runAllWork();
        EXPECT_EQ(label(), kDenseOnMaster) << "back on the master";
        expectHeardAsLabelled("back on the master");
    }
}

INSTANTIATE_TEST_SUITE_P(SwitchFailures, VersionMark,
                         ::testing::Values(
                             // The A/B cancels Dense's window read, and no other read of Dense runs: once the
                             // original is heard, nothing marks Dense as on its way.
                             MarkCase{"ABCancelsTheVersionsOnlyRead",
                                      true,
                                      {{Do::chooseDense}, ticks(10), {Do::ab}},
                                      kBothOnTheirWay,
                                      {{"window load", kDenseOnOriginal}}},
                             // Control: no A/B; Dense's window takes over.
                             MarkCase{"VersionsOnlyReadLands",
                                      true,
                                      {{Do::chooseDense}, ticks(10)},
                                      Label{kMaster, std::nullopt, kBalanced, kDense},
                                      {{"window load", kDenseOnMaster}}},
                             // Dense's whole file is in memory while the original is still read: Balanced is
                             // heard and named until the original takes over.
                             MarkCase{
                                 "VersionInMemoryWhileTheOriginalIsRead",
                                 false,
                                 {{Do::chooseDense}, ticks(10), {Do::ab}},
                                 kBothOnTheirWay,
                                 {{"master restore", kBothOnTheirWay}, {"window load", kDenseOnOriginal}}},
                             // Control: no A/B; Dense's whole file takes over.
                             MarkCase{"VersionInMemoryWithoutAB",
                                      false,
                                      {{Do::chooseDense}, ticks(10)},
                                      Label{kMaster, std::nullopt, kBalanced, kDense},
                                      {{"master restore", kDenseOnMaster}}}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
