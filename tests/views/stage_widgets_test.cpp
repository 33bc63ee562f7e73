/*
 * Drives the stage widgets without a view model: values go in through setters, clicks are sent to
 * the controls, and callbacks record what comes out in local vectors and counters. Callbacks are
 * set before the first click, and new values are passed in again whenever the displayed state
 * should change. The notes tests share a fixture whose save callback only records, so the stored
 * text changes only through setTrack.
 */
#include <QAbstractButton>
#include <QPlainTextEdit>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/look/action_buttons.h"
#include "views/look/studio_palette.h"
#include "views/stage/stage_cards.h"
#include "views/stage/stage_controls.h"
#include "views/stage/track_notes.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

TEST(TransportBarWidget, ButtonsCallTheirActionsAndFollowThePlayer) {
    TransportBar bar;
    std::vector<std::string> calls;
    // The callbacks are given by position: play, back, forward, loop, start. The clicks below come
    // in another order, so a callback wired to the wrong button shows up in the recorded sequence.
    bar.setActions({[&] { calls.push_back("play"); }, [&] { calls.push_back("back"); },
                    [&] { calls.push_back("forward"); }, [&] { calls.push_back("loop"); },
                    [&] { calls.push_back("start"); }});
    TransportState state;
    // A default state has the loop button disabled, as the last part of this test relies on, so it
    // must be enabled here for all five clicks to count.
    state.isLoopDisabled = false;
    bar.setState(state);
    bar.resize(600, 66);
    bar.show();
    for (auto kind :
         {TransportButtonKind::returnToStart, TransportButtonKind::back, TransportButtonKind::playPause,
          TransportButtonKind::forward, TransportButtonKind::loop})
        zantoro::testing::click(bar.button(kind));
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "back", "play", "forward", "loop"}));
    EXPECT_EQ(bar.statusText(), "Paused");
    EXPECT_EQ(bar.button(TransportButtonKind::playPause)->toolTip(), "Play");
    EXPECT_EQ(bar.button(TransportButtonKind::playPause)->width(), 62);
    EXPECT_EQ(bar.button(TransportButtonKind::back)->width(), 53);

    // The 12.5 is the loop start in seconds. The tooltip below shows it as 0:12, so the fraction
    // is dropped and not rounded up to 0:13.
    state = {true, true, "41%", 12.5, false, false};
    bar.setState(state);
    EXPECT_EQ(bar.statusText(), "Playing");
    EXPECT_EQ(bar.progressText(), "41%");
    EXPECT_EQ(bar.button(TransportButtonKind::playPause)->toolTip(),
              "Stop and return to the loop start (0:12)");
    EXPECT_EQ(bar.button(TransportButtonKind::returnToStart)->toolTip(), "Go to the loop start");
    EXPECT_TRUE(bar.button(TransportButtonKind::loop)->presentation().isActive);

    // Preparing: seeks and play refuse clicks (play shows its spinner), the loop stays usable.
    calls.clear();
    // Starting from a fresh state clears the playing flag and progress text left from the step
    // above.
    state = TransportState{};
    state.isPreparingPlayback = true;
    state.isLoopDisabled = false;
    bar.setState(state);
    EXPECT_EQ(bar.statusText(), "Loading\u2026");
    for (auto kind :
         {TransportButtonKind::returnToStart, TransportButtonKind::back, TransportButtonKind::playPause,
          TransportButtonKind::forward, TransportButtonKind::loop})
        zantoro::testing::click(bar.button(kind));
    EXPECT_EQ(calls, std::vector<std::string>{"loop"});

    // No resident clip: the loop button is disabled, everything else works.
    calls.clear();
    bar.setState(TransportState{});
    zantoro::testing::click(bar.button(TransportButtonKind::loop));
    zantoro::testing::click(bar.button(TransportButtonKind::playPause));
    EXPECT_EQ(calls, std::vector<std::string>{"play"});
}

