// The user's newest transport action wins over audio that lands later, in whatever order the reads end:
// a stop stays a stop, a click keeps its place, an opening window never takes a seek's place, and a source
// switch that cannot be read names what plays again. The reads wait on the manual pool and land in the
// order each case gives; the versions are told apart by their samples.

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/pcm_buffer.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

std::optional<DynamicsStyle> heardOn(PreviewSource source) {
    return source == PreviewSource::mastered ? std::optional(DynamicsStyle::moreDynamic) : std::nullopt;
}

class TransportIntent : public PlayingSongFixture {
protected:
    // A long song with its original and all four versions on disk, on screen on `preview`, and a second
    // song with its original only. The opening windows are read unless `readOpening` is false (they then
    // wait on the pool).
    void start(PreviewSource preview, bool readOpening = true) {
        id = Uuid::random();
        otherID = Uuid::random();
        openStudio({storeSong(id, "Song", preview, true),
                    storeSong(otherID, "Other song", PreviewSource::original, false)},
                   id);
        if (!readOpening) return;
        while (harness.pool().runNextLabelled("preview")) harness.runUntilIdle();
        // The studio opens on the original.
        if (preview == PreviewSource::mastered) vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
        runLabel("switch window");
    }
    // Playing `source` at 30.2 s, far past the opening windows; the switch reads there wait.
    void playAtThirty(PreviewSource source) {
        start(source);
        vm->playbackFeed().seekPlayback(30);
        runLabel("window load");
        play();
        for (int i = 0; i < 4; ++i) tick();
        ASSERT_NEAR(position(), 30.2, 0.02);
    }
    std::filesystem::path sourceFile() const { return folders.audio() / (id.text() + "-source.float32.wav"); }

    void play() {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
    }
    void tick() { pumpTick(); }
    // The reads land in this order (each label's oldest first), then whatever else waits.
    void landInOrder(const std::vector<std::string>& labels) {
        harness.runUntilIdle();
        for (const std::string& label : labels) {
            ASSERT_TRUE(harness.pool().runNextLabelled(label)) << "no " << label << " read waits";
            harness.runUntilIdle();
        }
        harness.runAllWork();
    }

    Uuid id;
    Uuid otherID;  // a second song, its original only
};

// --- A stop pressed while a read is in flight stays a stop when the read lands ---

enum class InFlight {
    seekWhilePlaying,
    sourceSwitchWhilePlaying,
    playRequestAfterASeek,
    versionSwitchWhilePlaying
};

