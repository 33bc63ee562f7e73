// Cuts that keep the playhead (a switch, a window taking another's place) made while a render is under way:
// the block that render plays is heard, so the new audio goes on after it, never from where the render began.
#include <gtest/gtest.h>

#include "preview/pcm_playback_state.h"
#include "preview/support/playback_fixtures.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

using test::Output;
using test::rampBuffer;
using test::rampFrame;

constexpr double kFollowRate = 1000.0;  // 1 s = 1000 frames

struct RenderCut {
    const char* name;
    void (*make)(PCMPlaybackState&);
    void (*then)(PCMPlaybackState&) = nullptr;  // the owner's next step, before the next block
};

// Runs `cut` once, inside the next render, between its chunk loop and its write-back.
struct DuringRender {
    PCMPlaybackState* state;
    void (*cut)(PCMPlaybackState&);
    bool fired = false;
    static void run(void* context) {
        auto* self = static_cast<DuringRender*>(context);
        if (self->fired) return;
        self->fired = true;
        self->cut(*self->state);
    }
};

TEST(CutDuringRender, TheNewAudioGoesOnAfterTheBlockTheRenderPlayed) {
    const RenderCut cuts[] = {
        {"switch of slot at the playhead",
         [](PCMPlaybackState& s) {
             s.activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, true, std::nullopt);
         }},
        {"window installed at the playhead",
         [](PCMPlaybackState& s) {
             s.installWindow(rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0, PlaybackProcessingMode::bypass(), 1.0f,
                             std::nullopt, true);
         }},
        {"the playing slot's window replaced in place",
         [](PCMPlaybackState& s) {
             s.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0,
                           PlaybackProcessingMode::bypass(), 1.0f);
         }},
        {"a loop drawn around the playhead", [](PCMPlaybackState& s) { s.setLoopRange(PreviewLoopRange{0.5, 3.0}); }},
        {"muted for a drag, then unmuted", [](PCMPlaybackState& s) { s.setTransientMute(true); },
         [](PCMPlaybackState& s) { s.setTransientMute(false); }},
        {"paused, then played", [](PCMPlaybackState& s) { s.setPlaying(false); },
         [](PCMPlaybackState& s) { s.setPlaying(true); }},
    };
    for (const RenderCut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        PCMPlaybackState state;
        state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0,
                          PlaybackProcessingMode::bypass(), 1.0f);
        state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0,
                          PlaybackProcessingMode::bypass(), 1.0f);
        ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true, 1.0));
        DuringRender hook{&state, cut.make};
        state.setBeforeWriteBackHookForTesting(&DuringRender::run, &hook);
        Output first(2, 64);
        state.render(64, first.list);  // frames 1000-1063 go out; the cut lands before the write-back
        ASSERT_TRUE(hook.fired);
        state.setBeforeWriteBackHookForTesting(nullptr, nullptr);
        EXPECT_EQ(rampFrame(first.channels[0][63]), 1063);
        if (cut.then) {
            Output between(2, 16);
            state.render(16, between.list);  // muted or paused: silence, the playhead stays
            cut.then(state);
        }
        Output next(2, 16);
        state.render(16, next.list);
        EXPECT_EQ(rampFrame(next.channels[0][0]), 1064);  // not 1000 again
        EXPECT_EQ(state.currentFrame(), 1080);
    }
}

// The control: a cut to a time the user chose wins over the render's block, as a seek does.
TEST(CutDuringRender, ACutToAChosenTimeWinsOverTheRendersBlock) {
    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kFollowRate, 2, 0, 5000), 0, 5.0, 5.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, true, 1.0));
    DuringRender hook{&state, [](PCMPlaybackState& s) {
                          s.activatePreparedSlot(PreviewPlaybackSlot::mastered, std::nullopt, true, 3.0);
                      }};
    state.setBeforeWriteBackHookForTesting(&DuringRender::run, &hook);
    Output first(2, 64);
    state.render(64, first.list);
    ASSERT_TRUE(hook.fired);
    state.setBeforeWriteBackHookForTesting(nullptr, nullptr);
    Output next(2, 16);
    state.render(16, next.list);
    EXPECT_EQ(rampFrame(next.channels[0][0]), 3000);
}

}  // namespace
}  // namespace zantoro
