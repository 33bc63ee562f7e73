/*
 * Drives the mastering control commands against a studio store and checks both what they write
 * there and which events they raise. World arranges the store through setInitial, which its
 * counters do not register, so the counts reflect the commands alone. Store observers count
 * assignments, while reloads, commits, banners and save requests arrive through the callbacks from
 * events(). Tests start from one editable track whose controls match its render, then alter what
 * they need.
 */
#include "studio/mastering/mastering_control_commands.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "studio/store/studio_store.h"
#include "studio/support/english_texts.h"

namespace zantoro {
namespace {

// A store with one mastered song, selected and previewed as its master with its rendered controls; what
// the commands announce is counted.
struct World {
    World() {
        MasterTrack track;
        track.id = Uuid::random();
        track.hasMasteredAudio = true;
        track.stage = RenderStage::ready;
        track.lastRenderedOptions = MasteringOptions{};
        id = track.id;
        store.options.setInitial(*track.lastRenderedOptions);
        store.library.setInitial({track});
        store.selectedTrackID.setInitial(id);
        store.previewSource.setInitial(PreviewSource::mastered);
        store.loudnessMatchEnabled.setInitial(true);
        store.options.observeDidChange([this] { ++assignments; });
        store.loudnessMatchEnabled.observeDidChange([this] { ++loudnessMatchRestores; });
    }

    // The callbacks match Events by position and capture this, so the World must stay in place
    // while the commands use them. A save request is answered within the call with the current
    // value of saves, so a test can make saving fail after the commands are built.
    MasteringControlCommands::Events events() {
        return {[] {},
                [] {},
                [this] { ++reloads; },
                [this] { ++commits; },
                [this](BannerMessage banner) { banners.push_back(std::move(banner)); },
                [this](std::function<void(bool)> saved) { saved(saves); }};
    }
    const MasterTrack& track() const { return *store.library.find(id); }
    void changeTrack(const std::function<void(MasterTrack&)>& change) { store.library.update(id, change); }
    void setOptions(const MasteringOptions& options) { store.options.setInitial(options); }
    bool masteredPreview() const { return store.previewSource.get() == PreviewSource::mastered; }

