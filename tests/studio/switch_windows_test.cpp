// Switching between original and master, or between master versions, while a long track plays: the
// 6 s windows read ahead on the player's ticks let the switch sound at once at the same position. The
// tests drive the ticks, the reads and the audio by hand and tell the versions apart by their samples.

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/pcm_buffer.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr double kRate = 4000.0;
constexpr double kTrackSeconds = 40.0;

Float32AudioClipPtr rampClip(double scale, double rate = kRate) {
    return test::rampClip(scale, rate, kTrackSeconds);
}

class SwitchWindows : public PlayingSongFixture {
protected:
    // Two long songs, the first with all four versions on disk and its Balanced master (or original) on
    // screen; the opening windows and the switch windows at 0 have landed (the streaming reads wait).
    void start(PreviewSource preview = PreviewSource::mastered) {
        std::vector<nlohmann::json> stored;
        for (int i = 0; i < 2; ++i) {
            const Uuid id = Uuid::random();
            ids.push_back(id);
            stored.push_back(storeSong(id, "Song " + std::to_string(i),
                                       i == 0 ? preview : PreviewSource::original, i == 0));
        }
        openStudio(stored, ids.front());
        while (harness.pool().runNextLabelled("preview")) harness.runUntilIdle();
        // The studio opens on the original.
        if (preview == PreviewSource::mastered) vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
        runSwitchReads();
    }

    void play() {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        player.playbackState().setTransientMute(false);
        player.play();
    }
    // One display tick's worth of audio and the tick; the reads it starts wait unless `read`.
    void tick(bool read = true) {
        pumpTick();
        if (read) runSwitchReads();
    }
    void runSwitchReads() { runLabel("switch window"); }
    size_t waitingSwitchReads() {
        harness.runUntilIdle();
        size_t count = 0;
        for (const auto& job : harness.pool().pending())
            if (job.label == "switch window") {
                EXPECT_EQ(job.priority, WorkPriority::utility);
                ++count;
            }
        return count;
    }
    PlaybackWindowTarget version(DynamicsStyle v) const {
        return PlaybackWindowTarget{ids.front(), PreviewSource::mastered, v};
    }
    PlaybackWindowTarget original() const {
        return PlaybackWindowTarget{ids.front(), PreviewSource::original, std::nullopt};
    }
    bool hasWindow(const PlaybackWindowTarget& target) const {
        return vm->playbackFeed().prefetchedSwitchPlaybackWindows.count(target) > 0;
    }
    const Float32AudioClip& window(const PlaybackWindowTarget& target) const {
        return *vm->playbackFeed().prefetchedSwitchPlaybackWindows.at(target).hydrated.clip;
    }

    std::vector<Uuid> ids;
};

TEST_F(SwitchWindows, TargetsAreWhatTheListenerCouldSwitchTo) {
    start(PreviewSource::original);
    // On the original every ready version is a target, the current one included.
    std::vector<PlaybackWindowTarget> expected;
    for (DynamicsStyle v : allDynamicsStyles) expected.push_back(version(v));
    EXPECT_EQ(vm->playbackFeed().switchPlaybackWindowTargets(ids.front()), expected);
    // On the Balanced master: the original and the three other versions.
    vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
    expected = {original(), version(DynamicsStyle::neutral), version(DynamicsStyle::punchier),
                version(DynamicsStyle::denser)};
    EXPECT_EQ(vm->playbackFeed().switchPlaybackWindowTargets(ids.front()), expected);
}

