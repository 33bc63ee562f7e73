// The loop key (and the transport bar's loop button) pressed while the song plays from its 16 s windows, no
// loop yet: the 8 s loop is made around the playhead the user hears, and the sound goes to its start. Where
// the window the player holds starts after the new loop's start (a hair after it, or seconds), the audio
// there is not in the player: the sound plays on while it is read and cuts to the loop's start once it is
// in. Playback never ends there, and no silence lies between the last frame before the key and the loop's
// start. As on a desktop, the output reports a latency (the picture, and so the loop, trails the render by
// it) and the device renders between the studio's steps (audio_between_steps.h).

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/timeline_frames.h"
#include "studio/support/audio_between_steps.h"
#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test::loop_key {
namespace {

constexpr uint32_t kBlock = 100;  // 25 ms at the fixture's rate
// The picture trails the render by this: 0.3 of a frame past 0.1 s, so the loop the key makes starts between
// two frames, as it does on a desktop.
constexpr double kLatency = 0.1 + 0.3 / 4000;
const double kBalancedRamp = rampScaleOf(DynamicsStyle::moreDynamic);
const double kDenseRamp = rampScaleOf(DynamicsStyle::denser);
const double kOriginalRamp = rampScaleOf(std::nullopt);

class LoopKey : public PlayingSongFixture {
protected:
    LoopKey() { outputLatency = kLatency; }

