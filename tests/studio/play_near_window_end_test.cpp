// Play pressed where the resident window is about to run out: paused near the end of the opening window
// (0-16 s, the only audio of the song in memory there), with or without an A/B made while paused. Started on
// that window, playback would ask for the next one only as it plays, and fall silent while a busy machine
// reads it; it starts on the window read at the playhead instead, and plays every frame once from there. The
// audio is a ramp at one scale per source and version, so every sample the null device played names its frame
// and its audio.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

struct PlayCase {
    std::string name;
    PreviewSource paused;  // the audio on screen while paused
    std::optional<PreviewSource> ab;
    std::optional<PreviewLoopRange> loop;
    double at;
    bool atOnce;  // Play sounds at its press
};

void PrintTo(const PlayCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayNearAWindowEnd : public PlayingSongFixture, public ::testing::WithParamInterface<PlayCase> {
protected:
    std::vector<float> played() { return devices.back()->captured()[0]; }
};

TEST_P(PlayNearAWindowEnd, StartsWithoutAGapAfterIt) {
    const PlayCase& c = GetParam();
    const Uuid id = Uuid::random();
    openSong(id, c.paused);
    if (c.loop) vm->playbackFeed().setLoopRange(c.loop, true, false);
    // Inside the opening window: the player goes there at once (the switch windows read there wait).
    vm->playbackFeed().seekPlayback(c.at);
    if (c.ab) vm->playbackFeed().setPreviewSource(*c.ab);
    const PreviewSource heard = c.ab.value_or(c.paused);
    const Float32AudioClipPtr resident = vm->playbackFeed().residentClip(id, heard);
    ASSERT_NE(resident, nullptr);
    ASSERT_FALSE(resident->isComplete());
    ASSERT_NEAR(resident->availableStartTime() + resident->availableDuration(), 16, 1 / kRate);
    ASSERT_EQ(vm->store().loadedPreviewClipID, resident->id());
    ASSERT_FALSE(player.isPlaying());
    ASSERT_NEAR(position(), c.at, 1 / kRate);
    const size_t from = played().size();
    const double first = std::round(position() * kRate);

    // Play, as the transport's button does it.
    const PlaybackPreparationResult prepared = vm->playbackFeed().prepareSelectedTrackForPlayback();
    if (prepared == PlaybackPreparationResult::ready && !player.isPlaying()) vm->playbackFeed().startPlayer();
    EXPECT_EQ(prepared, c.atOnce ? PlaybackPreparationResult::ready : PlaybackPreparationResult::loading);
    // 0.3 s on a machine too busy to read anything, then every read lands at its tick for 2 s.
    for (int i = 0; i < 6; ++i) pumpTick();
    harness.runAllWork();
    for (int i = 0; i < 40; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    const std::vector<float> samples = played();
    const auto sounding = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                                       [](float sample) { return sample != 0.0f; });
    const auto waited = static_cast<size_t>(sounding - samples.begin()) - from;
    EXPECT_EQ(waited == 0, c.atOnce) << waited << " frames before the first sound";
    const double scale = rampScaleOf(
        heard == PreviewSource::mastered ? std::optional(vm->store().options.get().dynamics) : std::nullopt);
    if (!c.loop) {
        EXPECT_EQ(firstBreak(samples, from + waited, first, {scale}), "");
        return;
    }
    // In the loop the player wraps at its end and goes on from its start: every frame it plays is the loop's,
    // and never a silent one.
    const double startFrame = std::floor(c.loop->start * kRate);
    const double endFrame = std::ceil(c.loop->end * kRate);
    for (auto it = sounding; it != samples.end(); ++it) {
        const double frame = static_cast<double>(*it) * 16777216.0 / scale;
        ASSERT_TRUE(startFrame <= frame && frame <= endFrame)
            << "sample " << (it - samples.begin()) << " reads as frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transport, PlayNearAWindowEnd,
    ::testing::Values(PlayCase{"MasterABToOriginalAt15_9", PreviewSource::mastered, PreviewSource::original,
                               std::nullopt, 15.9, false},
                      PlayCase{"OriginalABToMasterAt15_9", PreviewSource::original, PreviewSource::mastered,
                               std::nullopt, 15.9, false},
                      PlayCase{"OriginalAt15_9", PreviewSource::original, std::nullopt, std::nullopt, 15.9,
                               false},
                      // The controls: enough of the window ahead, or a loop that keeps the player inside it.
                      PlayCase{"MasterABToOriginalAt13", PreviewSource::mastered, PreviewSource::original,
                               std::nullopt, 13, true},
                      PlayCase{"OriginalAt15_5LoopingInsideTheWindow", PreviewSource::original, std::nullopt,
                               PreviewLoopRange{14.5, 15.8}, 15.5, true}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