// The player's tick asks for the targets every 0.05 s: they come from memory, never from a look at the
// disk. A version whose file goes behind the studio's back is offered until a read finds it missing; from
// then on it is not ready, so not a target, and nothing reads it again.
TEST_F(SwitchWindows, AVersionFileThatGoesIsDroppedWhenAReadFindsItMissing) {
    start();
    const auto punchy = DynamicsStyle::punchier;
    std::filesystem::remove(folders.audio() / masterAudioFilename(ids.front(), punchy));
    std::vector<PlaybackWindowTarget> expected = {original(), version(DynamicsStyle::neutral),
                                                  version(punchy), version(DynamicsStyle::denser)};
    EXPECT_EQ(vm->playbackFeed().switchPlaybackWindowTargets(ids.front()), expected);
    vm->playbackFeed().prefetchSwitchPlaybackWindows(20);
    runSwitchReads();
    EXPECT_DOUBLE_EQ(window(version(punchy)).availableStartTime(), 0);  // the one read before, no other
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(vm->playbackFeed().switchPlaybackWindowTargets(ids.front()), expected);
    EXPECT_NE(vm->masterVersions().masterVersionButtonStates.get().at(punchy).availability,
              MasterVersionAvailability::ready);
    vm->playbackFeed().prefetchSwitchPlaybackWindows(30);
    EXPECT_EQ(waitingSwitchReads(), 3u);  // the original, Open and Dense
    EXPECT_FALSE(vm->playbackFeed().switchPlaybackWindowPrefetchRequests.count(version(punchy)));
}

// The user picks another version while the window of a seek is still being read: the old version's
// window never lands in the player; the new version plays at the seek target.
TEST_F(SwitchWindows, VersionSwitchWhileAWindowLoadsPlaysTheNewVersionAtTheTarget) {
    start();
    play();
    vm->playbackFeed().seekPlayback(30);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    harness.runUntilIdle();
    vm->selectMasterVersion(DynamicsStyle::denser);
    harness.runAllWork();
    EXPECT_NEAR(position(), 30, 0.2);
    EXPECT_TRUE(player.isPlaying());
    const Float32AudioClipPtr resident =
        vm->playbackFeed().residentClip(ids.front(), PreviewSource::mastered);
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(vm->store().audioReferences.at(ids.front()).options.dynamics, DynamicsStyle::denser);
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::denser), 1e-3);
}

TEST_F(SwitchWindows, TicksReadWindowsAroundThePlayheadOnlyWhenItLeavesThem) {
    start();
    // Read when the master came on screen: 6 s of the three other versions from the playhead. The
    // original's resident opening window needs none.
    for (DynamicsStyle v : {DynamicsStyle::neutral, DynamicsStyle::punchier, DynamicsStyle::denser}) {
        ASSERT_TRUE(hasWindow(version(v))) << storedName(v);
        EXPECT_DOUBLE_EQ(window(version(v)).availableStartTime(), 0);
        EXPECT_NEAR(window(version(v)).availableDuration(), 6.0, 1 / kRate);
        EXPECT_EQ(vm->playbackFeed()
                      .prefetchedSwitchPlaybackWindows.at(version(v))
                      .hydrated.reference.options.dynamics,
                  v);
    }
    EXPECT_FALSE(hasWindow(original()));
    EXPECT_TRUE(vm->playbackFeed().switchPlaybackWindowPrefetchTasks.empty());
    EXPECT_TRUE(vm->playbackFeed().switchPlaybackWindowPrefetchRequests.empty());

    // Playing inside the windows reads nothing; once less than 2 s of them is left (too little for a
    // switch to take them, SwitchWindowNearItsEnd) each is read again there, at utility priority, and
    // ticks while those reads run ask for nothing more.
    play();
    while (position() < 4.0 - 0.01) {
        tick(false);
        ASSERT_EQ(waitingSwitchReads(), 0u) << "at " << position();
    }
    tick(false);
    EXPECT_EQ(waitingSwitchReads(), 3u);
    const double asked = vm->playbackFeed()
                             .switchPlaybackWindowPrefetchRequests.at(version(DynamicsStyle::neutral))
                             .targetTime;
    EXPECT_NEAR(asked, position(), 1 / kRate);
    tick(false);
    EXPECT_EQ(waitingSwitchReads(), 3u);
    runSwitchReads();
    EXPECT_DOUBLE_EQ(window(version(DynamicsStyle::denser)).availableStartTime(),
                     std::floor(asked * kRate) / kRate);

    // A seek outside the original's window reads the original too; while a main window loads, nothing.
    vm->playbackFeed().seekPlayback(30);
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    vm->playbackFeed().prefetchSwitchPlaybackWindows(30);
    EXPECT_EQ(waitingSwitchReads(), 0u);
    harness.runAllWork();
    ASSERT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_TRUE(hasWindow(original()));
    EXPECT_NEAR(window(original()).availableStartTime(), 30, 1 / kRate);
}

