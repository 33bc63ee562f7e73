#include <gtest/gtest.h>

#include "studio/library/master_versions.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

// What a stored master reached when the true-peak ceiling kept it from its loudness target, per version.
class LoudnessOutcome : public ImportFixture {
protected:
    static MasterRenderResult shortOfTarget(double achievedLufs) {
        MasterRenderResult result = ScriptedMasteringService::result();
        result.achievedLufs = achievedLufs;
        result.achievedTruePeakDbtp = -1.0;
        result.targetOutOfReach = true;
        return result;
    }
    static MasterRenderResult reachedTarget(double achievedLufs) {
        MasterRenderResult result = ScriptedMasteringService::result(0.6);
        result.achievedLufs = achievedLufs;
        result.achievedTruePeakDbtp = -1.2;
        return result;
    }
    void finishBackground(MasterRenderResult result) {
        service.last().promise.set_value(std::move(result));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
        harness.runUntilIdle();
        runAudioQueue();
        harness.runUntilIdle();
    }
    std::set<DynamicsStyle> versionsShortOfTarget(const Uuid& id) {
        std::set<DynamicsStyle> versions;
        const auto& all = vm->store().masterLoudnessShortfalls.get();
        if (auto it = all.find(id); it != all.end())
            for (const auto& [version, shortfall] : it->second) versions.insert(version);
        return versions;
    }
    void show(DynamicsStyle version) {
        vm->selectMasterVersion(version);
        harness.runUntilIdle();
        ASSERT_EQ(vm->store().options.get().dynamics, version);
    }
};

TEST_F(LoudnessOutcome, EachVersionKeepsItsOwnShortfallUntilARenderReachesTheTarget) {
    start();
    std::vector<StudioChange> changes;
    vm->observeChanges([&](StudioChange change) { changes.push_back(change); });
    const Uuid id = importNow(audioFile("Song.wav"));
    ASSERT_EQ(vm->store().selectedTrackID.get(), id);
    const double balancedTarget = vm->store().options.get().loudness;

    // The foreground (Balanced) master stopped at -12.6 LUFS: shown for it, with the target it was asked.
    finishRender(shortOfTarget(-12.6));
    harness.runUntilIdle();
    EXPECT_EQ(vm->masterVersions().selectedMasterLoudnessShortfall(),
              (MasterLoudnessShortfall{-12.6, balancedTarget}));
    EXPECT_EQ(versionsShortOfTarget(id), std::set{DynamicsStyle::moreDynamic});
    EXPECT_NE(std::find(changes.begin(), changes.end(), StudioChange::masterVersions), changes.end());

    // Background versions: Open reaches its target, Punchy falls short of its own, Dense reaches it.
    finishBackground(reachedTarget(-13.0));
    finishBackground(shortOfTarget(-11.9));
    finishBackground(reachedTarget(-9.8));
    EXPECT_EQ(versionsShortOfTarget(id), (std::set{DynamicsStyle::moreDynamic, DynamicsStyle::punchier}));
    EXPECT_EQ(vm->store().masterLoudnessShortfalls.get().at(id).at(DynamicsStyle::punchier),
              (MasterLoudnessShortfall{-11.9, masterVersionDefaults(DynamicsStyle::punchier).loudness}));

    // What is shown follows the version on screen.
    show(DynamicsStyle::neutral);
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());
    show(DynamicsStyle::punchier);
    EXPECT_EQ(vm->masterVersions().selectedMasterLoudnessShortfall()->achievedLufs, -11.9);
    show(DynamicsStyle::moreDynamic);
    EXPECT_EQ(vm->masterVersions().selectedMasterLoudnessShortfall()->achievedLufs, -12.6);

    // Balanced is mastered again (a lower target) and now reaches it: its note goes, Punchy's stays.
    MasteringOptions quieter = vm->store().options.get();
    quieter.loudness = -14;
    vm->store().options = quieter;
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    finishRender(reachedTarget(-14.0));
    harness.runUntilIdle();
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());
    EXPECT_EQ(versionsShortOfTarget(id), std::set{DynamicsStyle::punchier});

    // A failed render leaves what the stored master reached as it was.
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 5, "The engine stopped.")));
    deliverResults();
    EXPECT_EQ(versionsShortOfTarget(id), std::set{DynamicsStyle::punchier});

    // A removed track takes its notes along.
    vm->store().presentedError = std::nullopt;
    vm->removeTrack(id);
    harness.runUntilIdle();
    EXPECT_TRUE(vm->store().masterLoudnessShortfalls.get().empty());
}

TEST_F(LoudnessOutcome, NothingIsShownWithoutAReadingOrWithoutAStoredMaster) {
    start();
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());  // no selection
    const Uuid id = importNow(audioFile("Song.wav"));
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());  // rendering, nothing stored yet
    // A result that claims a shortfall but carries no reading is not shown as one.
    finishRender(shortOfTarget(-std::numeric_limits<double>::infinity()));
    harness.runUntilIdle();
    EXPECT_TRUE(track(id).hasMasteredAudio);
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());
    EXPECT_TRUE(versionsShortOfTarget(id).empty());
}

}  // namespace
}  // namespace zantoro::test
