// Long tracks come back from the library as 16 s windows: these tests drive the view model on the
// runtime's doubles and the hand-driven null device, and decide the order in which reads finish.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/pcm_buffer.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro::test {
namespace {

// Runs the view model through launch, seeking, hovering, streaming, A/B switches and re-mastering,
// with the test releasing the background reads by label. The fixture writes ramp songs to disk,
// names them in a manifest and starts the view model on it, while the null devices capture what is
// played. A typical test lands the opening window, makes one or more requests, lets the reads
// finish in a chosen order, then checks the resident clip, the playhead and the samples. Since a
// sample's value names its frame, a gap, a repeat or a wrong source shows up as a number.
constexpr double kRate = 4000.0;
// Long enough that one 16 s window cannot hold a song: streaming needs windows at 0, 10, 20 and 30
// s, the last one reaching past the end. At 4000 Hz this is 160000 frames, far below 2^24, so the
// frame numbers stay exact in a float.
constexpr double kTrackSeconds = 40.0;

// Left = frame index / 2^24 (exact in float), right = its negative: every output sample names its frame.
float rampSample(size_t frame, double scale = 1.0) {
    // Frame 4000 becomes 4000 / 2^24, and multiplying the sample by 2^24 gives 4000 back. The
    // scales used here (1, 0.5 and 0.25) are powers of two, so they cost no precision either.
    return static_cast<float>(scale * static_cast<double>(frame) / 16777216.0);
}

// Builds a stereo clip whose scale tells which audio it is: 1 for the source, 0.5 for the stored
// master, 0.25 for the master rendered again in a later test.
Float32AudioClipPtr rampClip(double seconds, double scale = 1.0) {
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        channels[0][i] = rampSample(i, scale);
        channels[1][i] = -rampSample(i, scale);
    }
    auto buffer = PcmBuffer::fromChannels(kRate, channels);
    return Float32AudioClip::fromBuffer(std::move(*buffer), "wav");
}

// Member order matters here. The player is built with a device factory that uses `devices` and
// `played`, and it takes the harness and the settings, so those are declared before it. The view
// model comes after the player it is given.
class PlaybackWindowsTest : public ::testing::Test {
protected:
    PlaybackWindowsTest()
        : settings(folders.root.path() / "settings.json"),
          player(
              [this] {
                  NullAudioOutputDevice::Options options;
                  // Without capturing there would be no samples for allPlayed() and heardScale()
                  // to read.
                  options.capturesOutput = true;
                  auto device = std::make_unique<NullAudioOutputDevice>(options);
                  // The player drops its previous device when it makes this one: keep what it played.
                  if (!devices.empty()) appendCaptured(*devices.back());
                  // The player owns the device, and the fixture keeps a bare pointer. Once a newer
                  // device has been made, the older pointers must not be followed, so their output
                  // is copied out before this line adds the new one.
                  devices.push_back(device.get());
                  return device;
              },
              harness.scheduler(), harness.clock(), settings, [](std::string_view) {}) {}
    // The view model goes first, while the player, service and folders it was given still exist.
    // What it left queued is then discarded instead of run.
    ~PlaybackWindowsTest() override {
        vm.reset();
        harness.discardAll();
    }