TEST_F(SwitchWindows, SwitchWhilePlayingSoundsTheOtherVersionAtOnceThenTheWholeMaster) {
    start();
    play();
    for (int i = 0; i < 40; ++i) tick();
    ASSERT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::moreDynamic), 1e-3);
    const double before = position();

    vm->selectMasterVersion(DynamicsStyle::punchier);
    // No read in between: the window is in the player already, at the same place, still playing.
    const Float32AudioClipPtr resident =
        vm->playbackFeed().residentClip(ids.front(), PreviewSource::mastered);
    ASSERT_NE(resident, nullptr);
    EXPECT_FALSE(resident->isComplete());
    EXPECT_EQ(vm->store().loadedPreviewClipID, resident->id());
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_FALSE(hasWindow(version(DynamicsStyle::punchier)));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), before, 1 / kRate);
    EXPECT_FALSE(vm->isPreparingPlayback());
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::punchier), 1e-3);
    // The entries of the old generation are gone; the new one reads the original's and the other
    // versions' windows as it plays on (Balanced among them now).
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(ids.front()), 1u);
    EXPECT_EQ(
        vm->playbackFeed().switchPlaybackWindowTargets(ids.front()),
        (std::vector<PlaybackWindowTarget>{original(), version(DynamicsStyle::moreDynamic),
                                           version(DynamicsStyle::neutral), version(DynamicsStyle::denser)}));

    // The whole master follows and replaces the window without a jump.
    const double beforeRestore = position();
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
    harness.runUntilIdle();
    const Float32AudioClipPtr whole = vm->playbackFeed().residentClip(ids.front(), PreviewSource::mastered);
    ASSERT_TRUE(whole->isComplete());
    EXPECT_EQ(*whole->canonicalFloat32WavURL(),
              folders.audio() / masterAudioFilename(ids.front(), DynamicsStyle::punchier));
    EXPECT_EQ(vm->store().loadedPreviewClipID, whole->id());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), beforeRestore, 1 / kRate);
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::punchier), 1e-3);
}

TEST_F(SwitchWindows, SwitchWhilePausedInstallsTheWindowAndStaysPaused) {
    start(PreviewSource::original);
    vm->playbackFeed().seekPlayback(
        10);  // inside the resident window: the player moves, and the windows there are read
    EXPECT_EQ(waitingSwitchReads(), 3u);  // Balanced has its resident window
    runSwitchReads();
    ASSERT_FALSE(player.isPlaying());

    vm->selectMasterVersion(DynamicsStyle::neutral);
    const Float32AudioClipPtr resident =
        vm->playbackFeed().residentClip(ids.front(), PreviewSource::mastered);
    ASSERT_NE(resident, nullptr);
    EXPECT_DOUBLE_EQ(resident->availableStartTime(), 10);
    EXPECT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);
    EXPECT_EQ(vm->store().loadedPreviewClipID, resident->id());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_NEAR(position(), 10, 1 / kRate);
    EXPECT_FALSE(vm->isPreparingPlayback());
    // Playing now sounds Open from there.
    play();
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::neutral), 1e-3);
}

TEST_F(SwitchWindows, SwitchWithoutAWindowLoadsTheWindowAtThePositionAndPlaysOn) {
    start();
    vm->playbackFeed().seekPlayback(8);  // past the windows read at 0
    play();
    for (int i = 0; i < 10; ++i) tick(false);  // the reads there never land
    const double before = position();
    vm->selectMasterVersion(DynamicsStyle::denser);
    EXPECT_TRUE(vm->playbackFeed().switchPlaybackWindowPrefetchTasks.count(version(DynamicsStyle::denser)) ==
                0);
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_TRUE(vm->isPreparingPlayback());
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    harness.runUntilIdle();
    const Float32AudioClipPtr resident =
        vm->playbackFeed().residentClip(ids.front(), PreviewSource::mastered);
    ASSERT_NE(resident, nullptr);
    EXPECT_NEAR(resident->availableStartTime(), before, 1 / kRate);
    EXPECT_NEAR(resident->availableDuration(), 16, 1 / kRate);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->isPreparingPlayback());
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::denser), 1e-3);
}

