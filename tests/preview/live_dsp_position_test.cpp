// The live DSP plays the song's position: what it plays at the playhead is the song there, so a cut between
// the processed and the plain path, a seek, a loop start or a restart after a mute neither repeats nor skips
// the look-ahead. The source is a ramp whose every sample names its frame, played through the neutral chain
// (the look-ahead limiter is there, 144 frames at 48 kHz, and nothing changes a sample's value).

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/denormal_guard.h"
#include "preview/pcm_playback_state.h"
#include "preview/support/playback_fixtures.h"

namespace zantoro {
namespace {

using test::rampBuffer;
using test::rampFrame;
using test::renderFrames;

constexpr double kDspRate = 48000;
constexpr uint32_t kBlock = 512;

PlaybackProcessingMode liveNeutral() {
    const MasteringOptions o = MasteringOptions::defaultOptions();
    return PlaybackProcessingMode::live(o, o, 0.1, -1.0, -14.0);
}

// The first output frame that does not name the frame the playhead was on (`first` and on, wrapping at the
// loop's end), or that is silent; empty when each names its own.
std::string firstSlip(const std::vector<std::vector<float>>& out, int64_t first,
                      const std::optional<LoopFrames>& loop) {
    int64_t expected = first;
    for (size_t i = 0; i < out[0].size(); ++i, ++expected) {
        if (loop && expected >= loop->end) expected = loop->start;
        std::ostringstream text;
        text << "output frame " << i << " (song frame " << expected << " due) ";
        if (out[0][i] == 0.0f) return text.str() + "is silent";
        const int64_t heard = rampFrame(out[0][i]);
        if (heard != expected || rampFrame(out[1][i]) != expected)
            return text.str() + "is song frame " + std::to_string(heard);
    }
    return {};
}

enum class Cut {
    none,
    intoProcessedBySwitch,
    outOfProcessedBySwitch,
    processedToProcessedBySwitch,
    liveMasteringOn,
    liveMasteringOff,
    seek,
    loopStartAhead,
    loopWrap,
    resumeAfterMute,
};

struct CutCase {
    const char* name;
    Cut cut;
    bool originalProcessed;  // the original slot (playing first) through the live DSP
    bool masterProcessed;    // the master slot (switched to) through it
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveDspPosition : public ::testing::TestWithParam<CutCase> {};

// Played from 1 s for 4096 frames, then the cut, then 8192 frames more: every frame heard is the song at
// the playhead, before and after; a cut that keeps the position keeps the playhead.
TEST_P(LiveDspPosition, EveryFrameHeardIsTheSongAtThePlayhead) {
    const DenormalGuard ftz;
    const CutCase& c = GetParam();
    const auto buffer = rampBuffer(kDspRate, 2, 0, 4 * 48000);
    auto mode = [](bool processed) { return processed ? liveNeutral() : PlaybackProcessingMode::bypass(); };
    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, buffer, 0, 4.0, 4.0, mode(c.originalProcessed), 1.0f);
    state.prepareSlot(PreviewPlaybackSlot::mastered, buffer, 0, 4.0, 4.0, mode(c.masterProcessed), 1.0f);
    std::optional<PreviewLoopRange> loop;
    if (c.cut == Cut::loopWrap) loop = PreviewLoopRange{1.0, 1.05};  // 2400 frames: wraps in each part
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, loop, true, 1.0));
    if (c.originalProcessed) ASSERT_EQ(state.liveDSP()->processor.limiterBufferFrameCount(), 144);

    const auto before = renderFrames(state, 4096, kBlock);
    EXPECT_EQ(firstSlip(before, 48000, state.loopFrames()), "") << "before the cut";
    const int64_t playhead = state.currentFrame();

