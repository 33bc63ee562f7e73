// Loop edits while a switch of version or source waits for its audio. A loop drawn or cleared where the
// playhead stays moves nothing: the audio heard plays on, fed past the end of what is loaded, until the
// chosen audio takes over. A loop released to play from its start sends the player there at once in the
// audio heard; the chosen audio then takes over where the player is by then, never back at the loop's
// start. The reads wait on the manual pool and land in the order each case lists; the audio is a ramp at one
// scale per source and version, so every played sample names its frame and its audio.

#include <cmath>
#include <cstdint>
#include <optional>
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

// What the user does: a switch (a version chosen, or an A/B), a loop edited, or the player left to play.
enum class Do { choose, ab, drawLoop, setLoop, releaseLoop, clearLoop, seek, ticks, land };

struct Step {
    Do what;
    double a = 0;
    double b = 0;
    std::string label;
};

Step chooseDense() {
    return {Do::choose, 0, 0, {}};
}
Step ab() {
    return {Do::ab, 0, 0, {}};
}
// Dragged out on the waveform: the range follows the pointer, and nothing plays in a loop yet.
Step drawLoop(double start, double end) {
    return {Do::drawLoop, start, end, {}};
}
// Set to play in a loop, the player kept where it is (a loop lane edit).
Step setLoop(double start, double end) {
    return {Do::setLoop, start, end, {}};
}
// The drag ends: the loop plays from its start.
Step releaseLoop(double start, double end) {
    return {Do::releaseLoop, start, end, {}};
}
Step clearLoop() {
    return {Do::clearLoop, 0, 0, {}};
}
Step seek(double t) {
    return {Do::seek, t, 0, {}};
}
Step ticks(int n) {
    return {Do::ticks, static_cast<double>(n), 0, {}};
}
// Every read waiting under the label lands.
Step land(const std::string& label) {
    return {Do::land, 0, 0, label};
}

class SwitchLoopEdits : public PlayingSongFixture {
protected:
    // The song with its four versions, Balanced on screen; the opening windows and the switch windows read
    // at 0 have landed.
    void open() {
        id = Uuid::random();
        openSong(id);
    }
    // Balanced plays from `at`, its 16 s window there read; the reads its ticks start wait.
    void playFrom(double at) {
        open();
        vm->playbackFeed().seekPlayback(at);
        runLabel("window load");
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
    }
    void act(const Step& step) {
        PlaybackFeed& feed = vm->playbackFeed();
        switch (step.what) {
            case Do::choose:
                vm->selectMasterVersion(kDense);
                break;
            case Do::ab:
                feed.setPreviewSource(vm->store().previewSource.get() == kMaster ? kOriginal : kMaster);
                break;
            case Do::drawLoop:
                // As the pointer moves: a few ranges on the way to the last.
                for (double end = step.a + 0.5; end < step.b; end += 1.0)
                    feed.setLoopRange(PreviewLoopRange{step.a, end}, false, false);
                feed.setLoopRange(PreviewLoopRange{step.a, step.b}, false, false);
                break;
            case Do::setLoop:
                feed.setLoopRange(PreviewLoopRange{step.a, step.b}, true, false);
                break;
            case Do::releaseLoop:
                feed.setLoopRange(PreviewLoopRange{step.a, step.b}, true, true);
                break;
            case Do::clearLoop:
                feed.setLoopRange(std::nullopt, false, false);
                break;
            case Do::seek:
                feed.seekPlayback(step.a);
                break;
            case Do::ticks:
                for (int i = 0; i < static_cast<int>(step.a); ++i) pumpTick();
                break;
            case Do::land:
                runLabel(step.label);
                break;
        }
    }
    bool waits(const std::string& label) {
        for (const auto& job : harness.pool().pending())
            if (job.label.find(label) != std::string::npos) return true;
        return false;
    }
    size_t playedFrames() {
        const auto captured = devices.back()->captured();
        return captured.empty() ? 0 : captured[0].size();
    }
    // The played frames from index `from` on are frames `first`, `first + 1`, ... each of one of the
    // audios of `scales`: nothing silent, nothing played twice, nothing left out.
    ::testing::AssertionResult playedFrameByFrame(size_t from, int64_t first, std::vector<double> scales) {
        const auto captured = devices.back()->captured();
        const std::vector<float>& left = captured.at(0);
        for (size_t i = from; i < left.size(); ++i) {
            const double expected = static_cast<double>(first + static_cast<int64_t>(i - from));
            const double value = static_cast<double>(left[i]) * 16777216.0;
            bool matches = false;
            for (double scale : scales) matches = matches || std::abs(value - scale * expected) < 1e-3;
            if (!matches)
                return ::testing::AssertionFailure()
                       << "played frame " << i - from << " after the mark (at "
                       << static_cast<double>(first + static_cast<int64_t>(i - from)) / kRate
                       << " s) reads as frame " << value / scales.front() << " of the first audio (" << value
                       << ")";
        }
        return ::testing::AssertionSuccess() << left.size() - from << " frames";
    }
    // Silent frames among those played from index `from` on.
    size_t silentFramesSince(size_t from) {
        const auto captured = devices.back()->captured();
        const std::vector<float>& left = captured.at(0);
        size_t silent = 0;
        for (size_t i = from; i < left.size(); ++i) silent += left[i] == 0.0f ? 1 : 0;
        return silent;
    }