    // Long tracks stored with their source (and a master at half the level), the first one selected.
    MasteringStudioViewModel& start(int tracks = 1, bool withMaster = false,
                                    PreviewSource preview = PreviewSource::original) {
        // Needs at least one track, because the manifest selects `ids.front()`. The ids are
        // appended, so a test that starts a second time must clear them first, or the front id
        // would name a song the new manifest does not hold.
        std::vector<nlohmann::json> stored;
        for (int i = 0; i < tracks; ++i) {
            const Uuid id = Uuid::random();
            ids.push_back(id);
            auto track = storedTrack(id, "Song " + std::to_string(i));
            track["duration"] = kTrackSeconds;
            track["previewSource"] = preview == PreviewSource::mastered ? "Mastered" : "Original Track";
            writeClipFile(*source, folders.audio() / (id.text() + "-source.float32.wav"));
            // The reference and the file go together: the manifest entry names the master, and the
            // file at that name holds the ramp at half scale.
            if (withMaster) {
                track["hasMasteredAudio"] = true;
                track["masteredFilename"] = id.text() + "-master.float32.wav";
                writeClipFile(*master, folders.audio() / (id.text() + "-master.float32.wav"));
            }
            stored.push_back(track);
        }
        writeManifest(folders.manifest(), storedManifest(stored, ids.front()));
        // Nothing is read on this call alone: the opening reads wait in the pool until a test runs
        // them, which lets tests act before any audio is in memory.
        vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), StudioFolders::keys()});
        return *vm;
    }

    // Launch, then the opening windows land (and the streaming read after them waits).
    void startWithOpeningWindow(int tracks = 1, bool withMaster = false,
                                PreviewSource preview = PreviewSource::original) {
        start(tracks, withMaster, preview);
        // The harness is made idle before the first read is asked for and after each one, so that
        // a read's result is delivered, and follow-up work posted, before the loop looks for
        // another. Reads with other labels stay waiting, and several tests rely on the streaming
        // one still being there.
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("preview")) harness.runUntilIdle();
        // The studio opens on the original.
        if (preview == PreviewSource::mastered) {
            vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
            harness.runUntilIdle();
        }
    }

    // Looks at the first stored track whatever is selected. Tests that select the second track ask
    // the feed by id instead.
    Float32AudioClipPtr resident(PreviewSource source = PreviewSource::original) const {
        return vm->playbackFeed().residentClip(ids.front(), source);
    }
    double position() { return player.playbackState().playbackSnapshot().position; }
    NullAudioOutputDevice& device() { return *devices.back(); }
    // Called while the old device still exists, as its samples go with it. Channels beyond the
    // second are ignored because `played` has room for two.
    void appendCaptured(const NullAudioOutputDevice& used) {
        const auto captured = used.captured();
        for (size_t channel = 0; channel < captured.size() && channel < 2; ++channel)
            played[channel].insert(played[channel].end(), captured[channel].begin(), captured[channel].end());
    }
    // Everything every device played, in order.
    std::vector<std::vector<float>> allPlayed() {
        // Works on a copy, so it can be called repeatedly: the live device's samples are added to
        // the result and not to `played`, which receives them when that device is replaced.
        auto result = played;
        const auto captured = device().captured();
        for (size_t channel = 0; channel < captured.size() && channel < 2; ++channel)
            result[channel].insert(result[channel].end(), captured[channel].begin(), captured[channel].end());
        return result;
    }
    // Runs one waiting read and delivers its result, and returns false if no read with that label
    // was waiting. A test that needs to act between the read and its delivery calls the pool
    // directly instead.
    bool runLabelled(std::string_view label) {
        const bool ran = harness.pool().runNextLabelled(label);
        harness.runUntilIdle();
        return ran;
    }

    void play() {
        // The audio at the playhead must already be resident. If the feed answers anything but
        // ready, the assertion leaves this helper before the player is started.
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        player.playbackState().setTransientMute(false);
        player.play();
    }
    // The scale of the ramp the device played last (1 for the source, 0.5 for the stored master).
    double heardScale() {
        // Divides the last sample by the frame it must have come from, which is one before the
        // playhead. With 100 frames played from 31 s the playhead is at frame 124100 and the last
        // sample is frame 124099; a value of 31024.75 / 2^24 there gives 0.25. Returns 0 when
        // nothing was captured, and needs the playhead to be more than one frame into the song.
        const auto captured = device().captured();
        if (captured.empty() || captured[0].empty()) return 0;
        const double frame = std::round(position() * kRate) - 1;
        return static_cast<double>(captured[0].back()) * 16777216.0 / frame;
    }

    // One display tick's worth of audio, the tick, then every read that is waiting.
    void playTick() {
        // 0.05 s at 4000 Hz is 200 frames. The audio is consumed before the clock moves, so the
        // tick sees the new playhead, and a read it asks for lands before the next audio is
        // pulled.
        device().pump(static_cast<size_t>(kRate * 0.05), 100);
        harness.advance(std::chrono::milliseconds(50));
        harness.runAllWork();
    }

    Float32AudioClipPtr source = rampClip(kTrackSeconds);
    Float32AudioClipPtr master = rampClip(kTrackSeconds, 0.5);
    StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    FakeMasteringService service;
    std::vector<NullAudioOutputDevice*> devices;  // only the last one lives
    // Two empty channels, not one channel holding the value 2: an int does not convert implicitly
    // to a vector of floats, so the braces select the size constructor.
    std::vector<std::vector<float>> played{2};
    AudioPreviewEngine player;
    std::unique_ptr<MasteringStudioViewModel> vm;
    std::vector<Uuid> ids;
};

// Checks the state on both sides of the first read: no clip but a registered task before it, a 16
// s partial clip loaded in the player and no task after it.
TEST_F(PlaybackWindowsTest, RestartKeepsNothingResidentAndTheOpeningWindowComesFromDisk) {
    start();
    EXPECT_EQ(resident(), nullptr);
    EXPECT_TRUE(vm->playbackFeed().audioPreviewHydrationTasks.count(ids.front()));
    harness.runUntilIdle();
    ASSERT_TRUE(runLabelled("preview source window"));
    ASSERT_NE(resident(), nullptr);
    EXPECT_FALSE(resident()->isComplete());
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 0);
    EXPECT_DOUBLE_EQ(resident()->availableDuration(), 16);
    EXPECT_EQ(vm->store().loadedPreviewClipID, resident()->id());
    // The next window is asked for 6 s before the loaded end.
    ASSERT_TRUE(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest);
    // The opening window ends at 16 s, and 16 - 6 = 10, so the next window will overlap this one
    // by 6 s.
    EXPECT_DOUBLE_EQ(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest->targetTime, 10);
    EXPECT_FALSE(vm->playbackFeed().audioPreviewHydrationTasks.count(ids.front()));
}

// A seek to 30 s cannot be served from the 0-16 s window. The playhead gets there when the window
// has been read, and the new window starts exactly at the target.
TEST_F(PlaybackWindowsTest, SeekOutsideTheWindowLoadsTheWindowThereWithoutPlaying) {
    startWithOpeningWindow();
    vm->playbackFeed().seekPlayback(30);
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    // A seek while paused is not a request to play, so the track must not be shown as preparing,
    // and the landing window must not start the player.
    EXPECT_FALSE(vm->store().isPreparingSelectedTrackPlayback());
    harness.runUntilIdle();
    ASSERT_TRUE(runLabelled("window load"));
    ASSERT_NE(resident(), nullptr);
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 30);
    EXPECT_NEAR(position(), 30, 1 / kRate);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_FALSE(vm->store().presentedError.get());
}