    bool keepsPosition = true;
    switch (c.cut) {
        case Cut::none:
        case Cut::loopWrap:
            break;
        case Cut::intoProcessedBySwitch:
        case Cut::outOfProcessedBySwitch:
        case Cut::processedToProcessedBySwitch:
            // As the feed does it: the playhead read off the player, the other slot made live there.
            ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, true,
                                                   state.playbackSnapshot().position));
            break;
        case Cut::liveMasteringOn:
            state.updateLiveMastering(liveNeutral());
            break;
        case Cut::liveMasteringOff:
            state.updateLiveMastering(PlaybackProcessingMode::bypass());
            break;
        case Cut::seek:
            state.seek(2.0);
            keepsPosition = false;
            break;
        case Cut::loopStartAhead:
            state.setLoopRange(PreviewLoopRange{2.5, 3.5});
            keepsPosition = false;
            break;
        case Cut::resumeAfterMute:
            state.setTransientMute(true);
            renderFrames(state, kBlock, kBlock);
            state.setTransientMute(false);
            break;
    }
    const int64_t from = state.currentFrame();
    if (keepsPosition) {
        EXPECT_EQ(from, playhead) << "the cut moved the playhead";
    } else {
        EXPECT_EQ(from, c.cut == Cut::seek ? 96000 : 120000);
    }
    const auto after = renderFrames(state, 8192, kBlock);
    EXPECT_EQ(firstSlip(after, from, state.loopFrames()), "") << "after the cut";
}

INSTANTIATE_TEST_SUITE_P(
    PCMPlaybackState, LiveDspPosition,
    ::testing::Values(CutCase{"PlainOnlyNoCut", Cut::none, false, false},
                      CutCase{"PlainToPlainSwitch", Cut::intoProcessedBySwitch, false, false},
                      CutCase{"ProcessedNoCut", Cut::none, true, true},
                      CutCase{"PlainToProcessedSwitch", Cut::intoProcessedBySwitch, false, true},
                      CutCase{"ProcessedToPlainSwitch", Cut::outOfProcessedBySwitch, true, false},
                      CutCase{"ProcessedToProcessedSwitch", Cut::processedToProcessedBySwitch, true, true},
                      CutCase{"LiveMasteringOn", Cut::liveMasteringOn, false, false},
                      CutCase{"LiveMasteringOff", Cut::liveMasteringOff, true, true},
                      CutCase{"SeekWhileProcessed", Cut::seek, true, true},
                      CutCase{"SeekWhilePlain", Cut::seek, false, false},
                      CutCase{"LoopStartAheadWhileProcessed", Cut::loopStartAhead, true, true},
                      CutCase{"LoopWrapWhileProcessed", Cut::loopWrap, true, true},
                      CutCase{"ResumeAfterMuteWhileProcessed", Cut::resumeAfterMute, true, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The DSP takes in frames ahead of the playhead. A window that hands over to the next one while less than
// the look-ahead of it is left had nothing to give for the frames past its end; the DSP starts afresh at
// the playhead with the next window, instead of playing the silence it was fed there.
struct HandOverCase {
    const char* name;
    int64_t framesLeft;  // of the first window when the next one comes in
};

void PrintTo(const HandOverCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveDspWindowHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(LiveDspWindowHandOver, PlaysOnAtThePlayheadThroughTheNextWindow) {
    const DenormalGuard ftz;
    const HandOverCase& c = GetParam();
    PCMPlaybackState state;
    // The first window holds 0-1 s of a 4 s song; the next 0.5-2 s.
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kDspRate, 2, 0, 48000), 0, 4.0, 4.0,
                      liveNeutral(), 1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true, 0.9));
    const auto liveDSP = state.liveDSP();
    const size_t toHandOver = static_cast<size_t>(48000 - c.framesLeft - 43200);
    const auto before = renderFrames(state, toHandOver, 100);
    ASSERT_EQ(state.currentFrame(), 48000 - c.framesLeft);
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kDspRate, 2, 24000, 72000), 0.5, 4.0, 4.0,
                      liveNeutral(), 1.0f);
    EXPECT_EQ(state.liveDSP(), liveDSP) << "the DSP goes on into the next window";
    const auto after = renderFrames(state, 4096, kBlock);
    EXPECT_EQ(firstSlip(before, 43200, std::nullopt), "");
    EXPECT_EQ(firstSlip(after, 48000 - c.framesLeft, std::nullopt), "");
}

INSTANTIATE_TEST_SUITE_P(PCMPlaybackState, LiveDspWindowHandOver,
                         ::testing::Values(HandOverCase{"WellBeforeTheEnd", 1000},
                                           HandOverCase{"WithinTheLookAheadOfTheEnd", 100},
                                           HandOverCase{"OneFrameBeforeTheEnd", 1}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zantoro
