// The controls unit on its own: a studio store, the runtime's doubles, a player on the null device and the
// playback feed, no view model. What it announces is recorded; the store's options observer is wired as the
// view model wires it.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/mastering/live_options_write_back.h"
#include "studio/support/english_texts.h"
#include "studio/support/studio_fixtures.h"
#include "studio/support/studio_world.h"

namespace zantoro::test {
namespace {

using namespace std::chrono_literals;

// Two mastered songs, the first selected with its master previewed; nothing of their audio is in memory.
class MasteringControlsTest : public ::testing::Test, protected StudioWorld {
protected:
    MasteringControlsTest() {
        std::vector<MasterTrack> tracks = songs({"First", "Second"}, 2);
        for (MasterTrack& track : tracks) {
            track.hasMasteredAudio = true;
            track.stage = RenderStage::ready;
            track.lastRenderedOptions = track.options;
        }
        first = tracks[0].id;
        second = tracks[1].id;
        rendered = tracks[0].options;
        putInLibrary(std::move(tracks));
        store.options.setInitial(rendered);

        makeFeed();
        MasteringControls::Events events;
        events.userEdited = [this] { ++userEdits; };
        events.optionsAssigned = [this] { ++optionsAssigned; };
        events.notice = [this](BannerMessage banner) { notices.push_back(banner.text); };
        events.problem = [this](UserFacingError error) { problems.push_back(error.message); };
        events.trackOptionsStored = [this] { ++saves; };
        events.notesStored = [this](std::function<void(bool)> saved) {
            notesSaves.push_back(std::move(saved));
        };
        makeControls(std::move(events), &texts.localization());
        store.options.observeDidSet(
            [this](const MasteringOptions&) { controls->followOptionsChange(false); });
    }
    // The controls hold the texts, which go before the world.
    ~MasteringControlsTest() override { controls.reset(); }

    const MasterTrack& track(const Uuid& id) const { return *store.library.find(id); }