// A load belongs to the version generation it was started under. Raising the generation while the
// read waits makes its result stale, so neither the clip nor the playhead may change.
TEST_F(PlaybackWindowsTest, WindowArrivingAfterAVersionSwitchIsDroppedAndKeepsTheTaskField) {
    startWithOpeningWindow();
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    const AnyTaskHandle load = vm->playbackFeed().playbackWindowHydrationTask;
    vm->playbackFeed().bumpMasterVersionSelectionGeneration(ids.front());
    ASSERT_TRUE(runLabelled("window load"));
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 0);
    // The stale result leaves the handle alone as well. By the time such a result lands, the field
    // could already hold a newer load, and clearing it would lose track of that one.
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask == load);
    EXPECT_NEAR(position(), 0, 1 / kRate);
}

TEST_F(PlaybackWindowsTest, WindowOfALoadCancelledAfterItsReadIsNeverApplied) {
    startWithOpeningWindow();
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    // Goes to the pool directly because runLabelled() would also deliver the result, leaving no
    // moment for a cancel between the read and its application.
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));  // read done, result posted
    vm->playbackFeed().playbackWindowHydrationTask.cancel();
    // Delivers the posted result after the cancel. The opening window, starting at 0, must still
    // be the resident one.
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 0);
}

// Covers three ways a window can lose its track: deselected while the read waits, handed directly
// to the apply step for an unselected track, and removed while the read waits.
TEST_F(PlaybackWindowsTest, NoWindowIsAppliedToATrackThatWasDeselectedOrRemoved) {
    startWithOpeningWindow(2);
    const Uuid first = ids.front();
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    vm->selectTrack(ids[1]);
    harness.runUntilIdle();
    // The read still runs after the selection moved on, so it is the check on landing, not the
    // absence of a read, that protects the first track's clip.
    ASSERT_TRUE(runLabelled("window load"));
    EXPECT_DOUBLE_EQ(vm->playbackFeed().residentClip(first, PreviewSource::original)->availableStartTime(),
                     0);

    // A window that reaches the apply step for a track that is not selected (or gone) is not stored,
    // and only clears the pending play request when it was asked to play.
    HydratedPlaybackWindow window{
        vm->store().audioReferences.at(first), PreviewSource::original,
        Float32AudioClip::fromBuffer(PcmBuffer(source->pcmBuffer()), "wav", 40.0, false), std::nullopt};
    // Sets up a play request waiting on the unselected track, so that the apply step below has
    // something to clear.
    vm->store().pendingPreviewPlayback = true;
    vm->store().preparingPlaybackTrackID = first;
    vm->playbackFeed().applyHydratedPlaybackWindow(
        Outcome<HydratedPlaybackWindow>(window),
        PlaybackWindowApply{first, PreviewSource::original, 0, 30, true, true, false});
    EXPECT_DOUBLE_EQ(vm->playbackFeed().residentClip(first, PreviewSource::original)->availableStartTime(),
                     0);
    EXPECT_FALSE(vm->store().preparingPlaybackTrackID.get());

    // The selected track is removed while its window is read.
    vm->playbackFeed().seekPlayback(35);
    harness.runUntilIdle();
    // Removal happens with the read still queued. Running the remaining work must not bring a clip
    // back for a track that is gone.
    vm->removeTrack(ids[1]);
    harness.runAllWork();
    EXPECT_EQ(vm->playbackFeed().residentClip(ids[1], PreviewSource::original), nullptr);
}

// Play pressed before any audio is in memory is remembered: the call answers loading, and the
// landing of the opening window starts the player without a second press.
TEST_F(PlaybackWindowsTest, PlayBeforeTheAudioArrivesIsServedWhenItLands) {
    start();
    EXPECT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::loading);
    EXPECT_TRUE(vm->store().isPreparingSelectedTrackPlayback());
    harness.runUntilIdle();
    ASSERT_TRUE(runLabelled("preview source window"));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().isPreparingSelectedTrackPlayback());
    device().pump(400, 100);
    const auto captured = allPlayed();
    ASSERT_EQ(captured[0].size(), 400u);
    // The 400th sample is frame 399, so playback began on frame 0 with no silence ahead of it.
    EXPECT_EQ(captured[0][399], rampSample(399));
}

TEST_F(PlaybackWindowsTest, PlayWhileAWindowLoadsMarksThePlayRequestAndStartsNoSecondLoad) {
    startWithOpeningWindow();
    vm->playbackFeed().seekPlayback(30);
    // The handle is kept to show below that the play request joined this load: an equal handle
    // afterwards means the load was not replaced.
    const AnyTaskHandle load = vm->playbackFeed().playbackWindowHydrationTask;
    // The request is for 31 s while the load in flight is for 30 s. The window being read will
    // serve it, so the request just adds the wish to play.
    vm->playbackFeed().handlePlaybackWindowRequest(31);
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask == load);
    EXPECT_TRUE(vm->store().isPreparingSelectedTrackPlayback());
    harness.runAllWork();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().isPreparingSelectedTrackPlayback());
}