TEST(PreviewSourcePickerWidget, EverySegmentPressReportsItsSourceEvenDimmedOrSelected) {
    // Both layout directions run the same clicks. The picker is 430 wide, so its middle is 215:
    // the original's segment lies left of it in left-to-right layout and right of it when
    // mirrored. Clicking by segmentCenter keeps the test independent of the side.
    for (bool rtl : {false, true}) {
        PreviewSourcePicker picker;
        picker.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        std::vector<PreviewSource> chosen;
        picker.setOnSelect([&](PreviewSource s) { chosen.push_back(s); });
        picker.setMasteredAvailable(false);
        picker.show();
        EXPECT_EQ(picker.size(), QSize(430, 54));
        zantoro::testing::click(&picker, picker.segmentCenter(PreviewSource::mastered));
        zantoro::testing::click(&picker, picker.segmentCenter(PreviewSource::original));
        // Exactly two reports, in click order: changing the availability and showing the picker
        // must not call the callback.
        EXPECT_EQ(chosen, (std::vector{PreviewSource::mastered, PreviewSource::original}));
        EXPECT_EQ(picker.segmentCenter(PreviewSource::original).x() > 215, rtl);
        picker.setSelected(PreviewSource::mastered);
        EXPECT_EQ(picker.selected(), PreviewSource::mastered);
    }
}

TEST(LevelMeterWidget, BarsFollowTheReadings) {
    LiveLevelMeterView meters;
    // The middle 200 is the width left for the bars, and the widths expected below are fractions
    // of it.
    meters.resize(30 + 7 + 200 + 7 + 58, 24);
    meters.setMeters({-6, -70});
    auto [peak, rms] = meters.barWidths();
    // 180 of 200 fits a linear scale from -60 to 0 dB: (-6 + 60) / 60 * 200 = 180. The RMS reading
    // of -70 lies below that scale but still gets a bar 2 wide, while -90 further down gives no
    // bar and reads as -inf.
    EXPECT_DOUBLE_EQ(peak, 180);
    EXPECT_DOUBLE_EQ(rms, 2);
    EXPECT_EQ(meters.accessibleName(), "Level: peak -6.0 dBFS, RMS -70.0 dBFS");
    meters.setMeters({-90, -90});
    EXPECT_EQ(meters.barWidths(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(meters.accessibleName(), "Level: peak -inf dBFS, RMS -inf dBFS");
}

// The notes editor follows the studio's light or dark look as every panel does: from its first opening in a
// window that starts dark, and after the look changed between two openings.
TEST(NotesPopoverLook, FollowsTheLookOfItsWindow) {
    for (const Appearance start : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(start == Appearance::dark ? "starts dark" : "starts light");
        QWidget window;
        applyStudioAppearance(&window, start);
        // The window is the parent and deletes the button when it goes out of scope at the end of
        // each pass.
        auto* notes = new TrackNotesButton(&window);
        notes->setTrack(Uuid::random(), "Song", "");
        window.resize(300, 100);
        window.show();
        const Appearance other = start == Appearance::dark ? Appearance::light : Appearance::dark;
        // The second round changes the look after the editor has already been opened once, so
        // colours kept from the first opening would fail here.
        for (const Appearance look : {start, other}) {
            applyStudioAppearance(&window, look);
            notes->open();
            ASSERT_TRUE(notes->isPresented());
            // The editor's window is the panel that holds it, not the window declared above, so
            // the look has to be carried over to it.
            QWidget* panel = notes->editor()->window();
            EXPECT_EQ(appearanceOf(panel), look);
            EXPECT_EQ(appearanceOf(notes->editor()->textEdit()), look);
            // What is painted: the panel's fill, and the text typed into it.
            const QImage shot = panel->grab().toImage();
            // Samples the middle of the panel six pixels below its top edge, where only the fill
            // is expected. Content moved to that spot would make this check read the wrong colour.
            const QColor fill = shot.pixelColor(shot.width() / 2, 6);
            EXPECT_EQ(fill.lightnessF() < 0.5, look == Appearance::dark) << fill.name().toStdString();
            // Nothing is typed here; the palette's Text role gives the colour for typed text,
            // which must be light on the dark look and dark on the light one.
            const QColor text = notes->editor()->textEdit()->palette().color(QPalette::Text);
            EXPECT_EQ(text.lightnessF() > 0.5, look == Appearance::dark);
            // Closes the editor so that the next round is a new opening and not a change to a
            // panel already on screen.
            notes->cancel();
        }
    }
}

// Gives each notes test a shown button for a song with stored notes, and a list of what was saved
// and for which song.
class NotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        notes.setTrack(id, "Song", "first idea");
        // The callback does not hand the saved text back through setTrack. After a save the button
        // therefore still holds "first idea", and the reopening checks depend on that.
        notes.setOnSave([this](const std::string& text, const Uuid& track) {
            saved.push_back({text, track});
        });
        notes.resize(200, 40);
        notes.show();
    }
    Uuid id = Uuid::random();
    TrackNotesButton notes;
    std::vector<std::pair<std::string, Uuid>> saved;
};