struct StopCase {
    std::string name;
    InFlight inFlight;
    std::vector<std::string> order;  // the reads as they land
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopWhileAReadIsInFlight : public TransportIntent, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileAReadIsInFlight, IsNeverUndoneWhenTheReadLands) {
    const StopCase& c = GetParam();
    switch (c.inFlight) {
        case InFlight::seekWhilePlaying:
            start(PreviewSource::mastered);
            play();
            tick();
            vm->playbackFeed().seekPlayback(30);
            break;
        case InFlight::sourceSwitchWhilePlaying:
            ASSERT_NO_FATAL_FAILURE(playAtThirty(PreviewSource::mastered));
            vm->playbackFeed().setPreviewSource(PreviewSource::original);
            break;
        case InFlight::playRequestAfterASeek:
            start(PreviewSource::mastered);
            vm->playbackFeed().seekPlayback(30);
            ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(),
                      PlaybackPreparationResult::loading);
            ASSERT_TRUE(vm->isPreparingPlayback());
            break;
        case InFlight::versionSwitchWhilePlaying:
            start(PreviewSource::mastered);
            vm->playbackFeed().seekPlayback(8);  // past the switch windows read at 0
            runLabel("window load");
            play();
            tick();
            vm->selectMasterVersion(DynamicsStyle::denser);
            break;
    }
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    tick();
    vm->playbackFeed().stopPlayback(/*returnToStart=*/true);  // Space
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(vm->isPreparingPlayback());

    ASSERT_NO_FATAL_FAILURE(landInOrder(c.order));
    EXPECT_FALSE(player.isPlaying()) << "playback started again when the read landed";
    const double stopped = position();
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(vm->isPreparingPlayback());
    EXPECT_DOUBLE_EQ(position(), stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StopWhileAReadIsInFlight,
    ::testing::Values(StopCase{"SeekWindow", InFlight::seekWhilePlaying, {"window load"}},
                      StopCase{"SourceSwitchWindow", InFlight::sourceSwitchWhilePlaying, {"window load"}},
                      StopCase{
                          "PlayRequestWaitingForASeek", InFlight::playRequestAfterASeek, {"window load"}},
                      StopCase{"VersionSwitchWindowThenWholeMaster",
                               InFlight::versionSwitchWhilePlaying,
                               {"window load", "master restore"}},
                      StopCase{"VersionSwitchWholeMasterThenWindow",
                               InFlight::versionSwitchWhilePlaying,
                               {"master restore", "window load"}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// --- A click on the waveform keeps its place whichever audio lands first ---

struct ClickCase {
    std::string name;
    bool playing;
    std::vector<std::string> order;
};

void PrintTo(const ClickCase& c, std::ostream* out) {
    *out << c.name;
}

class ClickWhileAVersionLoads : public TransportIntent, public ::testing::WithParamInterface<ClickCase> {};

// A version switch reads the new master whole; the click's own window reads its place. Whichever lands
// first, the playhead ends at the click, and the new version is heard there.
TEST_P(ClickWhileAVersionLoads, KeepsItsPlace) {
    const ClickCase& c = GetParam();
    start(PreviewSource::mastered);
    vm->playbackFeed().seekPlayback(8);  // past the switch windows read at 0
    runLabel("window load");
    if (c.playing) play();
    tick();
    vm->selectMasterVersion(DynamicsStyle::denser);
    tick();
    vm->playbackFeed().seekPlayback(30);  // the click
    ASSERT_NO_FATAL_FAILURE(landInOrder(c.order));
    EXPECT_NEAR(position(), 30, 1 / kRate);
    EXPECT_EQ(player.isPlaying(), c.playing);
    if (!c.playing) play();
    tick();
    EXPECT_NEAR(position(), 30.05, 0.01);
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::denser), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ClickWhileAVersionLoads,
    ::testing::Values(ClickCase{"PlayingWholeMasterFirst", true, {"master restore", "window load"}},
                      ClickCase{"PlayingWindowFirst", true, {"window load", "master restore"}},
                      ClickCase{"PausedWholeMasterFirst", false, {"master restore", "window load"}},
                      ClickCase{"PausedWindowFirst", false, {"window load", "master restore"}}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

// --- The opening window never takes the place of a seek's ---

struct OpeningCase {
    std::string name;
    PreviewSource source;
    bool openingFirst;
};

void PrintTo(const OpeningCase& c, std::ostream* out) {
    *out << c.name;
}

class SeekBeforeTheOpeningWindow : public TransportIntent,
                                   public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(SeekBeforeTheOpeningWindow, KeepsThePlayheadAtTheSeek) {
    const OpeningCase& c = GetParam();
    start(c.source, /*readOpening=*/false);
    ASSERT_EQ(vm->store().previewSource.get(), PreviewSource::original);  // the studio opens on it
    vm->playbackFeed().seekPlayback(30);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    harness.runUntilIdle();
    if (c.openingFirst) {
        runLabel("preview");
        runLabel("window load");
    } else {
        runLabel("window load");
        runLabel("preview");
    }
    harness.runAllWork();
    EXPECT_NEAR(position(), 30, 1 / kRate);
    const Float32AudioClipPtr resident = vm->playbackFeed().residentClip(id, PreviewSource::original);
    ASSERT_NE(resident, nullptr);
    EXPECT_EQ(vm->store().loadedPreviewClipID, resident->id());
    play();
    tick();
    EXPECT_NEAR(position(), 30.05, 0.01);
    EXPECT_NEAR(heardScale(), rampScaleOf(std::nullopt), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Orders, SeekBeforeTheOpeningWindow,
                         ::testing::Values(OpeningCase{"OpeningWindowLast", PreviewSource::original, false},
                                           OpeningCase{"OpeningWindowFirst", PreviewSource::original, true}),
                         [](const ::testing::TestParamInfo<OpeningCase>& info) { return info.param.name; });

// --- A source switch whose audio cannot be read ---

struct FailedSwitchCase {
    std::string name;
    PreviewSource from;
    PreviewSource to;
};

void PrintTo(const FailedSwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class SourceSwitchThatCannotBeRead : public TransportIntent,
                                     public ::testing::WithParamInterface<FailedSwitchCase> {};

// Until the switch's audio is in, the picker shows the switch as pending and the previous audio plays on;
// when it cannot be read, the picker names what plays again and the user is told why.
TEST_P(SourceSwitchThatCannotBeRead, NamesWhatPlaysAndSaysWhy) {
    const FailedSwitchCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playAtThirty(c.from));
    const std::filesystem::path gone =
        c.to == PreviewSource::original
            ? sourceFile()
            : folders.audio() / masterAudioFilename(id, DynamicsStyle::moreDynamic);
    std::filesystem::remove(gone);
    vm->playbackFeed().setPreviewSource(c.to);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    const auto& pending = vm->store().pendingPreviewSwitch.get();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->heard, c.from);
    EXPECT_EQ(pending->chosen, c.to);
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(heardOn(c.from)), 1e-3);  // what plays on while it is read

    landInOrder({"window load"});
    EXPECT_EQ(vm->store().previewSource.get(), c.from);
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, "error.previewFailed.title");
    EXPECT_EQ(vm->store().presentedError.get()->message, "error.previewSwitchFailed");
    EXPECT_TRUE(player.isPlaying());
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(heardOn(c.from)), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceSwitchThatCannotBeRead,
    ::testing::Values(FailedSwitchCase{"MasterToOriginal", PreviewSource::mastered, PreviewSource::original},
                      FailedSwitchCase{"OriginalToMaster", PreviewSource::original, PreviewSource::mastered}),
    [](const ::testing::TestParamInfo<FailedSwitchCase>& info) { return info.param.name; });

// --- A version switch that cannot be read ---

enum class MeanwhileAction { none, anotherVersion, stop, seek, selection };

struct FailedVersionCase {
    std::string name;
    MeanwhileAction meanwhile;
    std::vector<std::string> order;  // the reads of the chosen version (and what follows) as they land
};

void PrintTo(const FailedVersionCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionSwitchThatCannotBeRead : public TransportIntent,
                                      public ::testing::WithParamInterface<FailedVersionCase> {
protected:
    // `told`: what the alert says; "… so Balanced plays on" only while it does.
    void expectToldAndBackOnBalanced(const std::string& told = "error.previewSwitchFailed") {
        EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
        EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::moreDynamic)
            << "the version that could not be read is still named";
        EXPECT_EQ(vm->store().currentMasterVersion(id), DynamicsStyle::moreDynamic);
        EXPECT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);
        ASSERT_TRUE(vm->store().presentedError.get()) << "nothing told";
        EXPECT_EQ(vm->store().presentedError.get()->message, told);
    }
};

// Balanced plays at 30 s and Dense's file is gone: the switch to Dense waits for its window and its whole
// file. Whichever read fails first undoes it: the buttons name Balanced again, the user is told, and
// Balanced plays on. An action made before the failure lands keeps its own effect.
TEST_P(VersionSwitchThatCannotBeRead, GoesBackToTheVersionHeardAndSaysWhy) {
    const FailedVersionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playAtThirty(PreviewSource::mastered));
    std::filesystem::remove(folders.audio() / masterAudioFilename(id, DynamicsStyle::denser));
    vm->selectMasterVersion(DynamicsStyle::denser);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    const auto& pending = vm->store().pendingPreviewSwitch.get();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, DynamicsStyle::denser);
    EXPECT_EQ(pending->heardVersion, DynamicsStyle::moreDynamic);
    tick();
    EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::moreDynamic), 1e-3);  // Balanced plays on meanwhile

    switch (c.meanwhile) {
        case MeanwhileAction::none:
            break;
        case MeanwhileAction::anotherVersion:
            vm->selectMasterVersion(DynamicsStyle::punchier);
            break;
        case MeanwhileAction::stop:
            vm->playbackFeed().stopPlayback(/*returnToStart=*/false);
            break;
        case MeanwhileAction::seek:
            vm->playbackFeed().seekPlayback(20);
            break;
        case MeanwhileAction::selection:
            vm->selectTrack(otherID);
            break;
    }
    ASSERT_NO_FATAL_FAILURE(landInOrder(c.order));

    switch (c.meanwhile) {
        case MeanwhileAction::none:
            expectToldAndBackOnBalanced();
            EXPECT_TRUE(player.isPlaying());
            tick();
            EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::moreDynamic), 1e-3);
            break;
        case MeanwhileAction::anotherVersion:
            // Punchy is the newest choice: Dense's failure is nobody's business any more.
            EXPECT_FALSE(vm->store().presentedError.get());
            EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
            EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::punchier);
            EXPECT_TRUE(player.isPlaying());
            tick();
            EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::punchier), 1e-3);
            break;
        case MeanwhileAction::stop: {
            expectToldAndBackOnBalanced("error.previewSwitchFailedPaused");
            EXPECT_FALSE(player.isPlaying()) << "the stop was undone";
            play();
            tick();
            EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::moreDynamic), 1e-3);
            break;
        }
        case MeanwhileAction::seek:
            // The seek's own read of Dense fails too: the seek is served in Balanced, where it asked.
            expectToldAndBackOnBalanced();
            EXPECT_TRUE(player.isPlaying());
            EXPECT_NEAR(position(), 20, 0.06);
            tick();
            EXPECT_NEAR(heardScale(), rampScaleOf(DynamicsStyle::moreDynamic), 1e-3);
            break;
        case MeanwhileAction::selection:
            // The other song is the user's now: nothing about the song left behind is told or pending.
            EXPECT_EQ(vm->store().selectedTrackID.get(), otherID);
            EXPECT_FALSE(vm->store().presentedError.get());
            EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OrdersAndActions, VersionSwitchThatCannotBeRead,
    ::testing::Values(
        FailedVersionCase{"WindowFailsFirst", MeanwhileAction::none, {"window load", "master restore"}},
        FailedVersionCase{"WholeFileFailsFirst", MeanwhileAction::none, {"master restore", "window load"}},
        FailedVersionCase{"AnotherVersionChosenMeanwhile", MeanwhileAction::anotherVersion, {"window load"}},
        FailedVersionCase{"StoppedMeanwhileWindowFailsFirst", MeanwhileAction::stop, {"window load"}},
        FailedVersionCase{"StoppedMeanwhileWholeFileFailsFirst", MeanwhileAction::stop, {"master restore"}},
        FailedVersionCase{"SeekMeanwhile", MeanwhileAction::seek, {"window load"}},
        FailedVersionCase{"AnotherSongSelectedMeanwhile", MeanwhileAction::selection, {}}),
    [](const ::testing::TestParamInfo<FailedVersionCase>& info) { return info.param.name; });