    Uuid id;
};

// --- A loop drawn or cleared while a switch waits near the end of the loaded audio ----------------------

// Balanced plays from its window at 20-36 s; 1.5 s before the window's end Dense is chosen (its reads are
// slow); the loop edits follow at once. The audio heard is read on past the window's end (that read is
// quick) and plays on without a silent frame for 2.5 s from where the edits leave the player; then Dense's
// reads land and it takes over where the player is.
struct NearEndCase {
    std::string name;
    std::vector<Step> before;  // before the switch
    std::vector<Step> after;   // right after it
};

void PrintTo(const NearEndCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopEditWhileASwitchWaitsNearTheLoadedEnd : public SwitchLoopEdits,
                                                  public ::testing::WithParamInterface<NearEndCase> {};

TEST_P(LoopEditWhileASwitchWaitsNearTheLoadedEnd, HeardAudioPlaysOnUntilTheChosenTakesOver) {
    const NearEndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(20));
    const double loadedEnd = player.playbackState().playbackSnapshot().loadedEnd;
    ASSERT_NEAR(loadedEnd, 36, 1 / kRate);
    for (const Step& step : c.before) act(step);
    while (position() < loadedEnd - 1.5) pumpTick();

    act(chooseDense());
    for (const Step& step : c.after) act(step);
    ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());
    runLabel("heard window");
    const size_t mark = playedFrames();
    const double from = position();
    const auto first = static_cast<int64_t>(std::round(from * kRate));
    for (int i = 0; i < 50; ++i) pumpTick();  // a second past the end of what was loaded at the switch
    EXPECT_EQ(silentFramesSince(mark), 0u) << "silence while the switch waited";
    EXPECT_TRUE(player.isPlaying());
    ASSERT_GT(from + 2.5, loadedEnd + 0.4) << "the case does not play past the loaded end";
    EXPECT_NEAR(position(), from + 2.5, 1 / kRate) << "the playhead parked";
    EXPECT_TRUE(playedFrameByFrame(mark, first, {rampScaleOf(kBalanced)}));
    ASSERT_TRUE(vm->store().pendingPreviewSwitch.get()) << "Dense took over before its reads landed";

    // Dense's reads land: it takes over where the player is, and plays on.
    const double landing = position();
    const size_t before = playedFrames();
    harness.runAllWork();
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), landing, 1 / kRate);
    for (int i = 0; i < 2; ++i) pumpTick();
    EXPECT_EQ(silentFramesSince(before), 0u);
    EXPECT_NEAR(heardScale(), rampScaleOf(kDense), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, LoopEditWhileASwitchWaitsNearTheLoadedEnd,
    ::testing::Values(NearEndCase{"NoLoopEdit", {}, {}},  // the control
                      NearEndCase{"LoopDrawnElsewhere", {}, {drawLoop(5, 10)}},
                      NearEndCase{"LoopCleared", {drawLoop(5, 10)}, {clearLoop()}},
                      NearEndCase{"LoopDrawnThenCleared", {}, {drawLoop(5, 10), ticks(4), clearLoop()}},
                      // Set to play in a loop around the playhead, past the end of what is loaded.
                      NearEndCase{"LoopSetAroundThePlayhead", {}, {setLoop(33, 39)}},
                      // Released to play from its start, inside the audio heard: the player goes there
                      // at once and plays on past the loaded end.
                      NearEndCase{"LoopReleasedAroundThePlayhead", {}, {releaseLoop(34, 39)}}),
    [](const ::testing::TestParamInfo<NearEndCase>& info) { return info.param.name; });

// --- A loop released while a switch waits --------------------------------------------------------------

// Balanced plays at 30.4 s (its window 30-46 s in memory) when the user switches; the loop 32-35 s is
// released a moment later. Whatever lands, in each order, the playhead goes on from where the player is,
// and the frames played from the release on are each played once, of the audio heard or of the chosen.
enum class Playhead { playsOn, atTheSeek };