// A switch whose window is read after it: the previous audio plays on while the read waits (longer on a busy
// machine), and the window takes over where the player is when it lands, never back where the switch was.
class LateSwitchWindow : public SwitchWindows {
protected:
    void playOnWhileTheWindowLoads(const std::function<void()>& change, std::optional<DynamicsStyle> heard) {
        const double before = position();
        change();
        ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
        for (int i = 0; i < 6; ++i) tick(false);  // 0.3 s while the read waits on the pool
        const double landing = position();
        ASSERT_NEAR(landing, before + 0.3, 0.02);
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
        harness.runUntilIdle();
        EXPECT_TRUE(player.isPlaying());
        EXPECT_FALSE(vm->isPreparingPlayback());
        EXPECT_NEAR(position(), landing, 1 / kRate) << "switched at " << before;
        devices.back()->pump(100, 100);
        EXPECT_NEAR(heardScale(), rampScaleOf(heard), 1e-3);
    }
    // Playing `source` at 30 s, far past both opening windows and the switch windows read at 0; its window
    // there is in, the switch reads there wait.
    void playAtThirty(PreviewSource source) {
        start(source);
        vm->playbackFeed().seekPlayback(30);
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
        harness.runUntilIdle();
        play();
        for (int i = 0; i < 4; ++i) tick(false);
        ASSERT_NEAR(position(), 30.2, 0.02);
    }
    static std::optional<DynamicsStyle> heardOn(PreviewSource source) {
        return source == PreviewSource::mastered ? std::optional(DynamicsStyle::moreDynamic) : std::nullopt;
    }
};

TEST_F(LateSwitchWindow, VersionGoesOnFromWhereThePlayerIs) {
    start();
    vm->playbackFeed().seekPlayback(8);  // past the windows read at 0
    play();
    for (int i = 0; i < 10; ++i) tick(false);  // the reads there never land
    playOnWhileTheWindowLoads([&] { vm->selectMasterVersion(DynamicsStyle::denser); }, DynamicsStyle::denser);
}

struct LateSourceCase {
    std::string name;
    PreviewSource from;
    PreviewSource to;
};

void PrintTo(const LateSourceCase& late, std::ostream* out) {
    *out << late.name;
}

class LateSourceSwitchWindow : public LateSwitchWindow,
                               public ::testing::WithParamInterface<LateSourceCase> {};

TEST_P(LateSourceSwitchWindow, GoesOnFromWhereThePlayerIsAndBack) {
    const auto& [name, from, to] = GetParam();
    playAtThirty(from);
    playOnWhileTheWindowLoads([&] { vm->playbackFeed().setPreviewSource(to); }, heardOn(to));
    // The audio switched from is still in memory there: the switch back sounds at once where the player is.
    for (int i = 0; i < 4; ++i) tick(false);
    const double before = position();
    vm->playbackFeed().setPreviewSource(from);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), before, 1 / kRate);
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(heardOn(from)), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    LateSwitchWindow, LateSourceSwitchWindow,
    ::testing::Values(LateSourceCase{"MasterToOriginal", PreviewSource::mastered, PreviewSource::original},
                      LateSourceCase{"OriginalToMaster", PreviewSource::original, PreviewSource::mastered}),
    [](const ::testing::TestParamInfo<LateSourceCase>& info) { return info.param.name; });

// A seek made before the switch's window lands wins: inside the opening window of the source switched to
// (served from memory) or where it must be read itself.
class SeekBeforeLateSourceSwitchWindow
    : public LateSwitchWindow,
      public ::testing::WithParamInterface<std::tuple<LateSourceCase, double>> {};