    StudioStore store;
    Uuid id;
    bool saves = true;
    int assignments = 0;
    int reloads = 0;
    int commits = 0;
    // Goes up even when an assignment leaves the flag as it was: the reset test starts and ends
    // with false and still expects 1, which a count of real flips could not give.
    int loudnessMatchRestores = 0;
    std::vector<BannerMessage> banners;
};

class MasteringControlCommandsTest : public ::testing::Test {
protected:
    testing::EnglishTexts texts;
    World world;
    // Declared after texts and world because it is built from both, and members are initialised in
    // declaration order.
    MasteringControlCommands commands{{world.store, texts.localization()}, world.events()};
};

TEST_F(MasteringControlCommandsTest, NothingChangesWithoutAnEditableTrack) {
    struct Case {
        const char* name;
        std::function<void(World&)> arrange;
    };
    // Each case breaks just one condition for editing, so a missing check shows up under its own
    // name.
    const Case cases[] = {
        {"nothing selected", [](World& w) { w.store.selectedTrackID.setInitial(std::nullopt); }},
        {"no master", [](World& w) { w.changeTrack([](MasterTrack& t) { t.hasMasteredAudio = false; }); }},
        {"no rendered options",
         [](World& w) { w.changeTrack([](MasterTrack& t) { t.lastRenderedOptions.reset(); }); }},
        {"busy", [](World& w) { w.changeTrack([](MasterTrack& t) { t.stage = RenderStage::mastering; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        // Previewing the original makes an unwanted switch to the master visible, since
        // setMasteringOption on an editable track switches the preview.
        world.store.previewSource.setInitial(PreviewSource::original);
        MasteringOptions differing = world.store.options.get();
        differing.air = 0.5;  // differs from the rendered master, so a reset would act
        world.setOptions(differing);
        c.arrange(world);
        MasteringControlCommands commands({world.store, texts.localization()}, world.events());
        commands.setMasteringOption(&MasteringOptions::air, 0.9);
        commands.setAmbienceDepth(50);
        commands.applyDeliveryPreset(MasteringDeliveryPreset::clubDj);
        commands.resetControls();
        // The counters only grow, so a sum of zero proves that each is zero.
        EXPECT_EQ(world.assignments + world.reloads + world.commits, 0);
        EXPECT_FALSE(world.masteredPreview());
        EXPECT_TRUE(world.banners.empty());
    }
}

TEST_F(MasteringControlCommandsTest, AValueChangeIsHeardAtOnceAndAssignedOnlyWhenItChanges) {
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_EQ(world.store.options->air, 0.4);
    EXPECT_EQ(world.assignments, 1);

    // The same value while previewing the master: nothing at all.
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_EQ(world.assignments, 1);
    EXPECT_EQ(world.reloads, 0);

    // The same value while previewing the original: the preview switches to the master and reloads.
    world.store.previewSource.setInitial(PreviewSource::original);
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_TRUE(world.masteredPreview());
    EXPECT_EQ(world.reloads, 1);
    EXPECT_EQ(world.assignments, 1);

    commands.setMasteringOption(&MasteringOptions::air, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(world.assignments,
              2);  // a NaN is never equal: written through, and corrected by the next value
}

TEST_F(MasteringControlCommandsTest, AmbienceAndDeliveryPresets) {
    // 150 is above the range and is stored as 100, which also sets the amount to medium. A depth
    // raises no commit, unlike the preset below.
    commands.setAmbienceDepth(150);
    EXPECT_EQ(world.store.options->ambienceDepth, 100);
    EXPECT_EQ(world.store.options->ambience, MasteringAmbienceAmount::medium);
    EXPECT_EQ(world.commits, 0);

    commands.applyDeliveryPreset(MasteringDeliveryPreset::streamingLoud);
    EXPECT_EQ(world.store.options->loudness, -11.0);
    EXPECT_EQ(world.store.options->truePeakDbTP, -2.0);
    EXPECT_EQ(world.commits, 1);
    // The baseline isolates the second application: commits go from 1 to 2 while this count stands
    // still.
    const int assignments = world.assignments;
    commands.applyDeliveryPreset(MasteringDeliveryPreset::streamingLoud);  // already in place: still commits
    EXPECT_EQ(world.assignments, assignments);
    EXPECT_EQ(world.commits, 2);
}

TEST_F(MasteringControlCommandsTest, ResetReturnsToTheRenderedMasterKeepingLoudnessMatch) {
    commands.resetControls();  // nothing differs: nothing happens
    EXPECT_TRUE(world.banners.empty());

    MasteringOptions edited = world.store.options.get();
    edited.air = 0.8;
    world.setOptions(edited);
    // Off is the opposite of World's start, so the check after the reset can tell a kept flag from
    // one that was turned on.
    world.store.loudnessMatchEnabled.setInitial(false);
    commands.resetControls();
    EXPECT_EQ(world.store.options.get(), *world.track().lastRenderedOptions);
    EXPECT_FALSE(world.store.loudnessMatchEnabled.get());
    EXPECT_EQ(world.loudnessMatchRestores, 1);
    ASSERT_EQ(world.banners.size(), 1u);
    EXPECT_EQ(world.banners[0].text, "Controls reset to the rendered master");
    EXPECT_EQ(world.banners[0].systemImage, "arrow.counterclockwise.circle.fill");
}

TEST_F(MasteringControlCommandsTest, NotesKeep8000CharactersAndAreAnnouncedOnlyWhenSaved) {
    // Only the first 8000 of the 9000 characters are stored, so saving exactly 8000 of them again
    // below is no change.
    commands.saveTrackNotes(std::string(9000, 'n'), world.id);
    EXPECT_EQ(world.track().notes, std::string(8000, 'n'));
    ASSERT_EQ(world.banners.size(), 1u);
    EXPECT_EQ(world.banners[0].text, "Notes saved");
    EXPECT_EQ(world.banners[0].systemImage, "note.text");

    commands.saveTrackNotes(std::string(8000, 'n'), world.id);  // unchanged: no banner
    EXPECT_EQ(world.banners.size(), 1u);
    commands.saveTrackNotes("other", Uuid::random());  // no such track
    EXPECT_EQ(world.banners.size(), 1u);

    world.saves = false;  // the library could not be written
    // The text is new and the track exists, so the failed save is the only reason left for the
    // missing banner.
    commands.saveTrackNotes("new notes", world.id);
    EXPECT_EQ(world.banners.size(), 1u);
}

}  // namespace
}  // namespace zantoro