// Plays through all the window changes with reads landing promptly, then compares the complete
// output with the ramp, sample by sample.
TEST_F(PlaybackWindowsTest, StreamingCrossesWindowsWithoutGapOrRepeatedSample) {
    startWithOpeningWindow();
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    player.playbackState().setTransientMute(false);
    player.play();
    std::vector<double> windowStarts{resident()->availableStartTime()};
    // 39 / 0.05 = 780 ticks, which is 156000 frames. Stopping a second before the end keeps the
    // end of the track out of the comparison.
    const int ticks = static_cast<int>((kTrackSeconds - 1) / 0.05);
    for (int i = 0; i < ticks; ++i) {
        playTick();
        // Records a start when the resident window changes, so the list holds one entry per window
        // in the order they were installed.
        if (resident()->availableStartTime() != windowStarts.back())
            windowStarts.push_back(resident()->availableStartTime());
    }
    // Each window starts 6 s before the previous one ends: 16 - 6 = 10, 26 - 6 = 20, 36 - 6 = 30.
    EXPECT_EQ(windowStarts, (std::vector<double>{0, 10, 20, 30}));
    // The last window reaches the end: nothing more is read.
    EXPECT_FALSE(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest);

    const auto output = allPlayed();
    const std::vector<float>& left = output[0];
    const std::vector<float>& right = output[1];
    ASSERT_EQ(left.size(), static_cast<size_t>(ticks) * 200);
    for (size_t frame = 0; frame < left.size(); ++frame) {
        // Exact equality is intended: sample n must be frame n. A single dropped, repeated or
        // silent frame at a window change would shift or break the sequence from there on.
        ASSERT_EQ(left[frame], rampSample(frame)) << "frame " << frame;
        ASSERT_EQ(right[frame], -rampSample(frame)) << "frame " << frame;
    }
}

// A streamed window normally waits until the playhead needs it. Here the playhead, at 12 s, is
// already inside the window starting at 10 s when it lands, so it becomes resident straight away
// and nothing is held back.
TEST_F(PlaybackWindowsTest, StreamingWindowArrivingAtThePlayheadIsAdoptedAtOnce) {
    startWithOpeningWindow();
    ASSERT_TRUE(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest);
    vm->playbackFeed().seekPlayback(12);  // inside the opening window: the player moves at once
    player.playbackState().setTransientMute(false);
    player.play();
    ASSERT_TRUE(runLabelled("streaming window"));
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 10);
    EXPECT_FALSE(vm->playbackFeed().prefetchedStreamingPlaybackWindow);
    EXPECT_NEAR(position(), 12, 1 / kRate);
    EXPECT_TRUE(player.isPlaying());
    // The window after it is asked for at once.
    ASSERT_TRUE(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest);
    // The adopted window covers 10-26 s, and 26 - 6 = 20.
    EXPECT_DOUBLE_EQ(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest->targetTime, 20);
}

// Hovering starts a read once the pointer has rested for 0.12 s, and moving the pointer starts
// that wait again.
TEST_F(PlaybackWindowsTest, HoverReadsTheWindowUnderThePointerAfterItRestsAndASeekAdoptsIt) {
    startWithOpeningWindow();
    vm->playbackFeed().prefetchPlaybackWindow(0.5);
    harness.advance(std::chrono::milliseconds(60));
    vm->playbackFeed().prefetchPlaybackWindow(0.75);  // moved on before 0.12 s: the first read never starts
    // 119 ms after the second call is 179 ms after the first. Nothing may be queued yet, which
    // shows both that the first wait was dropped and that the second began at its own call. One
    // more millisecond queues the read.
    harness.advance(std::chrono::milliseconds(119));
    EXPECT_EQ(harness.pool().pendingCount(WorkPriority::utility), 0u);
    harness.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(harness.pool().pendingCount(WorkPriority::utility), 1u);
    ASSERT_TRUE(runLabelled("hover window"));
    ASSERT_TRUE(vm->playbackFeed().prefetchedPlaybackWindow);
    // The fraction is of the whole track: 0.75 x 40 s = 30 s.
    EXPECT_DOUBLE_EQ(vm->playbackFeed().prefetchedPlaybackWindow->targetTime, 30);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowPrefetchTask.isValid());

    // Hovering over what is resident reads nothing.
    vm->playbackFeed().prefetchPlaybackWindow(0.1);
    // 0.1 is 4 s, inside the opening window. 200 ms is well past the resting time, so a read that
    // was going to start would be queued by now.
    harness.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.pool().pendingCount(WorkPriority::utility), 0u);

    vm->playbackFeed().seekPlaybackToFraction(0.8);  // 32 s, inside the hovered window: no read
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 30);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_NEAR(position(), 32, 1 / kRate);
}

// A prefetched window carries the generation it was read under. After the version changes, a seek
// into its range has to read again instead of using it.
TEST_F(PlaybackWindowsTest, HoverWindowOfAnOlderGenerationIsNotAdopted) {
    startWithOpeningWindow();
    vm->playbackFeed().prefetchPlaybackWindow(0.75);
    harness.advance(std::chrono::milliseconds(120));
    ASSERT_TRUE(runLabelled("hover window"));
    ASSERT_TRUE(vm->playbackFeed().prefetchedPlaybackWindow);
    vm->playbackFeed().bumpMasterVersionSelectionGeneration(ids.front());
    vm->playbackFeed().seekPlayback(31);
    EXPECT_TRUE(vm->playbackFeed().prefetchedPlaybackWindow);  // kept, but it no longer matches
    EXPECT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
}