TEST_P(SeekBeforeLateSourceSwitchWindow, Wins) {
    const auto& [sources, seekTo] = GetParam();
    playAtThirty(sources.from);
    vm->playbackFeed().setPreviewSource(sources.to);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    tick(false);
    vm->playbackFeed().seekPlayback(seekTo);
    harness.runAllWork();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), seekTo, 1 / kRate);
    EXPECT_FALSE(vm->isPreparingPlayback());
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(heardOn(sources.to)), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    LateSwitchWindow, SeekBeforeLateSourceSwitchWindow,
    ::testing::Combine(::testing::Values(LateSourceCase{"MasterToOriginal", PreviewSource::mastered,
                                                        PreviewSource::original},
                                         LateSourceCase{"OriginalToMaster", PreviewSource::original,
                                                        PreviewSource::mastered}),
                       ::testing::Values(10.0, 25.0)),
    [](const ::testing::TestParamInfo<std::tuple<LateSourceCase, double>>& info) {
        return std::get<0>(info.param).name + "At" +
               std::to_string(static_cast<int>(std::get<1>(info.param)));
    });

// A switch made 1.5 s before the end of the loaded window, on a machine where its read takes longer than
// that: what plays is read on past that end and goes on without a silent frame; the switch's audio then
// takes over where the player is.
struct NearEndCase {
    std::string name;
    PreviewSource from;
    std::function<void(MasteringStudioViewModel&)> change;
    std::optional<DynamicsStyle> heard;
    std::optional<DynamicsStyle> chosen;
};

void PrintTo(const NearEndCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchNearTheLoadedEnd : public LateSwitchWindow, public ::testing::WithParamInterface<NearEndCase> {
protected:
    // Silent frames among the last `frames` the device played.
    size_t silentFrames(size_t frames) {
        const auto captured = devices.back()->captured();
        if (captured.empty()) return frames;
        const std::vector<float>& left = captured[0];
        size_t silent = 0;
        for (size_t i = left.size() > frames ? left.size() - frames : 0; i < left.size(); ++i)
            silent += left[i] == 0.0f ? 1 : 0;
        return silent + (left.size() < frames ? frames - left.size() : 0);
    }
};

TEST_P(SwitchNearTheLoadedEnd, PlaysOnWithoutSilenceThenTakesTheNewAudioAtThePlayhead) {
    const NearEndCase& c = GetParam();
    start(c.from);
    // A window of the audio heard at 20-36 s, past the other's opening window; the streaming read after it
    // waits.
    vm->playbackFeed().seekPlayback(20);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    harness.runUntilIdle();
    play();
    const double loadedEnd = player.playbackState().playbackSnapshot().loadedEnd;
    ASSERT_LT(loadedEnd, kTrackSeconds - 2);
    while (position() < loadedEnd - 1.5) tick(false);

    c.change(*vm);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    // What plays is read on (its read is quick); the switch's read still waits.
    harness.runUntilIdle();
    while (harness.pool().runNextLabelled("heard window")) harness.runUntilIdle();
    size_t silent = 0;
    const size_t frames = static_cast<size_t>(kRate * 0.05);
    for (int i = 0; i < 50; ++i) {  // 2.5 s: a second past the end of what was loaded at the switch
        tick(false);
        silent += silentFrames(frames);
    }
    EXPECT_EQ(silent, 0u) << "silence while the switch waited";
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), loadedEnd + 1, 0.06);
    EXPECT_NEAR(heardScale(), rampScaleOf(c.heard), 1e-3) << "not the audio heard before the switch";
    ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());

    // The switch's read lands (after the player's own read at the loaded end, which the switch cancelled).
    const double landing = position();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    harness.runUntilIdle();
    while (harness.pool().runNextLabelled("window load")) harness.runUntilIdle();
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), landing, 1 / kRate);
    tick(false);
    EXPECT_EQ(silentFrames(frames), 0u);
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchNearTheLoadedEnd,
                         ::testing::Values(NearEndCase{"BalancedToDense", PreviewSource::mastered,
                                                       [](MasteringStudioViewModel& vm) {
                                                           vm.selectMasterVersion(DynamicsStyle::denser);
                                                       },
                                                       DynamicsStyle::moreDynamic, DynamicsStyle::denser},
                                           NearEndCase{"MasterToOriginal", PreviewSource::mastered,
                                                       [](MasteringStudioViewModel& vm) {
                                                           vm.playbackFeed().setPreviewSource(
                                                               PreviewSource::original);
                                                       },
                                                       DynamicsStyle::moreDynamic, std::nullopt},
                                           NearEndCase{"OriginalToMaster", PreviewSource::original,
                                                       [](MasteringStudioViewModel& vm) {
                                                           vm.playbackFeed().setPreviewSource(
                                                               PreviewSource::mastered);
                                                       },
                                                       std::nullopt, DynamicsStyle::moreDynamic}),
                         [](const ::testing::TestParamInfo<NearEndCase>& info) { return info.param.name; });