TEST_F(NotesTest, DraftStartsFromStoredNotesSaveHandsItOverAndCancelDropsIt) {
    zantoro::testing::click(notes.button());
    ASSERT_TRUE(notes.isPresented());
    EXPECT_EQ(notes.editor()->draft(), "first idea");
    // isVisibleTo asks whether the placeholder would show if the editor did, so the result does
    // not depend on the panel being on screen.
    EXPECT_FALSE(notes.editor()->placeholder()->isVisibleTo(notes.editor()));
    notes.editor()->textEdit()->setPlainText("  second take, louder chorus  ");
    notes.editor()->saveButton()->click();
    EXPECT_FALSE(notes.isPresented());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "  second take, louder chorus  ");  // exactly as typed
    EXPECT_EQ(saved[0].second, id);

    // Cancel drops the edits; the next opening starts from the stored notes again.
    zantoro::testing::click(notes.button());
    notes.editor()->textEdit()->setPlainText("throw away");
    notes.editor()->cancelButton()->click();
    EXPECT_FALSE(notes.isPresented());
    // Still one entry: cancelling must not reach the save callback.
    EXPECT_EQ(saved.size(), 1u);
    zantoro::testing::click(notes.button());
    EXPECT_EQ(notes.editor()->draft(), "first idea");
    static_cast<QAbstractButton*>(notes.editor()->closeButton())->click();
    EXPECT_FALSE(notes.isPresented());

    // An empty draft shows the placeholder and saves as empty text.
    zantoro::testing::click(notes.button());
    notes.editor()->textEdit()->clear();
    EXPECT_TRUE(notes.editor()->placeholder()->isVisibleTo(notes.editor()));
    notes.save();
    // Two in all, so closing with the close button just above saved nothing either.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].first, "");
}

TEST_F(NotesTest, BlankNotesShowThePlainSymbolButOpenWithTheirCharacters) {
    notes.setTrack(id, "Song", " \n ");
    // Notes made only of white space count as absent for the symbol, yet the editor must keep
    // their characters so that opening it does not alter them.
    EXPECT_EQ(notes.button()->iconName(), "note");
    notes.open();
    EXPECT_EQ(notes.editor()->draft(), " \n ");
    // The placeholder depends on the draft being empty, not on it being blank, so three white
    // space characters hide it.
    EXPECT_FALSE(notes.editor()->placeholder()->isVisibleTo(notes.editor()));
    // The song is updated while the editor is still open; the symbol follows the new notes at
    // once.
    notes.setTrack(id, "Song", "x");
    EXPECT_EQ(notes.button()->iconName(), "note.text");
    const std::string long9000(9000, 'a');
    notes.editor()->textEdit()->setPlainText(QString::fromStdString(long9000));
    notes.save();
    EXPECT_EQ(saved.back().first.size(), 9000u);  // the view model keeps the first 8000
}

// The hero card shows another song while the editor is open (an import that lands selects it): what was
// typed is saved to the song the editor was opened for, never to the one shown at save time.
TEST_F(NotesTest, NotesAreSavedToTheSongTheEditorWasOpenedFor) {
    notes.open();
    notes.editor()->textEdit()->setPlainText("bridge too long");
    const Uuid other = Uuid::random();
    notes.setTrack(other, "Other Song", "");
    // setTrack while the editor is open must not reload the draft, or the typed text would be
    // lost.
    EXPECT_EQ(notes.editor()->draft(), "bridge too long");
    notes.save();
    ASSERT_EQ(saved.size(), 1u);
    // The id is the one from the fixture, not the other song's: the target is fixed when the
    // editor opens.
    EXPECT_EQ(saved[0], std::make_pair(std::string("bridge too long"), id));

    // The next opening is for the song shown now.
    notes.open();
    notes.editor()->textEdit()->setPlainText("fine");
    notes.save();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].second, other);
}

// The notes button sits near the top of the window: the editor opens under it and never covers it or the
// song name above it; only where the screen has no room below does it open above.
TEST_F(NotesTest, TheEditorOpensUnderTheButtonAndAboveItOnlyWithoutRoomBelow) {
    const QRect screen = notes.screen()->availableGeometry();
    // Ten pixels from the top of the screen there is no room above the button, but plenty below
    // it.
    notes.move(screen.left() + 100, screen.top() + 10);
    notes.open();
    ASSERT_TRUE(notes.isPresented());
    // The panel is a window of its own with its geometry in screen coordinates, so the button's
    // rectangle is mapped to the screen before they are compared.
    const QRect button(notes.button()->mapToGlobal(QPoint(0, 0)), notes.button()->size());
    const QRect panel = notes.editor()->window()->geometry();
    EXPECT_FALSE(panel.intersects(button));
    // QRect::bottom() is the last row inside the rectangle, so this check alone would allow an
    // overlap of one row; the intersection check above rules that out.
    EXPECT_GE(panel.top(), button.bottom());
    notes.cancel();

    // Now the button sits ten pixels above the bottom edge, which leaves the space above as the
    // only place for the panel.
    notes.move(screen.left() + 100, screen.bottom() - notes.height() - 10);
    notes.open();
    const QRect lowButton(notes.button()->mapToGlobal(QPoint(0, 0)), notes.button()->size());
    const QRect lowPanel = notes.editor()->window()->geometry();
    EXPECT_FALSE(lowPanel.intersects(lowButton));
    EXPECT_LE(lowPanel.bottom(), lowButton.top());
    notes.cancel();
}

TEST(HeroCardWidget, ShowsFactsAndTheExportState) {
    HeroTrackCard card;
    int downloads = 0;
    card.setActions({[&] { ++downloads; }, {}});
    HeroCardValues v;
    v.track.name = "Song";
    v.track.duration = 65.4;
    v.track.fileTypeLabel = "WAV";
    v.track.fileSize = "10.1 MB";
    v.playbackFormatLabel = "44.1 kHz / 32-bit float";
    v.canDownload = true;
    card.setValues(v);
    card.resize(700, 160);
    card.show();
    // 65.4 seconds show as one minute and five seconds, without the fraction.
    EXPECT_EQ(card.factText(0), "1:05");
    EXPECT_EQ(card.factText(1), "WAV \u2022 44.1 kHz / 32-bit float");
    EXPECT_EQ(card.factText(2), "10.1 MB");
    card.exportButton()->click();
    EXPECT_EQ(downloads, 1);
    v.playbackFormatLabel = "";
    v.canDownload = false;
    v.isExporting = true;
    card.setValues(v);
    // With no format label the separator goes too, leaving the file type alone.
    EXPECT_EQ(card.factText(1), "WAV");
    EXPECT_FALSE(card.exportButton()->isEnabled());
    EXPECT_TRUE(card.exportButton()->text().contains("Exporting"));
}