struct ReleaseCase {
    std::string name;
    Step change;              // the switch
    std::vector<Step> steps;  // after it
    std::vector<std::vector<std::string>> orders;
    std::optional<DynamicsStyle> chosen;  // the audio heard in the end (none: the original)
    Playhead playhead = Playhead::playsOn;
    double seekTo = 0;
};

struct OrderedRelease {
    ReleaseCase c;
    std::vector<std::string> order;
    std::string name;
};

void PrintTo(const OrderedRelease& c, std::ostream* out) {
    *out << c.name;
}

class LoopReleaseWhileASwitchWaits : public SwitchLoopEdits,
                                     public ::testing::WithParamInterface<OrderedRelease> {};

TEST_P(LoopReleaseWhileASwitchWaits, ChosenAudioTakesOverWhereThePlayerIs) {
    const ReleaseCase& c = GetParam().c;
    ASSERT_NO_FATAL_FAILURE(playFrom(30));
    for (int i = 0; i < 8; ++i) pumpTick();
    ASSERT_NEAR(position(), 30.4, 1 / kRate);
    act(c.change);
    size_t mark = playedFrames();
    auto first = static_cast<int64_t>(std::round(position() * kRate));
    for (const Step& step : c.steps) {
        act(step);
        if (step.what == Do::releaseLoop) {
            // The player goes to the loop's start at once.
            EXPECT_NEAR(position(), step.a, 1 / kRate) << "not at the loop's start";
            mark = playedFrames();
            first = static_cast<int64_t>(std::round(position() * kRate));
        }
    }
    harness.runUntilIdle();

    for (const std::string& label : GetParam().order) {
        ASSERT_TRUE(waits(label)) << "no " << label << " read waits";
        for (double before = position(); harness.pool().runNextLabelled(label); before = position()) {
            harness.runUntilIdle();
            if (c.playhead == Playhead::playsOn) {
                EXPECT_NEAR(position(), before, 1 / kRate)
                    << "the playhead jumped when a " << label << " landed";
            }
        }
    }
    harness.runAllWork();

    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->isPreparingPlayback());
    if (c.playhead == Playhead::atTheSeek) {
        EXPECT_NEAR(position(), c.seekTo, 1 / kRate);
    }
    for (int i = 0; i < 2; ++i) pumpTick();
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3) << "not the audio chosen";
    if (c.playhead == Playhead::playsOn) {
        EXPECT_TRUE(playedFrameByFrame(mark, first, {rampScaleOf(kBalanced), rampScaleOf(c.chosen)}));
    }
}

std::vector<OrderedRelease> releaseCases() {
    const std::vector<std::string> windowFirst{"window load", "master restore"};
    const std::vector<std::string> wholeFirst{"master restore", "window load"};
    const std::vector<ReleaseCase> cases = {
        // The controls: the switch alone.
        {.name = "DenseAlone",
         .change = chooseDense(),
         .steps = {ticks(6)},
         .orders = {windowFirst, wholeFirst},
         .chosen = kDense},
        {.name = "OriginalAlone",
         .change = ab(),
         .steps = {ticks(6)},
         .orders = {{"window load"}},
         .chosen = std::nullopt},
        // The loop released while the switch waits; the reads land a quarter second later.
        {.name = "DenseThenLoopReleased",
         .change = chooseDense(),
         .steps = {ticks(2), releaseLoop(32, 35), ticks(5)},
         .orders = {windowFirst, wholeFirst},
         .chosen = kDense},
        {.name = "OriginalThenLoopReleased",
         .change = ab(),
         .steps = {ticks(2), releaseLoop(32, 35), ticks(5)},
         .orders = {{"window load"}},
         .chosen = std::nullopt},
        // A seek after the release (inside the loop) wins: the chosen audio plays there.
        {.name = "DenseThenLoopReleasedThenSeek",
         .change = chooseDense(),
         .steps = {ticks(2), releaseLoop(32, 35), ticks(4), seek(34), ticks(2)},
         .orders = {windowFirst, wholeFirst},
         .chosen = kDense,
         .playhead = Playhead::atTheSeek,
         .seekTo = 34},
        // The switch's window lands before the release: the loop plays in the chosen audio.
        {.name = "DenseLandsThenLoopReleased",
         .change = chooseDense(),
         .steps = {ticks(2), land("window load"), releaseLoop(32, 35), ticks(5)},
         .orders = {{"master restore"}},
         .chosen = kDense},
    };
    std::vector<OrderedRelease> all;
    for (const ReleaseCase& c : cases)
        for (size_t i = 0; i < c.orders.size(); ++i)
            all.push_back({c, c.orders[i], c.name + "Order" + std::to_string(i + 1)});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Switches, LoopReleaseWhileASwitchWaits, ::testing::ValuesIn(releaseCases()),
                         [](const ::testing::TestParamInfo<OrderedRelease>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zantoro::test