// First switches between two windows that both cover the playhead, then repeats the switch at 25
// s, where the master has to be read.
TEST_F(PlaybackWindowsTest, SwitchingOriginalAndMasterKeepsThePositionWithinOneBlock) {
    startWithOpeningWindow(1, true);
    ASSERT_NE(resident(PreviewSource::mastered), nullptr);
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    player.playbackState().setTransientMute(false);
    player.play();
    // 40 ticks of 0.05 s bring the playhead to about 2 s, inside the opening windows of both
    // versions.
    for (int i = 0; i < 40; ++i) playTick();
    const double before = position();
    ASSERT_GT(before, 1.9);
    vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
    // 512 frames at 4000 Hz is 0.128 s, the most the playhead may move across a switch.
    EXPECT_NEAR(position(), before, 512 / kRate);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());  // the master window covers it
    vm->playbackFeed().setPreviewSource(PreviewSource::original);
    EXPECT_NEAR(position(), before, 512 / kRate);

    // Outside the resident windows the switch loads the window at the playhead and plays on there.
    vm->playbackFeed().seekPlayback(25);
    harness.runAllWork();
    const double at = position();
    vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
    harness.runAllWork();
    EXPECT_NEAR(position(), at, 512 / kRate);
    // The master's window begins on the frame at or just before the playhead, hence the rounding
    // down to a whole frame.
    EXPECT_DOUBLE_EQ(resident(PreviewSource::mastered)->availableStartTime(), std::floor(at * kRate) / kRate);
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(PlaybackWindowsTest, MasterWindowOfATrackWithoutMasterFailsWithoutReading) {
    start(1, true);
    // The master file is on disk and named by the reference: only the recorded "no master" stops the
    // read (a read would return a window).
    PersistedAudioReference reference = vm->store().audioReferences.at(ids.front());
    ASSERT_TRUE(std::filesystem::exists(folders.audio() / *reference.masteredFilename));
    // Changes a local copy, so the store and the files on disk still describe a master.
    reference.hasMasteredAudio = false;
    try {
        vm->playbackFeed().playbackWindowReader()(reference, PreviewSource::mastered, 0);
        // Records a failure and returns from the test. It does not throw an Error, so the handler
        // below cannot hide it.
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "Zantoro.LibraryAudio");
        EXPECT_EQ(error.code, 7);
    }
}

// A second request for the same whole track joins the first, and the complete clip takes
// precedence over a window whichever lands later.
TEST_F(PlaybackWindowsTest, WholeTrackReadIsSharedByItsRequestsAndSupersedesThePreview) {
    start();
    const Uuid id = ids.front();
    EXPECT_TRUE(vm->playbackFeed().requestAudioHydration(id, false));
    // Also true, as the track is being loaded, but the count below shows that no further read was
    // queued.
    EXPECT_TRUE(vm->playbackFeed().requestAudioHydration(id, false));
    harness.runUntilIdle();
    EXPECT_EQ(harness.pool().pendingCount(), 2u);  // the opening window and one whole-track read
    ASSERT_TRUE(runLabelled("whole track"));
    EXPECT_FALSE(vm->playbackFeed().audioHydrationTasks.count(id));
    // The opening window's task is dropped when the whole track lands, even though its read is
    // still waiting in the pool.
    EXPECT_FALSE(vm->playbackFeed().audioPreviewHydrationTasks.count(id));
    ASSERT_NE(resident(), nullptr);
    EXPECT_TRUE(resident()->isComplete());
    EXPECT_EQ(vm->store().library.get().front().waveformValues, resident()->waveformValues());
    // The opening window read after it never replaces the complete clip.
    harness.runAllWork();
    EXPECT_TRUE(resident()->isComplete());
    // With the complete source resident there is nothing to request, so the answer turns to false.
    EXPECT_FALSE(vm->playbackFeed().requestAudioHydration(id, true));
}

TEST_F(PlaybackWindowsTest, MasteringARestoredTrackReadsItsWholeSourceFirst) {
    startWithOpeningWindow();
    vm->masterSelectedTrack();
    // The 16 s window is not enough to render from. The command first asks for the rest of the
    // source, and the service is not called yet.
    EXPECT_EQ(service.calls, 0);
    harness.runAllWork();
    ASSERT_NE(resident(), nullptr);
    EXPECT_TRUE(resident()->isComplete());
    EXPECT_EQ(service.calls, 1);  // the render starts once the source is in
}

TEST_F(PlaybackWindowsTest, SourceThatCannotBeReadForMasteringIsAnAlert) {
    startWithOpeningWindow();
    // The opening window is already in memory, so the missing file comes to light when mastering
    // asks for the whole source.
    std::filesystem::remove(folders.audio() / (ids.front().text() + "-source.float32.wav"));
    vm->masterSelectedTrack();
    harness.runAllWork();
    EXPECT_EQ(service.calls, 0);
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, "error.libraryTrackFailed.title");
    // A failed read must give up its task entry too, or the track would go on looking as if it
    // were loading.
    EXPECT_FALSE(vm->playbackFeed().audioHydrationTasks.count(ids.front()));
}