// The export button's spinner turns while an export runs, and stands still while the export's overlay
// covers the card (a turn would repaint the scrim above it too).
TEST(HeroCardWidget, TheExportSpinnerTurnsOnlyWhereItCanBeSeen) {
    HeroTrackCard card;
    card.resize(700, 160);
    card.show();
    struct Case {
        bool exporting, underOverlay, turns;
    };
    // One card passes through all five rows in order, so the transitions are tested as well: the
    // overlay stops a running spinner, and the fourth row must start it again after it stood
    // still. The spinner turns exactly when exporting is true and underOverlay is false.
    for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false},
                          Case{true, false, true}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << "exporting " << c.exporting << ", under the overlay " << c.underOverlay);
        HeroCardValues v;
        v.track.name = "Song";
        v.isExporting = c.exporting;
        v.isUnderExportOverlay = c.underOverlay;
        card.setValues(v);
        EXPECT_EQ(card.exportButton()->isExporting(), c.exporting);
        EXPECT_EQ(card.exportButton()->isSpinnerRunning(), c.turns);
    }
}

TEST(HeroCardWidget, SaysWhatAMasterReachedWhenTheCeilingKeptItFromItsTarget) {
    HeroTrackCard card;
    HeroCardValues v;
    v.track.name = "Song";
    card.setValues(v);
    card.resize(700, 180);
    card.show();
    // isVisible is false for any child of a hidden parent, so the card is shown first; otherwise
    // this check would pass whatever the note did.
    EXPECT_FALSE(card.loudnessNote()->isVisible());

    // The values are the loudness reached and the target. -8.04 is shown as -8.0 with one decimal,
    // and -7.0 keeps its zero.
    v.loudnessShortfall = MasterLoudnessShortfall{-8.04, -7.0};
    card.setValues(v);
    EXPECT_TRUE(card.loudnessNote()->isVisible());
    EXPECT_EQ(card.loudnessNote()->text(),
              "Reached -8.0 LUFS (target -7.0): the true-peak ceiling limits it");

    // The master of the version now on screen reached its target: the note goes.
    v.loudnessShortfall.reset();
    card.setValues(v);
    EXPECT_FALSE(card.loudnessNote()->isVisible());

    // Right to left: the translated sentence keeps its order, each number stays whole ("-8.0", not "8.0-").
    zantoro::testing::setViewLanguage("ar");
    const std::string arabic = loudnessShortfallText({-8.04, -7.0}, true);
    // English is restored before the checks, because later tests compare English text.
    zantoro::testing::setViewLanguage("en");
    // U+2066 and U+2069 open and close a left-to-right isolate, which keeps the minus sign in
    // front of its digits inside right-to-left text.
    EXPECT_NE(arabic.find("\u2066-8.0\u2069"), std::string::npos) << arabic;
    EXPECT_NE(arabic.find("\u2066-7.0\u2069"), std::string::npos) << arabic;
    EXPECT_EQ(arabic.find("Reached"), std::string::npos);
}

TEST(DeckCardWidget, PickerSwitchAndTransportReachTheirActions) {
    DeckCard deck;
    std::vector<PreviewSource> sources;
    std::vector<bool> matches;
    int plays = 0;
    DeckCardActions actions;
    actions.selectPreviewSource = [&](PreviewSource s) { sources.push_back(s); };
    actions.setLoudnessMatch = [&](bool on) { matches.push_back(on); };
    actions.transport.playPause = [&] { ++plays; };
    // The callbacks are set before the values, so a report wrongly caused by setValues would be
    // caught in matches.
    deck.setActions(actions);
    DeckCardValues v;
    v.loudnessMatchEnabled = true;
    deck.setValues(v);  // showing the published value reports nothing
    EXPECT_TRUE(matches.empty());
    deck.resize(700, 500);
    deck.show();
    zantoro::testing::click(deck.picker(), deck.picker()->segmentCenter(PreviewSource::mastered));
    deck.loudnessMatch()->click();
    zantoro::testing::click(deck.transport()->button(TransportButtonKind::playPause));
    EXPECT_EQ(sources, std::vector{PreviewSource::mastered});
    // The switch started on, so one click turns it off and reports false, once.
    EXPECT_EQ(matches, std::vector{false});
    EXPECT_EQ(plays, 1);
}

}  // namespace
}  // namespace zantoro::views