// --- Another song leaving takes only its own reads with it ---

enum class Waiting { playOnAClick, sourceSwitch, versionSwitch };
enum class Leaving { removal, renderCleanUp };

struct OtherSongCase {
    std::string name;
    Waiting waiting;
    Leaving leaving;
};

void PrintTo(const OtherSongCase& c, std::ostream* out) {
    *out << c.name;
}

class AnotherSongLeaves : public TransportIntent, public ::testing::WithParamInterface<OtherSongCase> {};

// The selected song waits for a window (a play on a click, an A/B, a version switch); the other song is
// removed, or a render's clean-up lets it go. The selected song's read still lands and does what it was for.
TEST_P(AnotherSongLeaves, WhileTheSelectedSongWaitsItsReadStillLands) {
    const OtherSongCase& c = GetParam();
    std::optional<DynamicsStyle> expected;
    switch (c.waiting) {
        case Waiting::playOnAClick:
            start(PreviewSource::mastered);
            vm->playbackFeed().seekPlayback(30);
            ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(),
                      PlaybackPreparationResult::loading);
            expected = DynamicsStyle::moreDynamic;
            break;
        case Waiting::sourceSwitch:
            ASSERT_NO_FATAL_FAILURE(playAtThirty(PreviewSource::mastered));
            vm->playbackFeed().setPreviewSource(PreviewSource::original);
            ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());
            expected = std::nullopt;
            break;
        case Waiting::versionSwitch:
            ASSERT_NO_FATAL_FAILURE(playAtThirty(PreviewSource::mastered));
            vm->selectMasterVersion(DynamicsStyle::denser);
            ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());
            expected = DynamicsStyle::denser;
            break;
    }
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    if (c.leaving == Leaving::removal)
        vm->removeTrack(otherID);
    else
        vm->playbackFeed().releaseTrackResources(otherID);
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid()) << "the selected song's read went";
    // The window lands (before anything else the switch reads) and does what it was read for.
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    harness.runUntilIdle();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->isPreparingPlayback()) << "still preparing";
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get()) << "the switch did not take over";
    harness.runAllWork();
    const double landed = position();
    EXPECT_GT(landed, 29.9);
    tick();
    EXPECT_NEAR(position(), landed + 0.05, 1 / kRate);
    EXPECT_NEAR(heardScale(), rampScaleOf(expected), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, AnotherSongLeaves,
    ::testing::Values(OtherSongCase{"PlayOnAClickThenRemoval", Waiting::playOnAClick, Leaving::removal},
                      OtherSongCase{"SourceSwitchThenRemoval", Waiting::sourceSwitch, Leaving::removal},
                      OtherSongCase{"VersionSwitchThenRemoval", Waiting::versionSwitch, Leaving::removal},
                      OtherSongCase{"PlayOnAClickThenCleanUp", Waiting::playOnAClick, Leaving::renderCleanUp},
                      OtherSongCase{"SourceSwitchThenCleanUp", Waiting::sourceSwitch, Leaving::renderCleanUp},
                      OtherSongCase{"VersionSwitchThenCleanUp", Waiting::versionSwitch,
                                    Leaving::renderCleanUp}),
    [](const ::testing::TestParamInfo<OtherSongCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