TEST_F(PlaybackWindowsTest, LoopOutsideTheWindowIsWidenedAndPlaysFromItsStartOnceLoaded) {
    startWithOpeningWindow();
    // The range is 0.2 s long and lies beyond the 0-16 s window, so it has to be widened to 0.5 s
    // and also read. The checks take the start from the player, since widening may move it.
    vm->playbackFeed().setLoopRange(PreviewLoopRange{20.0, 20.2}, true, true);
    ASSERT_TRUE(player.loopRange());
    EXPECT_NEAR(player.loopRange()->end - player.loopRange()->start, 0.5, 1e-9);
    EXPECT_TRUE(vm->store().isPreparingSelectedTrackPlayback());
    harness.runAllWork();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(position(), player.loopRange()->start, 1 / kRate);
    EXPECT_LE(resident()->availableStartTime(), player.loopRange()->start);
}

TEST_F(PlaybackWindowsTest, SeekWhilePlayingIntoTheStreamedWindowInstallsItWithoutReading) {
    startWithOpeningWindow();
    // With the playhead at 0 the streamed window of 10-26 s is not needed yet, so it is held as
    // prefetched instead of being installed.
    ASSERT_TRUE(runLabelled("streaming window"));
    ASSERT_TRUE(vm->playbackFeed().prefetchedStreamingPlaybackWindow);
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    player.playbackState().setTransientMute(false);
    player.play();
    // 24 s is outside the resident 0-16 s but inside the held 10-26 s, so the seek installs that
    // window at once and the player keeps going.
    vm->playbackFeed().seekPlayback(24);
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 10);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_NEAR(position(), 24, 1 / kRate);
    EXPECT_TRUE(player.isPlaying());
}

// Two seeks before the first one's window lands: whatever order the loads and the clicks take, the
// playhead ends where the last click put it, and playing stays playing.
struct TwoSeeks {
    std::string name;
    // 5 s lies in the opening window and 22 s in neither the opening window nor the one read for
    // 30 s. Once that one has replaced the opening window, 5 s needs a read as well.
    double second;
    // True runs the waiting work before the second seek, so the first window is resident by then.
    // False leaves the first load in flight when the second seek arrives.
    bool firstLandsBetween;
    bool playing;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const TwoSeeks& seeks, std::ostream* out) {
    *out << seeks.name;
}

class LastSeekWins : public PlaybackWindowsTest, public ::testing::WithParamInterface<TwoSeeks> {};

// The first target is 30 s in all the cases. No audio is pumped after the seeks, so the playhead
// must be within one frame of the second target even in the playing cases.
TEST_P(LastSeekWins, ThePlayheadEndsAtTheLastTarget) {
    const TwoSeeks& seeks = GetParam();
    startWithOpeningWindow();
    if (seeks.playing) play();
    vm->playbackFeed().seekPlayback(30);
    if (seeks.firstLandsBetween) harness.runAllWork();
    vm->playbackFeed().seekPlayback(seeks.second);
    harness.runAllWork();
    EXPECT_NEAR(position(), seeks.second, 1 / kRate);
    EXPECT_EQ(player.isPlaying(), seeks.playing);
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    EXPECT_FALSE(vm->store().isPreparingSelectedTrackPlayback());
    ASSERT_TRUE(vm->playbackFeed().residentClip(ids.front(), PreviewSource::original));
    EXPECT_TRUE(clipCovers(*resident(), seeks.second, 0));
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    PlaybackWindowsTest, LastSeekWins,
    ::testing::Values(TwoSeeks{"BackIntoTheResidentWindowBeforeTheLoadLands", 5, false, false},
                      TwoSeeks{"BackIntoTheResidentWindowWhilePlaying", 5, false, true},
                      TwoSeeks{"BackAfterTheFirstLoadLanded", 5, true, false},
                      TwoSeeks{"ElsewhereOutsideBeforeTheLoadLands", 22, false, true},
                      TwoSeeks{"ElsewhereOutsideAfterTheFirstLoadLanded", 22, true, false}),
    [](const ::testing::TestParamInfo<TwoSeeks>& info) { return info.param.name; });

TEST_F(PlaybackWindowsTest, AdoptingAHoverWindowCancelsTheLoadOfAnEarlierSeek) {
    startWithOpeningWindow();
    vm->playbackFeed().prefetchPlaybackWindow(0.75);
    harness.advance(std::chrono::milliseconds(120));
    ASSERT_TRUE(runLabelled("hover window"));
    // 22 s is in neither the opening window nor the hovered one, so this seek starts a load that
    // the next seek has to overrule.
    vm->playbackFeed().seekPlayback(22);
    ASSERT_TRUE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    vm->playbackFeed().seekPlayback(31);  // inside the hovered window
    EXPECT_FALSE(vm->playbackFeed().playbackWindowHydrationTask.isValid());
    // Gives anything left of the 22 s load its chance to land. If it still counted, it would pull
    // the playhead back from 31 s.
    harness.runAllWork();
    EXPECT_NEAR(position(), 31, 1 / kRate);
    EXPECT_DOUBLE_EQ(resident()->availableStartTime(), 30);
}

