// A switch keeps the song's position where the player is at the moment of the cut. On a real device the
// audio thread renders while the studio prepares a switch (reads the playhead, prepares the clips, makes
// the new one live): the audio rendered in between must not be played a second time. The device here
// renders a block whenever the studio is about to take the player's lock (audio_between_steps.h); the
// audio is a ramp at one scale per source and version, so every played sample names its frame and audio.

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/audio_between_steps.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

// The first sample from `from` on that is not the frame after the one before it (in one of the audios of
// `scales`), or the first silent one; empty when every frame plays once, in order.
std::string firstBreak(const std::vector<float>& samples, size_t from, double first,
                       const std::vector<double>& scales) {
    double expected = first;
    for (size_t i = from; i < samples.size(); ++i, ++expected) {
        std::ostringstream out;
        out << "sample " << i - from << " after the mark (frame " << expected << " due) ";
        if (samples[i] == 0.0f) return out.str() + "is silent";
        bool next = false;
        for (double scale : scales)
            next = next || std::abs(static_cast<double>(samples[i]) * 16777216.0 / scale - expected) < 1e-3;
        if (!next) {
            out << "reads as";
            for (double scale : scales)
                out << " frame " << static_cast<double>(samples[i]) * 16777216.0 / scale << " at " << scale
                    << ";";
            return out.str();
        }
    }
    return {};
}

constexpr uint32_t kBlock = 100;  // 25 ms at the fixture's rate, about a desktop's render block

// Played from 30 s with the switch windows read there; at 32.05 s the switch is made while the device
// renders between the studio's steps. Its audio sounds at once (a resident or read-ahead window) or when
// its read lands a quarter second later, the device again rendering between the steps of that landing.
struct CutCase {
    std::string name;
    PreviewSource from;
    std::function<void(MasteringStudioViewModel&)> change;  // none: the control, no switch
    std::optional<DynamicsStyle> heard;
    std::optional<DynamicsStyle> chosen;
    bool readFirst = false;  // the switch window is dropped: the switch waits for its read
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchCutPosition : public PlayingSongFixture, public ::testing::WithParamInterface<CutCase> {
protected:
    std::vector<float> played() { return devices.back()->captured()[0]; }
};

TEST_P(SwitchCutPosition, NothingRenderedBeforeTheCutPlaysAgain) {
    const CutCase& c = GetParam();
    const Uuid id = Uuid::random();
    openSong(id, c.from);
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    runLabel("switch window");
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    player.playbackState().setTransientMute(false);
    player.play();
    ASSERT_TRUE(player.isPlaying());
    const size_t from = played().size();
    const double first = std::round(position() * kRate);
    while (position() < 32.05 - 1e-6) pumpTick();
    if (c.readFirst) vm->playbackFeed().cancelSwitchPlaybackWindowPrefetches(id);

    size_t rendered = 0;
    {
        AudioBetweenSteps audio(player, kBlock);
        if (c.change) c.change(*vm);
        if (!c.change) player.playbackState().playbackSnapshot();  // the control renders as well
        rendered = audio.blocksRendered();
    }
    EXPECT_GT(rendered, 0u) << "nothing was rendered between the studio's steps";
    for (int i = 0; i < 5; ++i) pumpTick();
    {
        AudioBetweenSteps audio(player, kBlock);
        harness.runAllWork();
    }
    for (int i = 0; i < 10; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_EQ(firstBreak(played(), from, first, {rampScaleOf(c.heard), rampScaleOf(c.chosen)}), "");
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3);
}

std::vector<CutCase> cutCases() {
    const auto toMaster = [](MasteringStudioViewModel& vm) {
        vm.playbackFeed().setPreviewSource(PreviewSource::mastered);
    };
    const auto toOriginal = [](MasteringStudioViewModel& vm) {
        vm.playbackFeed().setPreviewSource(PreviewSource::original);
    };
    const auto toDense = [](MasteringStudioViewModel& vm) { vm.selectMasterVersion(DynamicsStyle::denser); };
    const auto balanced = std::optional(DynamicsStyle::moreDynamic);
    const auto dense = std::optional(DynamicsStyle::denser);
    return {
        {"OriginalToMasterAtOnce", PreviewSource::original, toMaster, std::nullopt, balanced},
        {"MasterToOriginalAtOnce", PreviewSource::mastered, toOriginal, balanced, std::nullopt},
        {"BalancedToDenseAtOnce", PreviewSource::mastered, toDense, balanced, dense},
        {"BalancedToDenseWhenItsReadLands", PreviewSource::mastered, toDense, balanced, dense, true},
        {"OriginalToMasterWhenItsReadLands", PreviewSource::original, toMaster, std::nullopt, balanced, true},
        {"NoSwitch", PreviewSource::mastered, nullptr, balanced, balanced},
    };
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchCutPosition, ::testing::ValuesIn(cutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