    // Every read the player asks for lands a tick after it is asked, the device rendering between the
    // studio's steps meanwhile.
    void playTick() {
        pumpTick();
        AudioBetweenSteps audio(player, kBlock);
        harness.runAllWork();
    }
    // Plays on until the picture shows `heard`, to the frame: whole ticks, then the frames left, then the
    // tick that shows them.
    void playUntilHeard(double heard) {
        while (player.currentTime() + 0.1 < heard) {
            pumpTick();
            harness.runAllWork();
            ASSERT_TRUE(player.isPlaying()) << "stopped at " << position();
        }
        const double frames = std::round((heard + kLatency - position()) * kRate);
        ASSERT_GE(frames, 0);
        devices.back()->pump(static_cast<size_t>(frames), kBlock);
        harness.advance(std::chrono::milliseconds(50));
        harness.runAllWork();
    }
};

struct KeyCase {
    std::string name;
    // Where the picture is when the key is pressed: the new loop starts 4 s before it.
    double heard;
    // Dense is clicked at 5 s and its whole file read: the song is in memory whole.
    bool wholeSong = false;
    // Dense is clicked right before the key: its reads are under way, the audio heard plays on meanwhile.
    bool clickBefore = false;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopKeyWhilePlaying : public LoopKey, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LoopKeyWhilePlaying, PlaysOnAndCutsToTheLoopStartWithoutSilence) {
    const KeyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    if (c.wholeSong) {
        ASSERT_NO_FATAL_FAILURE(playUntilHeard(5));
        vm->selectMasterVersion(DynamicsStyle::denser);
    }
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(c.heard));
    const PlaybackPositionSnapshot held = player.playbackState().playbackSnapshot();
    if (c.wholeSong) {
        ASSERT_EQ(held.loadedStart, 0.0);
        ASSERT_EQ(held.loadedEnd, kTrackSeconds);
    } else {
        // Taken over from the song's first window as the render reached 10 s.
        ASSERT_EQ(held.loadedStart, 10.0);
    }
    // Its reads wait on the pool.
    if (c.clickBefore) vm->selectMasterVersion(DynamicsStyle::denser);
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    {
        AudioBetweenSteps audio(player, kBlock);
        vm->playbackFeed().toggleLoop();
    }
    ASSERT_TRUE(player.isLooping());
    ASSERT_TRUE(player.loopRange());
    const double loopStart = player.loopRange()->start;
    // Within the frame the picture's time is read off.
    EXPECT_NEAR(loopStart, c.heard - 4, 1 / kRate);
    for (int i = 0; i < 16; ++i) playTick();
    EXPECT_TRUE(player.isPlaying());
    const std::vector<double> heard = c.wholeSong    ? std::vector<double>{kDenseRamp}
                                      : c.clickBefore ? std::vector<double>{kBalancedRamp, kDenseRamp}
                                                      : std::vector<double>{kBalancedRamp};
    EXPECT_EQ(jumpToLoopBreak(played(), mark, first, static_cast<double>(frameAtTime(loopStart, kRate)), heard),
              "");
    EXPECT_EQ(player.loopRange()->start, loopStart);
    if (c.clickBefore) EXPECT_NEAR(heardScale(), kDenseRamp, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopKeyWhilePlaying,
    ::testing::Values(
        // The loop starts a hair (15 ms) before the window the player holds (10-26 s).
        KeyCase{"StartAHairBeforeTheWindow", 13.985},
        KeyCase{"StartHalfASecondBeforeTheWindow", 13.5},
        KeyCase{"StartTwoSecondsBeforeTheWindow", 12},
        KeyCase{"StartThreeAndAHalfSecondsBeforeTheWindow", 10.5},
        // A version switch waits for its audio: the audio heard is fed to the loop's start instead.
        KeyCase{"StartAHairBeforeTheWindowAfterAClick", 13.985, false, true},
        KeyCase{"StartHalfASecondBeforeTheWindowAfterAClick", 13.5, false, true},
        // The controls: the loop's start in the window held; the whole song in memory.
        KeyCase{"StartInTheWindow", 16.5},
        KeyCase{"WholeSong", 14, true}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A loop drawn on the waveform and not released (it does not play yet), then the key: the loop plays, from
// its start when the playhead is outside it (its audio read first where the player has none there), else on
// from where the sound is.
struct DrawnCase {
    std::string name;
    double start;
    double end;
    bool jumps;
};

void PrintTo(const DrawnCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopKeyOnADrawnLoop : public LoopKey, public ::testing::WithParamInterface<DrawnCase> {};

TEST_P(LoopKeyOnADrawnLoop, PlaysItWithoutSilence) {
    const DrawnCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(13.5));
    vm->playbackFeed().setLoopRange(PreviewLoopRange{c.start, c.end}, false, false);
    ASSERT_FALSE(player.isLooping());
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    {
        AudioBetweenSteps audio(player, kBlock);
        vm->playbackFeed().toggleLoop();
    }
    ASSERT_TRUE(player.isLooping());
    for (int i = 0; i < 16; ++i) playTick();
    EXPECT_TRUE(player.isPlaying());
    if (c.jumps) {
        EXPECT_EQ(jumpToLoopBreak(played(), mark, first, static_cast<double>(frameAtTime(c.start, kRate)),
                                  {kBalancedRamp}),
                  "");
    } else {
        EXPECT_EQ(firstBreak(played(), mark, first, {kBalancedRamp}), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopKeyOnADrawnLoop,
    ::testing::Values(DrawnCase{"StartBeforeTheWindow", 5.0003, 9.0003, true},
                      DrawnCase{"StartInTheWindow", 20.0003, 24.0003, true},
                      DrawnCase{"AroundThePlayhead", 12.0003, 18.0003, false}),
    [](const ::testing::TestParamInfo<DrawnCase>& info) { return info.param.name; });

// The key again (the loop off) before the audio at the loop's start is in: the sound plays on where it is,
// and the read that lands late moves nothing.
TEST_F(LoopKey, OffBeforeTheLoopStartIsInPlaysOn) {
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(13.5));
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    {
        AudioBetweenSteps audio(player, kBlock);
        vm->playbackFeed().toggleLoop();
        ASSERT_TRUE(player.isLooping());
        pumpTick();
        vm->playbackFeed().toggleLoop();
    }
    EXPECT_FALSE(player.loopRange());
    for (int i = 0; i < 16; ++i) playTick();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(firstBreak(played(), mark, first, {kBalancedRamp}), "");
}

// A seek made before the audio at the loop's start is in wins: the sound goes there, and the loop's read,
// landing late, does not send it back to the loop's start.
TEST_F(LoopKey, ASeekBeforeTheLoopStartIsInWins) {
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(13.5));
    {
        AudioBetweenSteps audio(player, kBlock);
        vm->playbackFeed().toggleLoop();
        pumpTick();
    }
    ASSERT_TRUE(waits("window load"));
    vm->playbackFeed().seekPlayback(12);
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    ASSERT_EQ(first, 12 * kRate);
    for (int i = 0; i < 16; ++i) playTick();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(player.isLooping());
    EXPECT_EQ(firstBreak(played(), mark, first, {kBalancedRamp}), "");
}

// Paused, the key makes the loop and goes to its start without starting playback, read or not.
TEST_F(LoopKey, PausedStaysPaused) {
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(13.5));
    vm->playbackFeed().stopPlayback(false);
    for (int i = 0; i < 4; ++i) playTick();
    ASSERT_FALSE(player.isPlaying());
    const double paused = player.currentTime();
    vm->playbackFeed().toggleLoop();
    for (int i = 0; i < 8; ++i) playTick();
    EXPECT_FALSE(player.isPlaying());
    ASSERT_TRUE(player.loopRange());
    EXPECT_NEAR(player.loopRange()->start, paused - 4, 1 / kRate);
    EXPECT_EQ(player.playbackState().currentFrame(), frameAtTime(player.loopRange()->start, kRate));
    EXPECT_LE(player.playbackState().playbackSnapshot().loadedStart, player.loopRange()->start);
}

// --- What the user does while the loop's start is being read -------------------------------------------

// The key makes the loop (9.985-17.985 s) a hair before the window the player holds (10-26 s), so the audio
// at its start is read while the sound plays on; the player's tick asks for the window that holds the loop
// meanwhile. Then the user acts, once or twice, before that read lands (or, the control, after it): the reads
// land half a second late from then on. The player holds the loop's start before the render reaches the
// loop's end, and from the first wrap on every frame plays once, round the loop, without a silent one.
enum class Act {
    seekIntoTheLoop,
    seekBeforeTheLoop,
    versionClick,
    sourceToggle,
    pauseThenPlay,
    loopEndDragged,
};

struct ReadCase {
    std::string name;
    std::vector<Act> acts;
    // The control: the read of the loop's start lands before the action.
    bool readLandsFirst = false;
    // Where the picture is at the key.
    double heard = 13.985;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ActionWhileTheLoopStartIsRead : public LoopKey, public ::testing::WithParamInterface<ReadCase> {
protected:
    // A tick whose reads wait, the device rendering between the studio's steps; every tenth lands them.
    void lateTick() {
        AudioBetweenSteps audio(player, kBlock);
        pumpTick();
        if (++ticks_ % 10 == 0) harness.runAllWork();
    }
    // The action, as the shell makes it.
    void act(Act a, const PreviewLoopRange& loop) {
        PlaybackFeed& feed = vm->playbackFeed();
        AudioBetweenSteps audio(player, kBlock);
        switch (a) {
            case Act::seekIntoTheLoop:
                feed.seekPlayback(position() - 3);  // the 3 s skip back, from the render's position
                return;
            case Act::seekBeforeTheLoop:
                feed.seekPlayback(loop.start - 4);
                return;
            case Act::versionClick:
                vm->selectMasterVersion(DynamicsStyle::denser);
                return;
            case Act::sourceToggle:
                feed.setPreviewSource(PreviewSource::original);
                return;
            case Act::pauseThenPlay:
                feed.stopPlayback(true);
                for (int i = 0; i < 4; ++i) lateTick();
                if (feed.prepareSelectedTrackForPlayback() == PlaybackPreparationResult::ready &&
                    !player.isPlaying())
                    feed.startPlayer();
                return;
            case Act::loopEndDragged:
                // On the loop lane: the output is muted while the end is dragged 2 s to the right.
                player.playbackState().setTransientMute(true);
                for (double end = loop.end + 0.5; end < loop.end + 2; end += 0.5)
                    feed.setLoopRange(PreviewLoopRange{loop.start, end}, true, false);
                feed.setLoopRange(PreviewLoopRange{loop.start, loop.end + 2}, true, false);
                player.playbackState().setTransientMute(false);
                return;
        }
    }

private:
    int ticks_ = 0;
};

TEST_P(ActionWhileTheLoopStartIsRead, EveryWrapFindsItsAudio) {
    const ReadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(c.heard));
    {
        AudioBetweenSteps audio(player, kBlock);
        vm->playbackFeed().toggleLoop();
        pumpTick();
    }
    ASSERT_TRUE(waits("window load"));
    if (c.readLandsFirst) runLabel("window load");
    const size_t mark = played().size();
    for (Act a : c.acts) ASSERT_NO_FATAL_FAILURE(act(a, *player.loopRange()));
    ASSERT_TRUE(player.isLooping());
    const auto loop = player.playbackState().loopFrames();
    ASSERT_TRUE(loop);
    const double loopStart = static_cast<double>(loop->start) / kRate;
    const double loopEnd = static_cast<double>(loop->end) / kRate;
    // Two passes round the loop and the way to its end.
    const int ticks = static_cast<int>(std::ceil(2.5 * (loopEnd - loopStart) / 0.05)) + 40;
    std::optional<double> nearTheEndWithoutTheStart;
    for (int i = 0; i < ticks; ++i) {
        lateTick();
        const double rendered = position();
        if (rendered >= loopEnd - 0.25 && rendered < loopEnd &&
            !player.playbackState().holdsFrameAt(loopStart) && !nearTheEndWithoutTheStart)
            nearTheEndWithoutTheStart = rendered;
    }
    EXPECT_FALSE(nearTheEndWithoutTheStart)
        << "the render was at " << *nearTheEndWithoutTheStart << " s without the loop's start";
    EXPECT_TRUE(player.isPlaying());
    std::vector<double> scales{kBalancedRamp};
    for (Act a : c.acts) {
        if (a == Act::versionClick) scales.push_back(kDenseRamp);
        if (a == Act::sourceToggle) scales.push_back(kOriginalRamp);
    }
    // The first wrap: the loop's last frame played, then its first.
    const std::vector<float> left = played();
    const std::optional<size_t> last = firstPlayOf(left, mark, loop->end - 1, scales);
    ASSERT_TRUE(last) << "the loop's end was never played";
    const LoopPlayed wraps = followLoop(left, *last + 1, loop->start, loop->start, loop->end, scales, kRate);
    EXPECT_GE(wraps.wraps, 1);
    EXPECT_EQ(wraps.silent, 0u) << "silent frames from the first wrap on, over " << wraps.wraps << " wraps";
    EXPECT_EQ(wraps.wrong, 0u) << wraps.firstWrong;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ActionWhileTheLoopStartIsRead,
    ::testing::Values(
        ReadCase{"SeekIntoTheLoop", {Act::seekIntoTheLoop}},
        ReadCase{"SeekBeforeTheLoop", {Act::seekBeforeTheLoop}},
        ReadCase{"VersionClick", {Act::versionClick}},
        ReadCase{"SourceToggle", {Act::sourceToggle}},
        ReadCase{"PauseThenPlay", {Act::pauseThenPlay}},
        ReadCase{"LoopEndDragged", {Act::loopEndDragged}},
        // A second action before the read lands.
        ReadCase{"PauseThenPlayThenSeekIntoTheLoop", {Act::pauseThenPlay, Act::seekIntoTheLoop}},
        ReadCase{"SeekBeforeTheLoopThenIntoIt", {Act::seekBeforeTheLoop, Act::seekIntoTheLoop}},
        ReadCase{"LoopEndDraggedThenSeekIntoTheLoop", {Act::loopEndDragged, Act::seekIntoTheLoop}},
        ReadCase{"VersionClickThenSeekIntoTheLoop", {Act::versionClick, Act::seekIntoTheLoop}},
        ReadCase{"SourceToggleThenSeekIntoTheLoop", {Act::sourceToggle, Act::seekIntoTheLoop}},
        // The loop starts 2 s before the window.
        ReadCase{"SeekIntoTheLoopStartTwoSecondsBefore", {Act::seekIntoTheLoop}, false, 12},
        ReadCase{"LoopEndDraggedStartTwoSecondsBefore", {Act::loopEndDragged}, false, 12},
        // The controls: the read of the loop's start landed before the action.
        ReadCase{"SeekIntoTheLoopAfterTheReadLanded", {Act::seekIntoTheLoop}, true},
        ReadCase{"VersionClickAfterTheReadLanded", {Act::versionClick}, true},
        ReadCase{"SourceToggleAfterTheReadLanded", {Act::sourceToggle}, true},
        ReadCase{"PauseThenPlayAfterTheReadLanded", {Act::pauseThenPlay}, true},
        ReadCase{"LoopEndDraggedAfterTheReadLanded", {Act::loopEndDragged}, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A read ahead that fails (the version's file gone from the disk) is asked for again, but once a second, not
// at every tick: the file is not read twenty times a second while the loop plays on.
TEST_F(LoopKey, AReadAheadThatFailsIsTriedAgainOnceASecond) {
    const Uuid id = Uuid::random();
    ASSERT_NO_FATAL_FAILURE(playFrom(id, 0));
    ASSERT_NO_FATAL_FAILURE(playUntilHeard(13.985));
    vm->playbackFeed().toggleLoop();
    pumpTick();
    ASSERT_TRUE(waits("window load"));
    std::filesystem::remove(folders.audio() / masterAudioFilename(id, DynamicsStyle::moreDynamic));
    // Into the loop, in the window held: the read of the loop's start is given up.
    vm->playbackFeed().seekPlayback(12);
    int reads = 0;
    for (int i = 0; i < 40; ++i) {
        pumpTick();
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("streaming window")) {
            ++reads;
            harness.runUntilIdle();
        }
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    // At the first tick and a second after each failure, over two seconds.
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, 3);
}

}  // namespace
}  // namespace zantoro::test::loop_key
