// A switch undone at once near the end of what is loaded: the user chooses other audio 1.5 s before the end
// of the loaded window, and chooses the audio heard again before the switch's read is in (a read takes a
// while on a busy machine). Nothing is switched then, and what plays must go on past that end: the heard
// audio's own read, started for the switch, is still its next window. The audio is a ramp at one scale per
// source and version, so every sample the null device played names its frame and its audio.

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

struct UndoCase {
    std::string name;
    PreviewSource from;
    std::function<void(MasteringStudioViewModel&)> choose;
    std::function<void(MasteringStudioViewModel&)> chooseAgain;
    std::optional<DynamicsStyle> heard;
    std::optional<DynamicsStyle> chosen;  // what plays once every read is in
};

void PrintTo(const UndoCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchUndoneNearTheLoadedEnd : public PlayingSongFixture,
                                     public ::testing::WithParamInterface<UndoCase> {
protected:
    std::vector<float> played() { return devices.back()->captured()[0]; }
    std::string waitingReads() {
        harness.runUntilIdle();
        std::string labels;
        for (const auto& job : harness.pool().pending()) labels += job.label + "; ";
        return labels;
    }
};

TEST_P(SwitchUndoneNearTheLoadedEnd, PlaysOnWithoutSilence) {
    const UndoCase& c = GetParam();
    const Uuid id = Uuid::random();
    openSong(id, c.from);
    // A window of the audio heard at 20-36 s, past the opening windows; the reads after it wait.
    vm->playbackFeed().seekPlayback(20);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    harness.runUntilIdle();
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    vm->playbackFeed().startPlayer();
    const double loadedEnd = player.playbackState().playbackSnapshot().loadedEnd;
    ASSERT_NEAR(loadedEnd, 36, 1 / kRate);
    while (position() < loadedEnd - 1.5) pumpTick();
    const size_t from = played().size();
    const double first = std::round(position() * kRate);

    c.choose(*vm);
    c.chooseAgain(*vm);
    // 2.5 s, a second past the end of what was loaded: only the reads of the audio heard land.
    for (int i = 0; i < 50; ++i) {
        pumpTick();
        runLabel("heard window");
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(firstBreak(played(), from, first, {rampScaleOf(c.heard)}), "")
        << "while the switch's reads waited: " << waitingReads();

    // Everything lands: what was chosen last plays on from where the player is, frame after frame.
    harness.runAllWork();
    for (int i = 0; i < 20; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_FALSE(vm->isPreparingPlayback());
    EXPECT_EQ(firstBreak(played(), from, first, {rampScaleOf(c.heard), rampScaleOf(c.chosen)}), "");
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3);
}

std::vector<UndoCase> undoCases() {
    auto toSource = [](PreviewSource source) {
        return [source](MasteringStudioViewModel& vm) { vm.playbackFeed().setPreviewSource(source); };
    };
    auto toVersion = [](DynamicsStyle version) {
        return [version](MasteringStudioViewModel& vm) { vm.selectMasterVersion(version); };
    };
    const auto balanced = std::optional(DynamicsStyle::moreDynamic);
    return {
        {"MasterToOriginalAndBack", PreviewSource::mastered, toSource(PreviewSource::original),
         toSource(PreviewSource::mastered), balanced, balanced},
        {"OriginalToMasterAndBack", PreviewSource::original, toSource(PreviewSource::mastered),
         toSource(PreviewSource::original), std::nullopt, std::nullopt},
        {"BalancedToDenseAndBack", PreviewSource::mastered, toVersion(DynamicsStyle::denser),
         toVersion(DynamicsStyle::moreDynamic), balanced, balanced},
        // The control: chosen on, not back, the switch still waits while the heard audio is fed.
        {"BalancedToDenseThenOpen", PreviewSource::mastered, toVersion(DynamicsStyle::denser),
         toVersion(DynamicsStyle::neutral), balanced, DynamicsStyle::neutral},
    };
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchUndoneNearTheLoadedEnd, ::testing::ValuesIn(undoCases()),
                         [](const ::testing::TestParamInfo<UndoCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
