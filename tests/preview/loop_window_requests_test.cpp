// While the player loops, what it asks of the view model is the window that holds the loop, and only when
// the loaded window does not hold what the next seconds play round it: audio past the loop's end is never
// played then, and a window asked for at the playhead would drop the loop's start (the render then stops at
// the wrap until a tick restarts it). The render wraps inside the one window it has, and never leaves the
// playhead on the loop's end frame.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/audio_preview_engine.h"
#include "preview/support/player_fixture.h"

namespace zantoro {
namespace {

using test::rampBuffer;
using test::rampFrame;

// The loaded window, the loop and the playhead (seconds; the song is 200 s at 1000 frames a second); the
// player plays `seconds` (a tick at a time, nothing answered) and asks for what `requests` and
// `prefetches` list. `wraps`: the loop's end is played through in that time.
struct LoopRequestCase {
    std::string name;
    double windowStart;
    double windowEnd;
    PreviewLoopRange loop;
    double playhead;
    double seconds;
    std::vector<double> requests;
    std::vector<double> prefetches;
    bool wraps;
};

void PrintTo(const LoopRequestCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopWindowRequests : public test::PlayerFixture, public ::testing::WithParamInterface<LoopRequestCase> {
protected:
    void SetUp() override {
        deviceOptions.capturesOutput = true;
        PlayerFixture::SetUp();
    }
};

TEST_P(LoopWindowRequests, AskOnlyForTheWindowHoldingTheLoop) {
    const LoopRequestCase& c = GetParam();
    std::vector<double> requests;
    std::vector<double> prefetches;
    std::vector<double> restarts;
    player->playbackWindowRequestHandler = [&](double t) { requests.push_back(t); };
    player->playbackWindowPrefetchRequestHandler = [&](double t) {
        prefetches.push_back(t);
        return AudioPreviewEngine::ReadUnderWay([] { return true; });  // a read that has not landed
    };
    player->playbackRestartRequestHandler = [&](double t) { restarts.push_back(t); };
    const auto frames = static_cast<uint32_t>(std::lround((c.windowEnd - c.windowStart) * kRate));
    loadWindow(rampBuffer(kRate, 2, std::lround(c.windowStart * kRate), frames), c.windowStart, 200.0,
               c.playhead);
    player->setLoopRange(c.loop, true, false);
    player->play();
    step(static_cast<int>(std::lround(c.seconds / 0.05)));

    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(prefetches, c.prefetches);
    EXPECT_TRUE(restarts.empty());
    EXPECT_TRUE(player->isPlaying());
    // Played frame by frame from the playhead, round the loop: nothing silent, twice or left out.
    const auto loop = player->playbackState().loopFrames();
    ASSERT_TRUE(loop);
    const auto captured = device().captured();
    ASSERT_FALSE(captured.empty());
    int64_t expected = std::lround(c.playhead * kRate);
    int wraps = 0;
    for (size_t i = 0; i < captured[0].size(); ++i) {
        ASSERT_EQ(rampFrame(captured[0][i]), expected) << "played frame " << i;
        if (++expected == loop->end) {
            expected = loop->start;
            ++wraps;
        }
    }
    EXPECT_EQ(wraps > 0, c.wraps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopWindowRequests,
    ::testing::Values(
        // The window holds the loop: nothing is asked for, however near its end the playhead comes.
        LoopRequestCase{"WindowHoldsTheLoop", 10, 26, {12, 24}, 12, 15, {}, {}, true},
        LoopRequestCase{"WindowReachesTheSongsEnd", 184, 200, {190, 199}, 190, 12, {}, {}, true},
        // The control: a short loop far from the window's end, which never asked for anything.
        LoopRequestCase{"ShortLoopInsideTheWindow", 10, 26, {14, 17}, 14, 8, {}, {}, true},
        // The window ends inside the loop: the window holding the loop is read ahead, at its start, once.
        LoopRequestCase{"WindowEndsInsideTheLoop", 0, 16, {12, 24}, 12, 3.5, {}, {12}, false},
        // A loop longer than a window: asked for as the window's end comes within reach.
        LoopRequestCase{"LoopLongerThanTheWindow", 12, 28, {12, 32}, 12, 15, {}, {12}, false}),
    [](const ::testing::TestParamInfo<LoopRequestCase>& info) { return info.param.name; });

// The window that holds the loop is asked for until a read of it is under way. The owner may refuse (another
// read of its runs), or the read it started may end without bringing the audio (cancelled for a newer action,
// failed): a note of "asked" kept past that would never ask again, and the wrap would find no audio. The
// window 0-16 s, the loop 12-24 s from 12 s; the player plays ten ticks and asks at the ticks `asked` lists.
struct ReadAheadCase {
    std::string name;
    int refusals;                        // the first requests refused
    std::optional<int> readEndsAfterTick;  // the read under way ends after this tick, its audio not brought
    std::vector<int> asked;
};

void PrintTo(const ReadAheadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadAheadAnswers : public test::PlayerFixture, public ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ReadAheadAnswers, AskAgainUntilAReadIsUnderWay) {
    const ReadAheadCase& c = GetParam();
    int tick = 0;
    int refusals = c.refusals;
    std::vector<int> asked;
    std::vector<double> places;
    std::shared_ptr<bool> reading;
    player->playbackWindowPrefetchRequestHandler = [&](double t) {
        asked.push_back(tick);
        places.push_back(t);
        if (refusals-- > 0) return AudioPreviewEngine::ReadUnderWay();
        reading = std::make_shared<bool>(true);
        return AudioPreviewEngine::ReadUnderWay([read = reading] { return *read; });
    };
    loadWindow(rampBuffer(kRate, 2, 0, 16000), 0.0, 200.0, 12.0);
    player->setLoopRange(PreviewLoopRange{12, 24}, true, false);
    player->play();
    for (; tick < 10; ++tick) {
        step();
        if (c.readEndsAfterTick == tick && reading) *reading = false;
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(places, std::vector<double>(c.asked.size(), 12.0));
    EXPECT_TRUE(player->isPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadAnswers,
    ::testing::Values(
        // The control: the read starts at once and is still under way.
        ReadAheadCase{"ReadUnderWay", 0, std::nullopt, {0}},
        ReadAheadCase{"RefusedTwice", 2, std::nullopt, {0, 1, 2}},
        ReadAheadCase{"ReadEndsWithoutTheAudio", 0, 3, {0, 4}},
        ReadAheadCase{"RefusedThenReadEnds", 1, 5, {0, 1, 6}}),
    [](const ::testing::TestParamInfo<ReadAheadCase>& info) { return info.param.name; });

// A render block that ends on the loop's last frame leaves the playhead on the loop's start: a switch taken
// over there (the render's position carried to the other slot) plays the loop's start next, never the
// last frame a second time. The control: blocks that end a frame before and after.
struct BlockEndCase {
    std::string name;
    int64_t played;  // frames rendered from the loop's start before the switch
};

void PrintTo(const BlockEndCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchAfterABlock : public test::PlayerFixture, public ::testing::WithParamInterface<BlockEndCase> {};

TEST_P(SwitchAfterABlock, PlaysEachFrameOfTheLoopOnce) {
    PCMPlaybackState& state = player->playbackState();
    // The original's and the master's windows, both holding the loop 12...14 s.
    loadWindow(rampBuffer(kRate, 2, 10000, 16000), 10.0, 200.0, 12.0);
    player->setLoopRange(PreviewLoopRange{12, 14}, true, true);
    state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kRate, 2, 10000, 16000), 10.0, 200.0, 200.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    player->play();
    std::vector<int64_t> heard;
    auto render = [&](int64_t frames) {
        const auto out = test::renderFrames(state, static_cast<size_t>(frames), 100);
        for (float v : out[0]) heard.push_back(rampFrame(v));
    };
    render(GetParam().played);
    // The render's position, handed over as the feed does: the middle of its frame.
    const double at = (static_cast<double>(state.currentFrame()) + 0.5) / kRate;
    ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, at));
    render(200);
    ASSERT_EQ(heard.size(), static_cast<size_t>(GetParam().played + 200));
    int64_t expected = 12000;
    for (size_t i = 0; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i], expected) << "played frame " << i << " (the switch after "
                                      << GetParam().played << ")";
        if (++expected == 14000) expected = 12000;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchAfterABlock,
                         ::testing::Values(BlockEndCase{"BlockEndsOnTheLoopsEnd", 2000},
                                           BlockEndCase{"BlockEndsAFrameBefore", 1999},
                                           BlockEndCase{"BlockEndsAFrameAfter", 2001}),
                         [](const ::testing::TestParamInfo<BlockEndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro
