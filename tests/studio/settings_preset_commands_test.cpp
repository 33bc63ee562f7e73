/*
 * Drives the copy, paste, save and open commands for mastering presets against a real store, a
 * fake clipboard and fake file dialogs. A preset comes in from the clipboard or a file, the
 * commands decide whether and to which song it applies, and the outcome arrives through the events
 * that World records as applied options, banners and errors. Dialog commands take two steps: the
 * command shows the dialog, and the test then answers it, often after changing the store in
 * between. A fixed clock makes encoded presets comparable as whole texts.
 */
#include "studio/mastering/settings_preset_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/store/studio_store.h"
#include "studio/support/english_texts.h"

namespace zantoro {
namespace {

// encodeSettingsPreset is given the time, so the commands and the expected texts must use the same
// instant for a comparison of whole documents to hold.
const auto kNow = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'760'000'000);

// A store with one mastered song, "Night Drive", selected; the controls are changed as the controls unit
// changes them when a preset is chosen, and what the commands announce is recorded.
struct World {
    World() {
        MasterTrack track;
        track.id = Uuid::random();
        track.name = "Night Drive";
        track.hasMasteredAudio = true;
        track.lastRenderedOptions = MasteringOptions{};
        id = track.id;
        MasteringOptions options;
        options.dynamics = DynamicsStyle::neutral;
        // The save test relies on this value: it moves the control to 0.9 while the dialog shows
        // and expects 0.3 in the file.
        options.air = 0.3;
        store.library.setInitial({track});
        store.selectedTrackID.setInitial(id);
        store.options.setInitial(options);
    }

    // The callbacks hold a pointer to this World, so it must stay where it is for as long as the
    // commands may call them. Only the first one changes the store, for the song on screen; a
    // preset for another song is merely recorded with that song's id.
    SettingsPresetCommands::Events events() {
        return {[this](const MasteringOptions& applied) {
                    store.options = applied;
                    ++applications;
                },
                [this](const Uuid& trackID, const MasteringOptions& applied) {
                    appliedToOthers.emplace_back(trackID, applied);
                },
                [this](BannerMessage banner) { banners.push_back(std::move(banner)); },
                [this](UserFacingError error) { errors.push_back(std::move(error)); }};
    }
    const MasteringOptions& options() const { return store.options.get(); }
    // Sets the controls without going through the events, so applications does not count it.
    void setOptions(const MasteringOptions& options) { store.options.setInitial(options); }
    // Editing stops while the selected song is being mastered.
    void setCanEdit(bool canEdit) {
        // Works on the selected song only; with nothing selected it changes nothing.
        if (const auto selected = store.selectedTrackID.get())
            store.library.update(*selected, [&](MasterTrack& track) {
                track.stage = canEdit ? RenderStage::idle : RenderStage::mastering;
            });
    }
    void select(bool selected) { store.selectedTrackID = selected ? std::optional<Uuid>(id) : std::nullopt; }

    StudioStore store;
    Uuid id;
    // Counts presets applied to the song on screen; those for other songs are in appliedToOthers
    // and do not raise it.
    int applications = 0;
    std::vector<std::pair<Uuid, MasteringOptions>> appliedToOthers;
    std::vector<BannerMessage> banners;
    std::vector<UserFacingError> errors;
};

class SettingsPresetCommandsTest : public ::testing::Test {
protected:
    // The three ways a preset comes in: pasted as text, pasted as the studio's own type, opened from a file.
    struct Way {
        const char* name;
        // Puts the document where the commands look for it and runs the command that reads it, so
        // one call is a whole attempt.
        std::function<void(const std::string&)> bring;
    };
    // Lets a test run the same document through each way in and expect the same outcome. The
    // functions use the fixture's members, so they must not outlive it.
    std::vector<Way> ways() {
        return {
            {"pasted as text",
             [this](const std::string& text) {
                 services.clipboard.writeText(text);
                 commands.pasteSettings();
             }},
            {"pasted as the studio's own type",
             [this](const std::string& text) {
                 services.clipboard.write(kSettingsPresetMimeType, text, "");
                 commands.pasteSettings();
             }},
            {"opened from a file",
             [this](const std::string& text) {
                 const auto path = folder.path() / "brought.zantoropreset";
                 // Writes the text as given, without checking that it is a preset, so documents
                 // meant to be refused reach the reader too. The same file is overwritten on each
                 // call.
                 saveSettingsPresetFile(path, text);
                 // The dialog must be showing before it can be answered; the preset is read once
                 // the answer names the file.
                 commands.presentOpenPresetPanel();
                 services.fileDialogs.answerOpen(path);
             }},
        };
    }

    // The song name in the preset differs from the one in World, as with a preset made from
    // another song.
    std::string presetOf(MasteringOptions options) {
        return encodeSettingsPreset(options, "Elsewhere", kNow);
    }

    testing::EnglishTexts texts;
    FakePlatformServices services;
    World world;
    // Members are built in the order they are declared, and this one is given the store, the
    // clipboard, the dialogs and the texts, so it has to stand below them.
    SettingsPresetCommands commands{
        {world.store, services.clipboard, services.fileDialogs, texts.localization(), [] { return kNow; }},
        world.events()};
    testing::TemporaryFolder folder;
};

TEST_F(SettingsPresetCommandsTest, CopyPutsThePresetOnTheClipboard) {
    // With no song selected there is nothing to copy: the clipboard is not touched and no banner
    // claims otherwise.
    world.select(false);
    commands.copySettings();
    EXPECT_EQ(services.clipboard.writeCount, 0);
    EXPECT_TRUE(world.banners.empty());

    world.select(true);
    commands.copySettings();
    // The same document goes out under the studio's own type and as plain text, so it can be
    // pasted into a text editor and brought back from there.
    EXPECT_EQ(services.clipboard.content.at(std::string(kSettingsPresetMimeType)),
              encodeSettingsPreset(world.options(), "Night Drive", kNow));
    EXPECT_EQ(services.clipboard.content.at("text/plain"),
              encodeSettingsPreset(world.options(), "Night Drive", kNow));
    ASSERT_EQ(world.banners.size(), 1u);
    EXPECT_EQ(world.banners[0].text, "Mastering settings copied");
    EXPECT_EQ(world.banners[0].systemImage, "doc.on.doc.fill");
}

TEST_F(SettingsPresetCommandsTest, PasteAppliesEveryControlButKeepsTheTracksVersion) {
    MasteringOptions dense;
    dense.dynamics = DynamicsStyle::denser;
    dense.loudness = -10;
    dense.stereoWidth = 20;
    // The plain text beside it is no preset, so the paste succeeds only if the studio's own type
    // is read first.
    services.clipboard.write(kSettingsPresetMimeType, presetOf(dense), "ignored");
    commands.pasteSettings();
    // The preset says denser but the song stays neutral: the master version belongs to the track,
    // and the banner says that the settings went to the current version.
    MasteringOptions expected = dense;
    expected.dynamics = DynamicsStyle::neutral;
    EXPECT_EQ(world.options(), expected);
    EXPECT_EQ(world.banners.back().text, "Settings applied to the current master version");
    EXPECT_EQ(world.banners.back().systemImage, "doc.on.clipboard.fill");

    // These are the very values the first paste left behind. With the versions equal the banner is
    // the plain one, and the paste still counts as the second application although no control
    // moves.
    MasteringOptions sameVersion = dense;
    sameVersion.dynamics = DynamicsStyle::neutral;
    services.clipboard.writeText(presetOf(sameVersion));
    commands.pasteSettings();
    EXPECT_EQ(world.banners.back().text, "Mastering settings pasted");
    EXPECT_EQ(world.applications, 2);
}

TEST_F(SettingsPresetCommandsTest, PasteRefusals) {
    // Nothing to paste is told by a banner, while content that cannot be read raises an error
    // alert, as the next step shows.
    commands.pasteSettings();  // empty clipboard
    EXPECT_EQ(world.banners.back().text, "No mastering settings on the clipboard");
    EXPECT_EQ(world.banners.back().systemImage, "doc.on.clipboard");

    services.clipboard.writeText(R"({"name": "x"})");  // another program's JSON
    commands.pasteSettings();
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(world.errors[0].title, "Mastering Settings Problem");
    EXPECT_EQ(
        world.errors[0].message,
        "These mastering settings could not be read. Use a settings preset saved or copied from Zantoro."
        "\n\nThe data is not a settings preset.");

    world.setCanEdit(false);
    // A valid preset, so the refusal can come only from the song being mastered.
    services.clipboard.writeText(presetOf({}));
    commands.pasteSettings();
    EXPECT_EQ(world.banners.back().text, "Master the song before changing its settings");
    EXPECT_EQ(world.applications, 0);
    // Called directly, without the paste command around it, the preset is still held back while
    // editing is not possible.
    commands.applySettingsPreset({}, SettingsPresetOrigin::clipboard);  // silently nothing
    EXPECT_EQ(world.applications, 0);
}

// Every refusal says why, pasted or opened: the alert's text is followed by the reason, and nothing is
// applied. Among them the three that once went by without a word: loudness as the text "NaN", a
// document nested 100,000 deep and 2 MB of text.
TEST_F(SettingsPresetCommandsTest, EveryRefusedPasteAndFileSaysWhy) {
    const std::string unreadable =
        "These mastering settings could not be read. Use a settings preset saved or copied from Zantoro.";
    // The brackets balance, so only the depth is wrong: 100,000 levels against the 512 the reader
    // allows. It must end in a message, not in an exhausted stack.
    const std::string deep =
        R"({"loudness": -14, "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Well-formed JSON with a usable loudness; its size of just over 2,000,000 characters is the
    // sole ground for refusal.
    const std::string large = R"({"loudness": -12, "notes": ")" + std::string(2'000'000, 'x') + "\"}";
    struct Row {
        const char* name;
        std::string document;
        std::string reason;  // the whole reason, or its start when the parser words the rest
        // True compares the whole message; false compares only its beginning, for reasons that go
        // on with the parser's own details.
        bool exact = true;
    };
    // The rows fail at different stages: size, syntax, recognising a preset, then single values.
    // {"name": "x"} is not recognised at all, while the envelope is known by its format and fails
    // on the missing version. 1e999 follows JSON's grammar but exceeds the largest double, about
    // 1.8e308.
    const Row rows[] = {
        {"loudness as the text NaN", R"({"loudness": "NaN"})", R"(The value at "loudness" is not a number.)"},
        {"NaN without quotes", R"({"loudness": NaN})", "The data is not valid JSON. Parse error at line 1",
         false},
        {"nested 100,000 deep", deep, "The data is not valid JSON. Nested deeper than 512 levels."},
        {"2 MB of text", large, "The data is too large to be a settings preset."},
        {"not JSON at all", "not json at all", "The data is not valid JSON. Parse error at line 1", false},
        {"another program's JSON", R"({"name": "x"})", "The data is not a settings preset."},
        {"an envelope without its version", R"({"format": "com.zantoro.mastering-settings", "options": {}})",
         R"(The key "version" is missing.)"},
        {"an unknown master version", R"({"loudness": -12, "dynamics": "Louder"})",
         "Unknown master version: Louder"},
        {"a number beyond double", R"({"loudness": 1e999})", "The data is not valid JSON. Number overflow",
         false},
    };
    for (const Way& way : ways())
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(way.name) + ", " + row.name);
            // Cleared each round so that exactly one error can be asked of each attempt. The count
            // of applications is not reset, so it has to stay 0 through the whole table.
            world.errors.clear();
            way.bring(row.document);
            ASSERT_EQ(world.errors.size(), 1u);
            EXPECT_EQ(world.errors[0].title, "Mastering Settings Problem");
            const std::string& message = world.errors[0].message;
            if (row.exact) {
                EXPECT_EQ(message, unreadable + "\n\n" + row.reason);
            } else {
                // A search from the end that may only match at position 0 tests whether the
                // message starts with this text.
                EXPECT_EQ(message.rfind(unreadable + "\n\n" + row.reason, 0), 0u) << message;
            }
            EXPECT_EQ(world.applications, 0);
        }
}

// Presets with absurd values, as a hand-edited file or another program's text brings them: every
// control lands at the end of its slider, whichever way the preset comes in.
TEST_F(SettingsPresetCommandsTest, AbsurdValuesAreKeptWithinEachSliderByPasteAndByFile) {
    // The inside of a JSON object without its braces, so that the same values can be wrapped both
    // as a bare object and as the options of an envelope. 1e308 still fits a double, so it is a
    // readable number and gets limited, unlike 1e999 in the test above.
    const std::string options =
        R"("bassWeight": 1000, "presence": -1000, "stereoWidth": 1e308, "masteringStrength": 1e308,)"
        R"( "air": 1e308, "loudness": -1000, "warmth": -1e308, "lowMidCleanup": -50,)"
        R"( "harshnessControl": -3, "toneTilt": 7, "vocalFocus": -7, "bassTightness": 99, "ambienceDepth": 1e308)";
    const std::string bare = "{" + options + "}";
    const std::string envelope =
        R"({"format": "com.zantoro.mastering-settings", "version": 1, "createdAt": "2026-01-01T00:00:00Z",)"
        R"( "options": {)" +
        options + R"(, "dynamics": "Balanced"}})";
    MasteringOptions expected = world.options();
    // Limits differ by control and need not be symmetric: bassWeight 1000 becomes 4, presence
    // -1000 becomes -6, lowMidCleanup -50 becomes -2 and harshnessControl -3 becomes 0. Values
    // just past the end count too, as toneTilt 7 becomes 6.
    expected.bassWeight = 4;
    expected.presence = -6;
    expected.stereoWidth = 100;
    expected.masteringStrength = 6;
    expected.air = 5;
    expected.loudness = -21;
    expected.warmth = -6;
    expected.lowMidCleanup = -2;
    expected.harshnessControl = 0;
    expected.toneTilt = 6;
    expected.vocalFocus = -6;
    expected.bassTightness = 6;
    expected.ambienceDepth = 100;

    for (const Way& way : ways())
        for (const std::string& document : {bare, envelope}) {
            SCOPED_TRACE(std::string(way.name) + (document == bare ? ", bare" : ", envelope"));
            // Starting over each round keeps the limited values of the round before from passing
            // for the result of this one.
            MasteringOptions reset;
            reset.dynamics = DynamicsStyle::neutral;
            world.setOptions(reset);
            way.bring(document);
            EXPECT_TRUE(world.errors.empty());
            MasteringOptions want = expected;
            // These four fields are copied from the result itself, so the comparison below says
            // nothing about them and judges only the others.
            want.dynamics = world.options().dynamics;
            want.ambience = world.options().ambience;
            want.ambienceStyle = world.options().ambienceStyle;
            want.truePeakDbTP = world.options().truePeakDbTP;
            EXPECT_EQ(world.options(), want);
        }
}

TEST_F(SettingsPresetCommandsTest, SaveWritesTheOptionsAsTheyWereWhenTheDialogOpened) {
    // A copy, since the store's options change further down.
    const MasteringOptions atOpen = world.options();
    commands.presentSavePresetPanel();
    EXPECT_TRUE(commands.isPanelShowing());
    // The name is made from the song's: the space in "Night Drive" becomes an underscore and the
    // studio's name follows.
    EXPECT_EQ(services.fileDialogs.saveRequest().suggestedName, "Night_Drive-Zantoro.zantoropreset");
    MasteringOptions moved = world.options();
    moved.air = 0.9;
    world.setOptions(moved);  // moved while the dialog shows
    const auto path = folder.path() / "mine.zantoropreset";
    services.fileDialogs.answerSave(path);
    EXPECT_FALSE(commands.isPanelShowing());
    // The file holds air 0.3, not the 0.9 set while the dialog was showing: the options are taken
    // when the command runs, not when the answer comes.
    EXPECT_EQ(readSettingsPresetFile(path).options, atOpen);
    EXPECT_EQ(world.banners.back().text, "Saved settings preset mine.zantoropreset");
    // The folder that took the preset is where the next one opens.
    using Written = std::pair<FileDialogPurpose, std::filesystem::path>;
    const std::vector<Written> written{{FileDialogPurpose::settingsPreset, path}};
    EXPECT_EQ(services.fileDialogs.writtenFiles, written);

    commands.presentSavePresetPanel();
    services.fileDialogs.answerSave(std::nullopt);  // cancelled
    // Still the one banner from the first save: cancelling is neither announced nor reported as an
    // error.
    EXPECT_EQ(world.banners.size(), 1u);
    EXPECT_FALSE(commands.isPanelShowing());

    commands.presentSavePresetPanel();
    // The parent folder does not exist and saving does not create it, so the write fails and an
    // alert must tell the user.
    services.fileDialogs.answerSave(folder.path() / "missing folder" / "x.zantoropreset");
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(world.errors[0].title, "Mastering Settings Problem");
    EXPECT_FALSE(world.errors[0].message.empty());
    // A folder that took no preset is not.
    EXPECT_EQ(services.fileDialogs.writtenFiles, written);
}

TEST_F(SettingsPresetCommandsTest, OpenAppliesAFileAndRefusesWhatIsNotAPreset) {
    MasteringOptions preset;
    // The same version as the song on screen, so the preset is taken over whole and can be
    // compared without adjusting it.
    preset.dynamics = DynamicsStyle::neutral;
    preset.warmth = 2;
    const auto good = folder.path() / "good.zantoropreset";
    saveSettingsPresetFile(good, presetOf(preset));
    commands.presentOpenPresetPanel();
    EXPECT_EQ(services.fileDialogs.openRequest().title, "Open Settings Preset");
    services.fileDialogs.answerOpen(good);
    EXPECT_EQ(world.options(), preset);
    EXPECT_EQ(world.banners.back().text, "Settings preset opened");
    EXPECT_EQ(world.banners.back().systemImage, "folder.fill");

    const auto huge = folder.path() / "huge.zantoropreset";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Gives the file its length of 50,000,000 bytes without writing any content, which keeps the
    // test quick. The reason expected below is the same as for 2 MB of pasted text.
    ASSERT_EQ(::ftruncate(fd, 50'000'000), 0);
    ::close(fd);
    commands.presentOpenPresetPanel();
    services.fileDialogs.answerOpen(huge);
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(
        world.errors[0].message,
        "These mastering settings could not be read. Use a settings preset saved or copied from Zantoro."
        "\n\nThe data is too large to be a settings preset.");

    // Editing became impossible while the dialog showed: nothing is applied, and the user is told why.
    commands.presentOpenPresetPanel();
    // Comes after the dialog has opened on purpose: permission to edit has to be checked again
    // when the answer arrives.
    world.setCanEdit(false);
    const std::size_t banners = world.banners.size();
    services.fileDialogs.answerOpen(good);
    // The one application is that of the good file at the start; neither the huge file nor this
    // answer added another.
    EXPECT_EQ(world.applications, 1);
    ASSERT_EQ(world.banners.size(), banners + 1);
    EXPECT_EQ(world.banners.back().text, "Master the song before changing its settings");

    commands.presentOpenPresetPanel();  // not allowed to edit: no dialog
    EXPECT_FALSE(services.fileDialogs.hasOpenDialog());
    EXPECT_EQ(world.banners.back().text, "Master the song before changing its settings");
}

// The dialog belongs to the song on screen when it opened. Whatever happens to the selection while it
// shows (an import lands and takes it, the user picks another song), the preset goes to that song, or the
// user is told why it could not.
TEST_F(SettingsPresetCommandsTest, OpenAppliesToTheSongItWasOpenedFor) {
    MasteringOptions preset;
    preset.dynamics = DynamicsStyle::denser;
    preset.warmth = 2;
    const auto file = folder.path() / "warm.zantoropreset";
    saveSettingsPresetFile(file, presetOf(preset));
    // Remembered to show later that the controls on screen did not change, whatever became of the
    // preset.
    const MasteringOptions onScreen = world.options();

    MasterTrack landed;  // the song that takes the selection while the dialog shows
    landed.id = Uuid::random();
    landed.name = "Just Imported";
    // The newly selected song cannot be edited, so a command that judged by the current selection
    // would refuse even the first case.
    landed.stage = RenderStage::mastering;
    // A copy of the song, kept outside the store so that each round can put it back after it was
    // removed or marked busy.
    MasterTrack opened = *world.store.selectedTrack();
    // Three versions are in play: denser in the preset, neutral on screen and punchier in this
    // song. Whichever ends up in the applied options shows where it came from.
    opened.options.dynamics = DynamicsStyle::punchier;

    struct Case {
        const char* name;
        bool openedForIsRemoved;
        bool openedForIsBusy;
        std::string banner;
        bool applied;
    };
    const Case cases[] = {
        {"still in the library", false, false, "Settings preset applied to Night Drive", true},
        {"removed meanwhile", true, false,
         "Settings preset not applied: Night Drive was removed from the library", false},
        {"being mastered meanwhile", false, true, "Master the song before changing its settings", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the round before: the song returns unharmed and the landed one is gone, so the
        // import can be played again.
        world.store.library.replaceAll({opened});
        world.store.selectedTrackID = opened.id;
        world.appliedToOthers.clear();
        commands.presentOpenPresetPanel();
        // The selection moves to the landed song, busy mastering and not editable.
        world.store.library.insert(1, landed);
        world.store.selectedTrackID = landed.id;
        // Both changes happen after the dialog opened and before it is answered, so the command
        // has to look the song up again by its id at the answer.
        if (c.openedForIsRemoved) world.store.library.remove(opened.id);
        if (c.openedForIsBusy)
            world.store.library.update(opened.id, [](MasterTrack& t) { t.stage = RenderStage::mastering; });
        services.fileDialogs.answerOpen(file);

        EXPECT_EQ(world.options(), onScreen);  // the song on screen is left alone
        // Even in the case where the preset is applied this stays 0, because it goes out through
        // the event for other songs.
        EXPECT_EQ(world.applications, 0);
        ASSERT_FALSE(world.banners.empty());
        // Banners pile up over the rounds, so only the latest belongs to this case.
        EXPECT_EQ(world.banners.back().text, c.banner);
        ASSERT_EQ(world.appliedToOthers.size(), c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_EQ(world.appliedToOthers[0].first, opened.id);
            MasteringOptions expected = preset;
            // As with pasting, the other song keeps its own version: punchier stays, and only the
            // remaining settings, such as warmth 2, come from the preset.
            expected.dynamics = DynamicsStyle::punchier;  // that song's own version
            EXPECT_EQ(world.appliedToOthers[0].second, expected);
        }
    }
}

}  // namespace
}  // namespace zantoro