// A window read ahead for a switch serves it only while enough of it lies ahead of the playhead: the player
// asks for the next window as soon as it holds one this short, and on a busy machine that read takes a
// while. A window whose end is (nearly) reached is not switched to: the audio heard plays on until the
// switch's own window is in, then that takes over where the player is. Played at 30 s with the switch
// windows read there ([30, 36 s)); the switch is made `ahead` before their end (negative: past it, inside
// the tolerance a window is taken with); the reads after the switch wait for a second.
struct EndingWindowCase {
    std::string name;
    PreviewSource from;
    std::function<void(MasteringStudioViewModel&)> change;
    std::optional<DynamicsStyle> heard;
    std::optional<DynamicsStyle> chosen;
    double ahead;
    bool takenAtOnce;  // the stored window is switched to at the click
};

void PrintTo(const EndingWindowCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchWindowNearItsEnd : public LateSwitchWindow,
                               public ::testing::WithParamInterface<EndingWindowCase> {};

TEST_P(SwitchWindowNearItsEnd, IsSwitchedToOnlyWithAudioAheadAndNothingFallsSilent) {
    const EndingWindowCase& c = GetParam();
    start(c.from);
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    runSwitchReads();
    const PlaybackWindowTarget target = c.chosen ? version(*c.chosen) : original();
    ASSERT_TRUE(hasWindow(target));
    const double end = window(target).availableStartTime() + window(target).availableDuration();
    ASSERT_NEAR(end, 36, 1 / kRate);
    play();
    while (position() < end - c.ahead - 1e-6) tick(false);  // the reads the ticks start wait

    c.change(*vm);
    EXPECT_EQ(vm->playbackFeed().playbackWindowHydrationTask.isValid(), !c.takenAtOnce);
    // A second on a machine too busy to read anything: no silent frame, and the audio heard is the one
    // switched to only when its window was taken.
    const size_t before = devices.back()->captured()[0].size();
    for (int i = 0; i < 20; ++i) tick(false);
    const auto captured = devices.back()->captured();
    const std::vector<float>& left = captured[0];
    size_t silent = 0;
    for (size_t i = before; i < left.size(); ++i) silent += left[i] == 0.0f ? 1 : 0;
    EXPECT_EQ(silent, 0u) << "silent frames in the second after the switch";
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(heardScale(), rampScaleOf(c.takenAtOnce ? c.chosen : c.heard), 1e-3);

    // The reads land: the audio switched to plays on from where the player is.
    const double landing = position();
    harness.runAllWork();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), landing, 1 / kRate);
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    tick(false);
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchWindowNearItsEnd,
    ::testing::ValuesIn([] {
        struct Change {
            std::string name;
            PreviewSource from;
            std::function<void(MasteringStudioViewModel&)> change;
            std::optional<DynamicsStyle> heard, chosen;
        };
        const std::vector<Change> changes = {
            {"BalancedToDense", PreviewSource::mastered,
             [](MasteringStudioViewModel& vm) { vm.selectMasterVersion(DynamicsStyle::denser); },
             DynamicsStyle::moreDynamic, DynamicsStyle::denser},
            {"MasterToOriginal", PreviewSource::mastered,
             [](MasteringStudioViewModel& vm) {
                 vm.playbackFeed().setPreviewSource(PreviewSource::original);
             },
             DynamicsStyle::moreDynamic, std::nullopt},
            {"OriginalToMaster", PreviewSource::original,
             [](MasteringStudioViewModel& vm) {
                 vm.playbackFeed().setPreviewSource(PreviewSource::mastered);
             },
             std::nullopt, DynamicsStyle::moreDynamic},
        };
        struct Place {
            std::string name;
            double ahead;
            bool taken;
        };
        const std::vector<Place> places = {{"FourSecondsBeforeItsEnd", 4.0, true},
                                           {"AlmostAtItsEnd", 0.05, false},
                                           {"JustPastItsEnd", -0.1, false}};
        std::vector<EndingWindowCase> cases;
        for (const Change& change : changes)
            for (const Place& place : places)
                cases.push_back(EndingWindowCase{change.name + place.name, change.from, change.change,
                                                 change.heard, change.chosen, place.ahead, place.taken});
        return cases;
    }()),
    [](const ::testing::TestParamInfo<EndingWindowCase>& info) { return info.param.name; });

