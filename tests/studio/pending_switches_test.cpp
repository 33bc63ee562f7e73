// A switch of master version and a switch between original and master wait for their audio each on their
// own; whatever the user does meanwhile (another switch, pause, a seek, a loop that wraps, another song
// removed) and whichever read lands first, the label names what the player holds, the chosen audio takes
// over where the listener is, and a switch that cannot be read is undone and told truly. The reads wait on
// the manual pool and land in each order the case lists; the audio is told apart by its samples.

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

using Label = SwitchLabel;

constexpr auto kOriginal = PreviewSource::original;
constexpr auto kMaster = PreviewSource::mastered;
constexpr auto kBalanced = DynamicsStyle::moreDynamic;
constexpr auto kPunchy = DynamicsStyle::punchier;
constexpr auto kDense = DynamicsStyle::denser;

enum class Do { version, ab, pause, seek, ticks, removeOther, loop };

struct Step {
    Do what;
    double value = 0;
    DynamicsStyle version = kBalanced;
    double end = 0;
};

Step choose(DynamicsStyle version) {
    return {Do::version, 0, version};
}
Step ab() {
    return {Do::ab};
}
Step pause() {
    return {Do::pause};
}
Step seek(double t) {
    return {Do::seek, t};
}
Step ticks(int n) {
    return {Do::ticks, static_cast<double>(n)};
}
Step removeOther() {
    return {Do::removeOther};
}
// A loop inside the loaded window: the player wraps by itself.
Step loop(double start, double end) {
    return {Do::loop, start, kBalanced, end};
}

enum class Playhead {
    followsTheListener,  // no landing moves it
    staysWherePaused,
    atTheSeek,
};

struct SwitchCase {
    std::string name;
    std::optional<DynamicsStyle> unreadable;  // this version's file is gone
    double startAt = 30;                      // where the song plays (from 0.2 s past it)
    std::vector<Step> steps;
    std::optional<Label> whileWaiting;  // the label before anything lands
    std::vector<std::vector<std::string>> orders;
    Label after;
    bool playing = true;
    Playhead playhead = Playhead::followsTheListener;
    double seekTo = 0;
    std::string told;  // the message key of the alert, empty: nothing told
};

struct OrderedCase {
    SwitchCase c;
    std::vector<std::string> order;
    std::string name;
};

void PrintTo(const OrderedCase& c, std::ostream* out) {
    *out << c.name;
}

class PendingSwitch : public PlayingSongFixture, public ::testing::WithParamInterface<OrderedCase> {
protected:
    void start() {
        id = Uuid::random();
        otherID = Uuid::random();
        openStudio({storeSong(id, "Song", PreviewSource::mastered, true),
                    storeSong(otherID, "Other song", PreviewSource::original, false)},
                   id);
        while (harness.pool().runNextLabelled("preview")) harness.runUntilIdle();
        vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
        runLabel("switch window");
    }
    // Balanced plays from `at`, its window read; the switch windows there are not read yet.
    void playFrom(double at) {
        start();
        vm->playbackFeed().seekPlayback(at);
        runLabel("window load");
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
        for (int i = 0; i < 4; ++i) pumpTick();
        ASSERT_NEAR(position(), at + 0.2, 0.02);
    }
    Label label() { return switchLabel(id); }
    // The scale of the audio the label names as heard.
    static double scaleOf(const Label& l) {
        return rampScaleOf(l.source == kMaster ? std::optional(l.version) : std::nullopt);
    }
    void act(const Step& step) {
        switch (step.what) {
            case Do::version:
                vm->selectMasterVersion(step.version);
                break;
            case Do::ab:
                vm->playbackFeed().setPreviewSource(vm->store().previewSource.get() == kMaster ? kOriginal
                                                                                               : kMaster);
                break;
            case Do::pause:
                vm->playbackFeed().stopPlayback(/*returnToStart=*/false);
                pausedAt = position();
                break;
            case Do::seek:
                vm->playbackFeed().seekPlayback(step.value);
                break;
            case Do::ticks:
                for (int i = 0; i < static_cast<int>(step.value); ++i) pumpTick();
                break;
            case Do::removeOther:
                vm->removeTrack(otherID);
                break;
            case Do::loop:
                vm->playbackFeed().setLoopRange(PreviewLoopRange{step.value, step.end}, true, false);
                break;
        }
    }

    Uuid id;
    Uuid otherID;
    double pausedAt = 0;
};

TEST_P(PendingSwitch, LabelAndPlayheadFollowWhatThePlayerHolds) {
    const SwitchCase& c = GetParam().c;
    ASSERT_NO_FATAL_FAILURE(playFrom(c.startAt));
    if (c.unreadable) std::filesystem::remove(folders.audio() / masterAudioFilename(id, *c.unreadable));
    for (const Step& step : c.steps) act(step);
    harness.runUntilIdle();
    if (c.whileWaiting) {
        EXPECT_EQ(label(), *c.whileWaiting) << "while the reads wait";
    }

    for (const std::string& read : GetParam().order) {
        const double before = position();
        ASSERT_TRUE(harness.pool().runNextLabelled(read)) << "no " << read << " read waits";
        harness.runUntilIdle();
        if (c.playhead == Playhead::followsTheListener) {
            EXPECT_NEAR(position(), before, 1 / kRate) << "the playhead jumped when a " << read << " landed";
        }
    }
    harness.runAllWork();

    EXPECT_EQ(label(), c.after);
    EXPECT_EQ(player.isPlaying(), c.playing);
    EXPECT_FALSE(vm->isPreparingPlayback());
    switch (c.playhead) {
        case Playhead::followsTheListener:
            break;
        case Playhead::staysWherePaused:
            EXPECT_NEAR(position(), pausedAt, 1 / kRate) << "the paused playhead moved";
            break;
        case Playhead::atTheSeek:
            EXPECT_NEAR(position(), c.seekTo, 1 / kRate);
            break;
    }
    if (c.told.empty()) {
        EXPECT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
    } else {
        ASSERT_TRUE(vm->store().presentedError.get()) << "nothing told";
        EXPECT_EQ(vm->store().presentedError.get()->message, c.told);
    }
    if (c.unreadable) {
        EXPECT_NE(vm->store().options.get().dynamics, *c.unreadable) << "the unreadable version is named";
        EXPECT_NE(vm->store().currentMasterVersion(id), *c.unreadable);
    }

    // What the player holds is what the label names (a paused player plays to be heard).
    if (!c.playing) {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
    }
    const double from = position();
    pumpTick();
    EXPECT_NEAR(position(), from + 0.05, 1 / kRate);
    EXPECT_NEAR(heardScale(), scaleOf(label()), 1e-3) << "the label does not name what plays";
}