    zantoro::testing::EnglishTexts texts;
    Uuid first;
    Uuid second;
    MasteringOptions rendered;
    int userEdits = 0;
    int optionsAssigned = 0;
    int saves = 0;
    std::vector<std::string> notices;
    std::vector<std::string> problems;
    std::vector<std::function<void(bool)>> notesSaves;
};

TEST_F(MasteringControlsTest, ASliderEditIsHeardAtOnceAndReachesTheSongsEntryOnceTheDragPauses) {
    store.previewSource = PreviewSource::original;
    controls->setMasteringOption(&MasteringOptions::loudness, rendered.loudness - 2);
    EXPECT_EQ(store.previewSource.get(), PreviewSource::mastered);  // the edit is heard on the master
    EXPECT_DOUBLE_EQ(store.options->loudness, rendered.loudness - 2);
    EXPECT_EQ(userEdits, 1);
    EXPECT_EQ(optionsAssigned, 1);
    controls->setMasteringOption(&MasteringOptions::loudness, rendered.loudness - 3);
    ASSERT_TRUE(controls->pendingLiveOptionsSelectionSync());

    // One write of the last value, 220 ms after the last step.
    harness.advance(LiveOptionsWriteBack::kDelay - 1ms);
    EXPECT_DOUBLE_EQ(track(first).options.loudness, rendered.loudness);
    EXPECT_EQ(saves, 0);
    harness.advance(1ms);
    EXPECT_DOUBLE_EQ(track(first).options.loudness, rendered.loudness - 3);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(controls->pendingLiveOptionsSelectionSync());
    EXPECT_DOUBLE_EQ(track(second).options.loudness, rendered.loudness);

    // The same value again changes nothing and is no new edit.
    controls->setMasteringOption(&MasteringOptions::loudness, rendered.loudness - 3);
    EXPECT_EQ(optionsAssigned, 2);
    EXPECT_EQ(userEdits, 2);
    EXPECT_TRUE(problems.empty());
}

// The user drags a slider and, before its write-back, chooses the other song or removes the one edited.
TEST_F(MasteringControlsTest, AnEditWaitingForItsWriteBackLandsOnTheSongEditedOrNowhere) {
    controls->setMasteringOption(&MasteringOptions::air, 0.7);
    // The selection moves on (the view model applies the waiting write-back before it assigns).
    controls->flushPendingLiveOptions(false);
    store.selectedTrackID = second;
    store.options = track(second).options;
    harness.advance(1s);
    EXPECT_DOUBLE_EQ(track(first).options.air, 0.7);
    EXPECT_DOUBLE_EQ(track(second).options.air, rendered.air);

    const int savesBefore = saves;
    controls->setMasteringOption(&MasteringOptions::air, 0.3);
    ASSERT_TRUE(controls->pendingLiveOptionsSelectionSync());
    ASSERT_TRUE(store.library.remove(second));
    store.selectedTrackID = std::nullopt;
    harness.advance(1s);
    EXPECT_FALSE(store.library.contains(second));
    EXPECT_DOUBLE_EQ(track(first).options.air, 0.7);
    EXPECT_EQ(saves, savesBefore);
}

TEST_F(MasteringControlsTest, NotesAreStoredAndAnnouncedOnlyWhenTheirSaveReachesTheDisk) {
    controls->keepTrackNotesDraft(first, "typed");
    ASSERT_EQ(controls->trackNotesDraft(first), "typed");
    controls->saveTrackNotes("final words", first);
    EXPECT_FALSE(controls->trackNotesDraft(first));
    EXPECT_EQ(track(first).notes, "final words");
    EXPECT_EQ(userEdits, 1);
    ASSERT_EQ(notesSaves.size(), 1u);
    notesSaves[0](false);  // the save failed: the view model says so, nothing announces the notes
    EXPECT_TRUE(notices.empty());

    controls->saveTrackNotes("second thoughts", first);
    ASSERT_EQ(notesSaves.size(), 2u);
    notesSaves[1](true);
    EXPECT_EQ(notices.size(), 1u);

    // Unchanged notes and a song that is gone are not saved; a draft of a song that is gone is not kept.
    controls->saveTrackNotes("second thoughts", first);
    ASSERT_TRUE(store.library.remove(second));
    controls->saveTrackNotes("lost", second);
    controls->keepTrackNotesDraft(second, "lost");
    EXPECT_EQ(notesSaves.size(), 2u);
    EXPECT_FALSE(controls->trackNotesDraft(second));
    EXPECT_EQ(userEdits, 2);
}

TEST_F(MasteringControlsTest, TheDeckShowsTheLiveCurveOfTheControlsElseTheLastOneOfTheirVersion) {
    MasteringControls& unit = *controls;
    unit.liveWaveform().cancelPrewarm();
    MasteringOptions moved = rendered;
    moved.loudness -= 4;
    store.options.setInitial(moved);
    unit.liveWaveform().store({{first, moved, {0.25}, {0.125}, -14, false}});
    EXPECT_EQ(unit.waveformDisplayValues(), std::vector<double>{0.25});
    EXPECT_EQ(unit.rmsWaveformDisplayValues(), std::vector<double>{0.125});

    MasteringOptions further = moved;
    further.loudness -= 1;
    unit.liveWaveform().store({{first, further, {0.5}, {0.375}, -15, false}});
    MasteringOptions elsewhere = moved;
    elsewhere.loudness -= 2;
    store.options.setInitial(elsewhere);
    EXPECT_EQ(unit.cachedRealtimeMasteredPreview(first, elsewhere), nullptr);
    ASSERT_NE(unit.latestRealtimeMasteredPreview(first, elsewhere.dynamics), nullptr);
    EXPECT_EQ(unit.waveformDisplayValues(), std::vector<double>{0.5});  // the newest of the version
}

}  // namespace
}  // namespace zantoro::test