TEST_F(SwitchWindows, WindowIsTakenWithinATenthOfASecondOutsideItsRangeButNotFifth) {
    start(PreviewSource::original);
    const Uuid id = ids.front();
    vm->playbackFeed().seekPlayback(10);
    runSwitchReads();
    ASSERT_TRUE(hasWindow(version(DynamicsStyle::punchier)));
    EXPECT_FALSE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                       DynamicsStyle::punchier, 9.8));
    EXPECT_FALSE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                       DynamicsStyle::punchier, 16.2));
    EXPECT_FALSE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(
        id, PreviewSource::mastered, DynamicsStyle::punchier, std::nan("")));
    EXPECT_TRUE(hasWindow(version(DynamicsStyle::punchier)));  // kept for a later switch
    const auto taken = vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                             DynamicsStyle::punchier, 9.9);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->reference.options.dynamics, DynamicsStyle::punchier);
    EXPECT_FALSE(hasWindow(version(DynamicsStyle::punchier)));
    // Each version keeps its own window; past its end (or nearly at it) a window has nothing to play on
    // with, so it is not taken there (SwitchWindowNearItsEnd), but stays for a switch where it has.
    EXPECT_FALSE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                       DynamicsStyle::denser, 16.1));
    EXPECT_TRUE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                      DynamicsStyle::denser, 12));
}

struct StaleCase {
    std::string name;
    // The track's id and the other track's.
    std::function<void(MasteringStudioViewModel&, const Uuid&, const Uuid&)> change;
};

void PrintTo(const StaleCase& stale, std::ostream* out) {
    *out << stale.name;
}

class StaleSwitchWindows : public SwitchWindows, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleSwitchWindows, AreNeverSwitchedToAndTheSwitchLoadsItsOwn) {
    start(PreviewSource::original);
    const Uuid id = ids.front();
    vm->playbackFeed().seekPlayback(10);
    runSwitchReads();
    ASSERT_TRUE(hasWindow(version(DynamicsStyle::neutral)));
    GetParam().change(*vm, id, ids[1]);
    harness.runUntilIdle();
    EXPECT_FALSE(vm->playbackFeed().takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered,
                                                                       DynamicsStyle::neutral, 10));
    EXPECT_FALSE(hasWindow(version(DynamicsStyle::neutral)));
}

