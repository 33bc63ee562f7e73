// The playback feed on its own: a studio store, the runtime's doubles and a player on the null device,
// no view model. What it announces is recorded; the tests decide when each read finishes.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/pcm_buffer.h"
#include "studio/support/studio_fixtures.h"
#include "studio/support/studio_world.h"

namespace zantoro::test {
namespace {

constexpr double kRate = 4000.0;
constexpr double kSeconds = 40.0;

Float32AudioClipPtr rampClip(double seconds) {
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        channels[0][i] = static_cast<float>(static_cast<double>(i) / 16777216.0);
        channels[1][i] = -channels[0][i];
    }
    auto buffer = PcmBuffer::fromChannels(kRate, channels);
    return Float32AudioClip::fromBuffer(std::move(*buffer), "wav");
}

class PlaybackFeedTest : public ::testing::Test, protected StudioWorld {
protected:
    PlaybackFeedTest() {
        // Two 40 s songs with their sources on disk, the first selected; nothing of them is in memory.
        std::vector<MasterTrack> tracks = songs({"First", "Second"}, kSeconds);
        for (const MasterTrack& track : tracks) {
            writeClipFile(*source, folders.audio() / (track.id.text() + "-source.float32.wav"));
            store.audioReferences[track.id] = makeReference(track);
        }
        first = tracks[0].id;
        second = tracks[1].id;
        putInLibrary(std::move(tracks));
        store.previewSource.setInitial(PreviewSource::original);

        PlaybackFeed::Events events;
        events.problem = [this](UserFacingError error) { problems.push_back(error.message); };
        events.previewLoaded = [this](bool) { ++previewsLoaded; };
        makeFeed(std::move(events)).installPlaybackWindowHandlers();
    }

    bool runLabelled(std::string_view label) {
        const bool ran = harness.pool().runNextLabelled(label);
        harness.runUntilIdle();
        return ran;
    }
    // The selected song's opening window is read and given to the player.
    void openFirstSong() {
        feed->reloadPreview(false, std::nullopt, false, std::nullopt);
        harness.runUntilIdle();
        while (runLabelled("preview")) {
        }
        ASSERT_NE(resident(first), nullptr);
        ASSERT_FALSE(resident(first)->isComplete());
        ASSERT_EQ(store.loadedPreviewClipID, resident(first)->id());
    }
    Float32AudioClipPtr resident(const Uuid& id) const {
        return store.residentClip(id, PreviewSource::original);
    }
    double position() { return player.playbackState().playbackSnapshot().position; }

    Float32AudioClipPtr source = rampClip(kSeconds);
    Uuid first;
    Uuid second;
    std::vector<std::string> problems;
    int previewsLoaded = 0;
};

TEST_F(PlaybackFeedTest, ASeekBeyondWhatIsInMemoryReachesThePlayerWhenItsWindowIsRead) {
    openFirstSong();
    const int loadedBefore = previewsLoaded;
    feed->seekPlayback(30);
    EXPECT_TRUE(feed->playbackWindowHydrationTask.isValid());
    harness.runUntilIdle();
    ASSERT_TRUE(runLabelled("window load"));
    ASSERT_NE(resident(first), nullptr);
    EXPECT_DOUBLE_EQ(resident(first)->availableStartTime(), 30);
    EXPECT_EQ(store.loadedPreviewClipID, resident(first)->id());
    EXPECT_NEAR(position(), 30, 1 / kRate);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_GT(previewsLoaded, loadedBefore);  // the waveform above follows
    EXPECT_TRUE(problems.empty());

    // Within what is now resident, a seek moves the player at once.
    feed->seekPlayback(33);
    EXPECT_FALSE(feed->playbackWindowHydrationTask.isValid());
    EXPECT_NEAR(position(), 33, 1 / kRate);
}

// The user chooses the other song while the window of a seek in the first is still being read; the
// read lands afterwards, whether or not the selection's own clean-up ran first.
TEST_F(PlaybackFeedTest, AWindowThatLandsAfterAnotherSongWasChosenChangesNothing) {
    for (const bool selectionLeftFirst : {true, false}) {
        SCOPED_TRACE(selectionLeftFirst ? "the feed was told of the new selection"
                                        : "only the store changed");
        openFirstSong();
        const Float32AudioClipPtr opening = resident(first);
        const double playhead = position();
        feed->seekPlayback(30);
        ASSERT_TRUE(feed->playbackWindowHydrationTask.isValid());

        store.selectedTrackID = second;
        if (selectionLeftFirst) feed->leaveSelection(second);
        harness.runUntilIdle();
        // A cancelled read may still run; its result must not count.
        const bool read = runLabelled("window load");
        if (!selectionLeftFirst) EXPECT_TRUE(read);

        EXPECT_EQ(resident(first), opening);
        EXPECT_EQ(resident(second), nullptr);
        EXPECT_NEAR(position(), playhead, 1 / kRate);
        EXPECT_FALSE(store.preparingPlaybackTrackID.get());
        EXPECT_EQ(store.selectedTrackID.get(), second);
        EXPECT_TRUE(problems.empty());

        // Back to the first song for the next case, with nothing of it in memory.
        store.selectedTrackID = first;
        feed->leaveSelection(first);
        feed->pruneResidentAudio(std::nullopt);
        harness.runAllWork();
    }
}

TEST_F(PlaybackFeedTest, AHoverReadAheadIsAdoptedByTheSeekIntoIt) {
    openFirstSong();
    feed->prefetchPlaybackWindow(0.75);  // 30 s
    harness.advance(PlaybackFeed::kHoverPrefetchDelay);
    ASSERT_TRUE(runLabelled("hover window"));
    ASSERT_TRUE(feed->prefetchedPlaybackWindow);
    EXPECT_DOUBLE_EQ(feed->prefetchedPlaybackWindow->targetTime, 30);

    feed->seekPlaybackToFraction(0.8);  // 32 s, inside the hovered window: no read
    EXPECT_FALSE(feed->playbackWindowHydrationTask.isValid());
    ASSERT_NE(resident(first), nullptr);
    EXPECT_DOUBLE_EQ(resident(first)->availableStartTime(), 30);
    EXPECT_EQ(store.loadedPreviewClipID, resident(first)->id());
    EXPECT_NEAR(position(), 32, 1 / kRate);
    EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace zantoro::test