// Hover a spot of a track's master, select another track, master the first again, come back and click
// the hovered spot: what plays is the new master, never the window read of the old one.
TEST_F(PlaybackWindowsTest, WindowsReadBeforeAReMasterAreNeverPlayedAfterIt) {
    startWithOpeningWindow(2, true, PreviewSource::mastered);
    const Uuid first = ids.front();
    vm->playbackFeed().prefetchPlaybackWindow(0.75);
    harness.advance(std::chrono::milliseconds(120));
    ASSERT_TRUE(runLabelled("hover window"));
    ASSERT_TRUE(vm->playbackFeed().prefetchedPlaybackWindow);

    // Leaving the track drops its hovered window at once. This is the first of two guards; the
    // generation raised below is the other.
    vm->selectTrack(ids[1]);
    EXPECT_FALSE(vm->playbackFeed().prefetchedPlaybackWindow);
    // What a new render of the first track does to it.
    const uint64_t generation = vm->playbackFeed().masterVersionSelectionGeneration(first);
    vm->selection().releaseTrackResources(first);
    EXPECT_GT(vm->playbackFeed().masterVersionSelectionGeneration(first), generation);
    // The new master has a quarter of the source's level where the old one has half, so the scale
    // heard at the end tells which of them is playing.
    ASSERT_TRUE(vm->renderedMasters().persist(rampClip(kTrackSeconds, 0.25), first,
                                              vm->store().library.get().front().options,
                                              DynamicsStyle::moreDynamic, true));
    harness.advance(std::chrono::seconds(1));  // the first track's clips are let go
    harness.runAllWork();
    // Confirms that no clip of the old master remains in memory, so what plays below must have
    // been read after the new one was stored.
    ASSERT_EQ(vm->playbackFeed().residentClip(first, PreviewSource::mastered), nullptr);

    vm->selectTrack(first);
    harness.advance(std::chrono::milliseconds(100));
    harness.runAllWork();
    vm->playbackFeed().seekPlayback(31);
    harness.runAllWork();
    play();
    device().pump(100, 100);
    // 0.5 here would mean that a window of the old master was played.
    EXPECT_NEAR(heardScale(), 0.25, 1e-3);
}

TEST_F(PlaybackWindowsTest, ReleasingOrRemovingATrackDropsItsPrefetchedWindows) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "released");
        // A second start in the same test has to undo the first by hand: clear the ids, let the
        // view model go, then discard its queued work, as the destructor does.
        ids.clear();
        vm.reset();
        harness.discardAll();
        startWithOpeningWindow(2);
        const Uuid first = ids.front();
        vm->playbackFeed().prefetchPlaybackWindow(0.75);
        harness.advance(std::chrono::milliseconds(120));
        ASSERT_TRUE(runLabelled("hover window"));
        ASSERT_TRUE(runLabelled("streaming window"));
        // Both kinds of read-ahead must be held before the track goes, or the checks that they
        // were dropped would prove nothing.
        ASSERT_TRUE(vm->playbackFeed().prefetchedPlaybackWindow &&
                    vm->playbackFeed().prefetchedStreamingPlaybackWindow);
        if (remove)
            vm->removeTrack(first);
        else
            vm->selection().releaseTrackResources(first);
        EXPECT_FALSE(vm->playbackFeed().prefetchedPlaybackWindow);
        EXPECT_FALSE(vm->playbackFeed().prefetchedStreamingPlaybackWindow);
        // The request for the next window goes as well, so that no later tick starts a read for a
        // track that has been let go.
        EXPECT_FALSE(vm->playbackFeed().streamingPlaybackWindowPrefetchRequest);
    }
}

// The song's file goes (deleted, or its drive unplugged) while a window of it plays: playback stops at
// the end of what was loaded and the user is told once.
TEST_F(PlaybackWindowsTest, AudioThatDisappearsWhilePlayingStopsAtTheLoadedEndWithOneMessage) {
    startWithOpeningWindow();
    play();
    std::filesystem::remove(folders.audio() / (ids.front().text() + "-source.float32.wav"));
    // 400 ticks are 20 s, more than the 16 s that were loaded. The limit ends the loop if the
    // player fails to stop by itself.
    for (int i = 0; i < 400 && player.isPlaying(); ++i) playTick();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_NEAR(position(), 16, 0.1);
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, "error.previewFailed.title");
    // The alert's id is kept because a second alert with the same title would look no different;
    // an unchanged id after 2 s more of ticks shows that the message was not raised again.
    const Uuid shown = vm->store().presentedError.get()->id;
    for (int i = 0; i < 40; ++i) playTick();
    EXPECT_EQ(vm->store().presentedError.get()->id, shown);
    EXPECT_FALSE(vm->store().isPreparingSelectedTrackPlayback());
}