const std::vector<std::string> kWindowFirst{"window load", "master restore"};
const std::vector<std::string> kWholeFirst{"master restore", "window load"};

std::vector<SwitchCase> cases() {
    const Label balanced{kMaster, std::nullopt, kBalanced, std::nullopt};
    const Label dense{kMaster, std::nullopt, kDense, std::nullopt};
    const Label denseOnOriginal{kOriginal, std::nullopt, kDense, std::nullopt};
    const Label balancedOnOriginal{kOriginal, std::nullopt, kBalanced, std::nullopt};
    return {
        // A version switch, then pause a second later: the audio lands where the user paused.
        {.name = "VersionThenPause",
         .steps = {choose(kDense), ticks(20), pause()},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense,
         .playing = false,
         .playhead = Playhead::staysWherePaused},
        // A second version chosen a second later takes over where the listener is, not back at the first.
        {.name = "VersionThenVersion",
         .steps = {choose(kDense), ticks(20), choose(kPunchy)},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kPunchy},
         .orders = {{"window load", "window load", "master restore"}, {"master restore", "window load"}},
         .after = Label{kMaster, std::nullopt, kPunchy, std::nullopt}},
        // An A/B a second after a version switch: the buttons keep Balanced heard and Dense on its way.
        {.name = "VersionThenAB",
         .steps = {choose(kDense), ticks(20), ab()},
         .whileWaiting = Label{kMaster, kOriginal, kBalanced, kDense},
         .orders = {{"window load", "window load", "master restore"}, {"master restore", "window load"}},
         .after = denseOnOriginal},
        // Back to the master before anything landed: Dense is still on its way.
        {.name = "VersionThenABThenBack",
         .steps = {choose(kDense), ticks(10), ab(), ticks(10), ab()},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense},
        {.name = "ABThenVersion",
         .steps = {ab(), ticks(10), choose(kDense)},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense},
        {.name = "VersionThenSeek",
         .steps = {choose(kDense), ticks(10), seek(20)},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense,
         .playhead = Playhead::atTheSeek,
         .seekTo = 20},
        // The loop wraps while the version waits: it takes over where the player is, inside the loop.
        {.name = "VersionInALoopThatWraps",
         .startAt = 30.3,
         .steps = {loop(30.5, 33), ticks(39), choose(kDense), ticks(20)},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense},
        {.name = "VersionThenAnotherSongRemoved",
         .steps = {choose(kDense), ticks(5), removeOther()},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = dense},
        {.name = "ABThenAnotherSongRemoved",
         .steps = {ab(), ticks(5), removeOther()},
         .whileWaiting = Label{kMaster, kOriginal, kBalanced, std::nullopt},
         .orders = {{"window load"}},
         .after = balancedOnOriginal},
        // Dense cannot be read and an A/B is over it: Dense is undone and told as when it fails alone.
        {.name = "UnreadableVersionThenAB",
         .unreadable = kDense,
         .steps = {choose(kDense), ticks(10), ab()},
         .whileWaiting = Label{kMaster, kOriginal, kBalanced, kDense},
         .orders = {{"master restore", "window load"}, {"window load", "window load", "master restore"}},
         .after = balancedOnOriginal,
         .told = "error.previewSwitchFailed"},
        // Dense cannot be read and the user paused meanwhile: what is told is true of a paused player.
        {.name = "UnreadableVersionThenPause",
         .unreadable = kDense,
         .steps = {choose(kDense), ticks(10), pause()},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = balanced,
         .playing = false,
         .playhead = Playhead::staysWherePaused,
         .told = "error.previewSwitchFailedPaused"},
        {.name = "UnreadableVersionThenAnotherSongRemoved",
         .unreadable = kDense,
         .steps = {choose(kDense), ticks(5), removeOther()},
         .whileWaiting = Label{kMaster, std::nullopt, kBalanced, kDense},
         .orders = {kWindowFirst, kWholeFirst},
         .after = balanced,
         .told = "error.previewSwitchFailed"},
    };
}

std::vector<OrderedCase> orderedCases() {
    std::vector<OrderedCase> all;
    for (const SwitchCase& c : cases())
        for (size_t i = 0; i < c.orders.size(); ++i)
            all.push_back({c, c.orders[i], c.name + "Order" + std::to_string(i + 1)});
    return all;
}

INSTANTIATE_TEST_SUITE_P(ActionsAndOrders, PendingSwitch, ::testing::ValuesIn(orderedCases()),
                         [](const ::testing::TestParamInfo<OrderedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
