#include "studio/mastering/mastering_control_commands.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/english_texts.h"

namespace zantoro {
namespace {

class FakeHost final : public MasteringControlCommands::Host {
public:
    FakeHost() {
        track.id = Uuid::random();
        track.hasMasteredAudio = true;
        track.stage = RenderStage::ready;
        track.lastRenderedOptions = MasteringOptions{};
        options = *track.lastRenderedOptions;
    }

    const MasterTrack* selectedTrack() const override { return selected ? &track : nullptr; }
    const MasteringOptions& publishedOptions() const override { return options; }
    bool switchPreviewToMasteredForControlChange() override {
        const bool switched = !masteredPreview;
        masteredPreview = true;
        return switched;
    }
    void assignOptions(const MasteringOptions& assigned) override {
        options = assigned;
        ++assignments;
    }
    void reloadPreviewForSourceSwitch() override { ++reloads; }
    bool loudnessMatchEnabled() const override { return loudnessMatch; }
    void restoreLoudnessMatch(bool enabled) override {
        loudnessMatch = enabled;
        ++loudnessMatchRestores;
    }
    void commitMasteringControlChange() override { ++commits; }
    void showBanner(BannerMessage banner) override { banners.push_back(std::move(banner)); }
    const MasterTrack* libraryTrack(const Uuid& id) const override {
        return id == track.id ? &track : nullptr;
    }
    void storeNotesAndSave(const Uuid&, const std::string& notes, std::function<void(bool)> done) override {
        track.notes = notes;
        done(saves);
    }

    MasterTrack track;
    MasteringOptions options;
    bool selected = true;
    bool masteredPreview = true;
    bool loudnessMatch = true;
    bool saves = true;
    int assignments = 0;
    int reloads = 0;
    int commits = 0;
    int loudnessMatchRestores = 0;
    std::vector<BannerMessage> banners;
};

class MasteringControlCommandsTest : public ::testing::Test {
protected:
    testing::EnglishTexts texts;
    FakeHost host;
    MasteringControlCommands commands{host, texts.localization()};
};

TEST_F(MasteringControlCommandsTest, NothingChangesWithoutAnEditableTrack) {
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> arrange;
    };
    const Case cases[] = {
        {"nothing selected", [](FakeHost& h) { h.selected = false; }},
        {"no master", [](FakeHost& h) { h.track.hasMasteredAudio = false; }},
        {"no rendered options", [](FakeHost& h) { h.track.lastRenderedOptions.reset(); }},
        {"busy", [](FakeHost& h) { h.track.stage = RenderStage::mastering; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.masteredPreview = false;
        host.options.air = 0.5;  // differs from the rendered master, so a reset would act
        c.arrange(host);
        MasteringControlCommands commands(host, texts.localization());
        commands.setMasteringOption(&MasteringOptions::air, 0.9);
        commands.setAmbienceDepth(50);
        commands.applyDeliveryPreset(MasteringDeliveryPreset::clubDj);
        commands.resetControls();
        EXPECT_EQ(host.assignments + host.reloads + host.commits, 0);
        EXPECT_FALSE(host.masteredPreview);
        EXPECT_TRUE(host.banners.empty());
    }
}

TEST_F(MasteringControlCommandsTest, AValueChangeIsHeardAtOnceAndAssignedOnlyWhenItChanges) {
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_EQ(host.options.air, 0.4);
    EXPECT_EQ(host.assignments, 1);

    // The same value while previewing the master: nothing at all.
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_EQ(host.assignments, 1);
    EXPECT_EQ(host.reloads, 0);

    // The same value while previewing the original: the preview switches to the master and reloads.
    host.masteredPreview = false;
    commands.setMasteringOption(&MasteringOptions::air, 0.4);
    EXPECT_TRUE(host.masteredPreview);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(host.assignments, 1);

    commands.setMasteringOption(&MasteringOptions::air, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(host.assignments, 2);  // a NaN is never equal: written through, and corrected by the next value
}

TEST_F(MasteringControlCommandsTest, AmbienceAndDeliveryPresets) {
    commands.setAmbienceDepth(150);
    EXPECT_EQ(host.options.ambienceDepth, 100);
    EXPECT_EQ(host.options.ambience, MasteringAmbienceAmount::medium);
    EXPECT_EQ(host.commits, 0);

    commands.applyDeliveryPreset(MasteringDeliveryPreset::streamingLoud);
    EXPECT_EQ(host.options.loudness, -11.0);
    EXPECT_EQ(host.options.truePeakDbTP, -2.0);
    EXPECT_EQ(host.commits, 1);
    const int assignments = host.assignments;
    commands.applyDeliveryPreset(MasteringDeliveryPreset::streamingLoud);  // already in place: still commits
    EXPECT_EQ(host.assignments, assignments);
    EXPECT_EQ(host.commits, 2);
}

TEST_F(MasteringControlCommandsTest, ResetReturnsToTheRenderedMasterKeepingLoudnessMatch) {
    commands.resetControls();  // nothing differs: nothing happens
    EXPECT_TRUE(host.banners.empty());

    host.options.air = 0.8;
    host.loudnessMatch = false;
    commands.resetControls();
    EXPECT_EQ(host.options, *host.track.lastRenderedOptions);
    EXPECT_FALSE(host.loudnessMatch);
    EXPECT_EQ(host.loudnessMatchRestores, 1);
    ASSERT_EQ(host.banners.size(), 1u);
    EXPECT_EQ(host.banners[0].text, "Controls reset to the rendered master");
    EXPECT_EQ(host.banners[0].systemImage, "arrow.counterclockwise.circle.fill");
}

TEST_F(MasteringControlCommandsTest, NotesKeep8000CharactersAndAreAnnouncedOnlyWhenSaved) {
    commands.saveTrackNotes(std::string(9000, 'n'), host.track.id);
    EXPECT_EQ(host.track.notes, std::string(8000, 'n'));
    ASSERT_EQ(host.banners.size(), 1u);
    EXPECT_EQ(host.banners[0].text, "Notes saved");
    EXPECT_EQ(host.banners[0].systemImage, "note.text");

    commands.saveTrackNotes(std::string(8000, 'n'), host.track.id);  // unchanged: no banner
    EXPECT_EQ(host.banners.size(), 1u);
    commands.saveTrackNotes("other", Uuid::random());  // no such track
    EXPECT_EQ(host.banners.size(), 1u);

    host.saves = false;  // the library could not be written
    commands.saveTrackNotes("new notes", host.track.id);
    EXPECT_EQ(host.banners.size(), 1u);
}

}  // namespace
}  // namespace zantoro