// Clearing the play request of one track leaves another track's request alone (only a request for
// that track, or any when none is named, is cleared).
TEST_F(PlaybackWindowsTest, ClearingThePlayRequestOfAnotherTrackKeepsTheWaitingOne) {
    start(2);
    const Uuid waiting = ids[0];
    struct Case {
        const char* name;
        std::optional<Uuid> cleared;
        bool kept;
    };
    for (const Case& c : {Case{"another track", ids[1], true}, Case{"the waiting track", waiting, false},
                          Case{"any track", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the cases that clear the request leave nothing for the
        // next one to act on.
        vm->store().pendingPreviewPlayback = true;
        vm->store().preparingPlaybackTrackID = waiting;
        vm->store().clearPreparingPlayback(c.cleared);
        EXPECT_EQ(vm->store().pendingPreviewPlayback, c.kept);
        // The flag and the track id must change together: either both are kept or both are
        // cleared.
        EXPECT_EQ(vm->store().preparingPlaybackTrackID.get().has_value(), c.kept);
    }
}

// After a relaunch only the openings of the source and the master are in memory. Whatever asks the
// hydration entry point then brings in the whole of the one on screen, and its arrival brings the other.
TEST_F(PlaybackWindowsTest, WithBothOpeningsResidentTheEntryPointLoadsTheWholeOfWhatIsOnScreen) {
    for (const PreviewSource preview : {PreviewSource::mastered, PreviewSource::original}) {
        SCOPED_TRACE(preview == PreviewSource::mastered ? "master on screen" : "original on screen");
        ids.clear();
        vm.reset();
        harness.discardAll();
        startWithOpeningWindow(1, true, preview);
        const Uuid id = ids.front();
        ASSERT_TRUE(resident(PreviewSource::mastered));
        ASSERT_FALSE(resident(PreviewSource::mastered)->isComplete());
        ASSERT_FALSE(resident(PreviewSource::original)->isComplete());
        // True means that a load was started. Which task map holds the id then shows that the
        // version on screen is read first.
        EXPECT_TRUE(vm->playbackFeed().beginAudioHydrationIfNeeded(vm->store().library.get().front(), false));
        if (preview == PreviewSource::mastered)
            EXPECT_TRUE(vm->playbackFeed().masteredHydrationTasks.count(id));
        else
            EXPECT_TRUE(vm->playbackFeed().audioHydrationTasks.count(id));
        // One run is enough for both versions, as the arrival of the first asks for the second.
        harness.runAllWork();
        EXPECT_TRUE(resident(PreviewSource::mastered)->isComplete());
        EXPECT_TRUE(resident(PreviewSource::original)->isComplete());
        EXPECT_EQ(vm->store().library.get().front().stage, RenderStage::ready);
        // Nothing is left to load.
        EXPECT_FALSE(
            vm->playbackFeed().beginAudioHydrationIfNeeded(vm->store().library.get().front(), false));
        EXPECT_FALSE(vm->playbackFeed().hasHydrationTask(id));
    }
}

TEST_F(PlaybackWindowsTest, AControlChangeAfterARelaunchGetsTheExactLiveWaveform) {
    startWithOpeningWindow(1, true, PreviewSource::mastered);
    const Uuid id = ids.front();
    // Changes one option on a track with just its opening windows in memory. An exact live
    // waveform needs the whole master, so the change has to bring that in first.
    vm->controls().setMasteringOption(&MasteringOptions::air, 0.4);
    vm->controls().commitMasteringControlChange();
    harness.runAllWork();
    // Lets work that waits on a timer come due; the run after it finishes whatever that queued.
    harness.advance(std::chrono::seconds(1));
    harness.runAllWork();
    EXPECT_TRUE(resident(PreviewSource::mastered)->isComplete());
    const auto& previews = vm->store().realtimeMasteredPreviews.get();
    // The list can hold previews of other options too, so this looks for one that is of this
    // track, marked exact and made with the options now in force.
    const bool exact = std::any_of(previews.begin(), previews.end(), [&](const auto& entry) {
        return entry.first.trackID == id && entry.second.isExact &&
               entry.second.options == vm->store().options.get();
    });
    EXPECT_TRUE(exact);
}

// A window of a master and the whole master read from the same file come back with the same options
// when the reference records none for the version: the version's defaults.
TEST_F(PlaybackWindowsTest, MasterWithoutRecordedOptionsReadsAsItsVersionsDefaultsWindowOrWhole) {
    startWithOpeningWindow(1, true, PreviewSource::mastered);
    const Uuid id = ids.front();
    PersistedAudioReference reference = vm->store().audioReferences.at(id);
    reference.lastRenderedOptions.reset();
    reference.lastRenderedVersionOptions.clear();
    // A decoy: if either path fell back to the controls, it would report air as 0.9 and differ
    // from the defaults.
    reference.options.air = 0.9;  // the controls, not what the master was rendered with
    const MasteringOptions defaults = masterVersionDefaults(reference.options.dynamics);

    const HydratedPlaybackWindow window =
        vm->playbackFeed().playbackWindowReader()(reference, PreviewSource::mastered, 0);
    ASSERT_TRUE(window.restoredRenderedOptions);
    EXPECT_EQ(*window.restoredRenderedOptions, defaults);

    // The whole-master restore takes its reference from the store, so the altered copy must be put
    // there before it is asked for. The direct window read above was simply handed it.
    vm->store().audioReferences[id] = reference;
    ASSERT_TRUE(vm->playbackFeed().startPrioritizedMasterRestore(id, false));
    harness.runUntilIdle();
    ASSERT_TRUE(runLabelled("master restore"));
    ASSERT_TRUE(vm->store().library.get().front().lastRenderedOptions);
    EXPECT_EQ(*vm->store().library.get().front().lastRenderedOptions, defaults);
}

}  // namespace
}  // namespace zantoro::test