INSTANTIATE_TEST_SUITE_P(
    SwitchWindows, StaleSwitchWindows,
    ::testing::Values(
        StaleCase{"AfterAVersionSwitch",
                  [](MasteringStudioViewModel& vm, const Uuid& id, const Uuid&) {
                      vm.playbackFeed().bumpMasterVersionSelectionGeneration(id);
                  }},
        StaleCase{"OfATrackNoLongerSelected",
                  [](MasteringStudioViewModel& vm, const Uuid& id, const Uuid& other) {
                      // Leaving the track drops its windows; one put back afterwards
                      // must still be refused by the take step itself.
                      const PlaybackWindowTarget target{id, PreviewSource::mastered, DynamicsStyle::neutral};
                      const PrefetchedPlaybackWindow kept =
                          vm.playbackFeed().prefetchedSwitchPlaybackWindows.at(target);
                      vm.selectTrack(other);
                      EXPECT_TRUE(vm.playbackFeed().prefetchedSwitchPlaybackWindows.empty());
                      vm.playbackFeed().prefetchedSwitchPlaybackWindows[target] = kept;
                  }},
        StaleCase{"OfAVersionRenderedAgain",
                  [](MasteringStudioViewModel& vm, const Uuid& id, const Uuid&) {
                      ASSERT_TRUE(vm.renderedMasters().persist(rampClip(0.3), id,
                                                           masterVersionDefaults(DynamicsStyle::neutral),
                                                           DynamicsStyle::neutral, false));
                  }},
        StaleCase{"WhoseFormatTheSourceCannotPlayBeside",
                  [](MasteringStudioViewModel& vm, const Uuid& id, const Uuid&) {
                      vm.store().originalClips[id] = rampClip(1.0, kRate * 2);
                  }}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

TEST_F(SwitchWindows, ReadsEndingAfterTheSelectionMovedOrTheirCancellationStoreNothing) {
    start(PreviewSource::original);
    vm->playbackFeed().seekPlayback(10);
    ASSERT_EQ(waitingSwitchReads(), 3u);
    // One read is replaced by a newer request for the same target (its result is dropped), then the
    // selection moves while the others are under way.
    vm->playbackFeed().prefetchSwitchPlaybackWindows(20);
    EXPECT_EQ(waitingSwitchReads(), 7u);  // Balanced too: its resident window ends at 16
    ASSERT_TRUE(harness.pool().runNextLabelled("switch window"));  // the older Open read
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(window(version(DynamicsStyle::neutral)).availableStartTime(), 0);  // still the one at 0
    EXPECT_DOUBLE_EQ(vm->playbackFeed()
                         .switchPlaybackWindowPrefetchRequests.at(version(DynamicsStyle::neutral))
                         .targetTime,
                     20);
    vm->selectTrack(ids[1]);
    EXPECT_TRUE(vm->playbackFeed().switchPlaybackWindowPrefetchTasks.empty());
    EXPECT_TRUE(vm->playbackFeed().switchPlaybackWindowPrefetchRequests.empty());
    runSwitchReads();
    EXPECT_TRUE(vm->playbackFeed().prefetchedSwitchPlaybackWindows.empty());
    // A result reaching the store step for a track that is not selected is dropped as well.
    vm->playbackFeed().storeSwitchPlaybackWindow(Outcome<HydratedPlaybackWindow>(HydratedPlaybackWindow{
                                                     vm->store().audioReferences.at(ids.front()),
                                                     PreviewSource::original, rampClip(1.0), std::nullopt}),
                                                 original(), 0, 10);
    EXPECT_TRUE(vm->playbackFeed().prefetchedSwitchPlaybackWindows.empty());
}

// The user seeks and switches to the original before the seek's window is read, while an original switch
// window covering the target is already in: the original plays at the target, as the version switch does,
// not from where the player still was. The window begins 2 s before the target, so that only the target
// (not the window's start, nor the player's old place clamped into it) puts the playhead there.
TEST_F(SwitchWindows, OriginalMasterSwitchWhileASeekLoadsPlaysTheOriginalAtTheTarget) {
    start();
    play();
    tick();
    vm->playbackFeed().prefetchSwitchPlaybackWindows(28);  // read ahead near where the user goes next
    runSwitchReads();
    ASSERT_TRUE(hasWindow(original()));
    ASSERT_NEAR(window(original()).availableStartTime(), 28, 1 / kRate);
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();  // the seek's own window waits on the pool
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    ASSERT_TRUE(hasWindow(original()));
    ASSERT_LT(position(), 1.0);

    vm->playbackFeed().setPreviewSource(PreviewSource::original);
    EXPECT_NEAR(position(), 30, 0.2);
    EXPECT_TRUE(player.isPlaying());
    harness.runAllWork();  // the seek's read ends: it was cancelled and moves nothing
    EXPECT_NEAR(position(), 30, 0.2);
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(std::nullopt), 1e-3);
}

TEST_F(SwitchWindows, OriginalMasterSwitchTakesTheOriginalWindowOutsideTheResidentOne) {
    start();
    vm->playbackFeed().seekPlayback(30);
    harness.runAllWork();  // the master window at 30 lands, then the switch windows there
    ASSERT_TRUE(hasWindow(original()));
    play();
    tick();
    const double before = position();
    vm->playbackFeed().setPreviewSource(PreviewSource::original);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), before, 1 / kRate);
    devices.back()->pump(100, 100);
    EXPECT_NEAR(heardScale(), rampScaleOf(std::nullopt), 1e-3);
}

}  // namespace
}  // namespace zantoro::test
