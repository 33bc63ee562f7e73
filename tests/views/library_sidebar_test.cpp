/*
 * Sends mouse, drag and key events to a LibrarySidebar and checks both what its rows show and
 * which callbacks it runs. The fixture's callbacks only record their calls and leave the library
 * as it is. A test that edits the library must therefore hand it to the sidebar or to a row again
 * before the change can show. The caption test needs no library and measures an add button by
 * itself.
 */
#include "views/sidebar/library_sidebar.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>

#include <vector>

#include <gtest/gtest.h>

#include "views/look/action_buttons.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

MasterTrack track(const std::string& name, RenderStage stage = RenderStage::ready) {
    MasterTrack t;
    t.id = Uuid::random();
    t.name = name;
    t.duration = 100;
    t.stage = stage;
    return t;
}

// Holds one track of each kind the rows treat differently: row 0 is ready and selected, row 1 is
// busy mastering, row 2 has failed. The framework builds a new fixture for each test, so the
// records start empty.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = {track("One"), track("Two", RenderStage::mastering), track("Three", RenderStage::failed)};
        SidebarActions a;
        a.selectTrack = [this](const Uuid& id) { selected.push_back(id); };
        a.presentImportPanel = [this] { ++panels; };
        a.dropFiles = [this](const std::vector<std::filesystem::path>& files) {
            // Replaces the earlier list, so the record holds the files of the latest drop alone.
            dropped = files;
            return true;
        };
        a.removeTrack = [this](const Uuid& id) { removed.push_back(id); };
        a.contactSupport = [this] { ++support; };
        sidebar.setActions(a);
        sidebar.setLibrary(library, library[0].id, "en");
        sidebar.resize(300, 760);
        sidebar.show();
    }
    // A drag of `mime` over the add button, dropped at the end when `drop` is set.
    bool dragOver(const QMimeData& mime, bool drop) {
        AddTrackDropButton* add = sidebar.addButton();
        const QPoint at = add->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(add, &enter);
        const bool accepted = enter.isAccepted();
        // Read while the drag is still over the button, because the drop or leave sent below ends
        // that state.
        targetedWhileOver = add->isTargeted();
        // A refused drag gets a leave event even when a drop was asked for, as Qt delivers no drop
        // to a widget that refused the enter.
        if (drop && accepted) {
            QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(add, &event);
        } else {
            QDragLeaveEvent leave;
            QApplication::sendEvent(add, &leave);
        }
        return accepted;
    }

    LibrarySidebar sidebar;
    std::vector<MasterTrack> library;
    std::vector<Uuid> selected;
    std::vector<Uuid> removed;
    std::vector<std::filesystem::path> dropped;
    int panels = 0;
    int support = 0;
    bool targetedWhileOver = false;
};

TEST_F(SidebarTest, RowsFollowTheLibraryAndClicksSelect) {
    EXPECT_EQ(sidebar.countText(), "3");
    auto rows = sidebar.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0]->values().isSelected);
    EXPECT_FALSE(rows[1]->values().isSelected);
    // This point lies left of the trash button, whose clicks do not select.
    zantoro::testing::click(rows[2], QPointF(40, 40));
    EXPECT_EQ(selected, std::vector{library[2].id});

    // Selecting another track redraws exactly the two rows it concerns; notes do not redraw a row.
    library[2].notes = "new notes";
    // setValues tells whether the row's shown values differ from before. Row 0 loses the selection
    // it had from set-up, row 1 stays the same and row 2 gains the selection, which gives true,
    // false, true.
    std::vector<bool> changed;
    for (size_t i = 0; i < 3; ++i)
        changed.push_back(rows[i]->setValues(TrackRowValues::from(library[i], i == 2), "en"));
    EXPECT_EQ(changed, (std::vector<bool>{true, false, true}));

    sidebar.setLibrary({}, std::nullopt, "en");
    EXPECT_EQ(sidebar.countText(), "0");
    EXPECT_TRUE(sidebar.rows().empty());
}

TEST_F(SidebarTest, RemovalAsksFirstAndBusyTracksCannotBeRemoved) {
    auto rows = sidebar.rows();
    // Busy track: the trash button does nothing and hovering does not turn it red.
    const QPointF busyTrash = rows[1]->trashRect().center();
    zantoro::testing::sendMouse(rows[1], QEvent::MouseMove, busyTrash, Qt::NoButton);
    EXPECT_FALSE(rows[1]->isTrashHovered());
    zantoro::testing::click(rows[1], busyTrash);
    EXPECT_EQ(sidebar.removalConfirmation(), nullptr);
    EXPECT_TRUE(selected.empty());  // the trash is not the select button

    const QPointF trash = rows[2]->trashRect().center();
    zantoro::testing::sendMouse(rows[2], QEvent::MouseMove, trash, Qt::NoButton);
    EXPECT_TRUE(rows[2]->isTrashHovered());
    // The click only opens the question and marks the track as pending. The remove callback waits
    // for the answer, and either answer clears the pending track.
    zantoro::testing::click(rows[2], trash);
    QMessageBox* box = sidebar.removalConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains("Three"));
    ASSERT_TRUE(sidebar.trackPendingRemoval());
    // The buttons are found by object name, so the check does not depend on the language of their
    // captions.
    box->findChild<QAbstractButton*>("cancel")->click();
    EXPECT_TRUE(removed.empty());
    EXPECT_FALSE(sidebar.trackPendingRemoval());

    zantoro::testing::click(rows[2], trash);
    // The box is fetched again because the second click asks a new question; the earlier pointer
    // belongs to the cancelled one.
    box = sidebar.removalConfirmation();
    ASSERT_NE(box, nullptr);
    box->findChild<QAbstractButton*>("remove")->click();
    EXPECT_EQ(removed, std::vector{library[2].id});
    EXPECT_FALSE(sidebar.trackPendingRemoval());
}

// Red pixels of a row's text column (artwork and trash button left out: both may be red by themselves).
int redTextPixels(const LibraryRow& row) {
    // Paints the row into an image and counts there. The image can have more pixels than the row
    // has units: a row 300 wide grabbed at 600 gives a scale of 2, and the text column then starts
    // at 160 instead of 80.
    const QImage image = row->grab().toImage();
    const double scale = double(image.width()) / row->width();
    int red = 0;
    // Only the lower half of the row is scanned.
    for (int y = int(row->height() / 2 * scale); y < image.height(); ++y)
        for (int x = int((12 + 56 + 12) * scale); x < int(row->trashRect().left() * scale) - 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Counts strong red only: (200, 60, 60) counts, while a pale edge pixel such as (200,
            // 150, 150) does not.
            if (c.red() > 180 && c.green() < 120 && c.blue() < 120) ++red;
        }
    return red;
}

TEST_F(SidebarTest, FailedTrackIsMarkedInItsRowAndReadyOnesAreNot) {
    library[2].lastRenderNote = "Mastering failed";
    library[0].lastRenderNote = "Ready";  // a finished track's note is not shown in the row
    sidebar.setLibrary(library, library[0].id, "en");
    auto rows = sidebar.rows();
    EXPECT_EQ(rows[2]->values().failureNote, "Mastering failed");
    EXPECT_EQ(rows[0]->values().failureNote, "");
    EXPECT_TRUE(rows[2]->accessibleName().contains("Mastering failed"));
    // A lower bound is used because the exact number of red pixels depends on how the font is
    // drawn. A ready row must have none at all.
    EXPECT_GT(redTextPixels(rows[2]), 20);
    EXPECT_EQ(redTextPixels(rows[0]), 0);

    // Another failure reason redraws the row; mastering it again takes the mark away.
    library[2].lastRenderNote = "Export failed";
    // The row is updated directly, without the sidebar, and true means that it changed.
    EXPECT_TRUE(rows[2]->setTrack(library[2], false, "en"));
    // The note "Export failed" stays in the track. The row drops it because a failure note is
    // shown for the failed stage alone.
    library[2].stage = RenderStage::mastering;
    EXPECT_TRUE(rows[2]->setTrack(library[2], false, "en"));
    EXPECT_EQ(rows[2]->values().failureNote, "");
    EXPECT_EQ(redTextPixels(rows[2]), 0);
    EXPECT_FALSE(rows[2]->accessibleName().contains("failed"));
}

// The drop caption takes a second line rather than shrinking to unreadable or being cut (German at the
// narrowest sidebar); the button grows to hold it.
TEST(AddTrackDropButtonTest, ALongCaptionWrapsAndTheButtonGrows) {
    AddTrackDropButton button;
    // The width is passed in, so the button needs neither showing nor resizing.
    EXPECT_EQ(button.captionLines(240), 1);
    EXPECT_EQ(button.heightForWidth(240), 62);
    zantoro::testing::setViewLanguage("de");
    // German still fits on one line at 600, so the second line at 200 comes from the width and not
    // from the language alone.
    EXPECT_EQ(button.captionLines(600), 1);
    EXPECT_EQ(button.captionLines(200), 2);
    EXPECT_GT(button.heightForWidth(200), 62);
}

TEST_F(SidebarTest, DropsAcceptLocalFilesOnly) {
    QMimeData local;
    // The space in the name checks that the callback gets a plain path and not an encoded URL.
    local.setUrls({QUrl::fromLocalFile("/tmp/song one.wav")});
    EXPECT_TRUE(dragOver(local, true));
    EXPECT_TRUE(targetedWhileOver);
    EXPECT_FALSE(sidebar.addButton()->isTargeted());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "/tmp/song one.wav");

    dropped.clear();
    QMimeData remote;
    remote.setUrls({QUrl("https://example.com/song.mp3")});
    EXPECT_FALSE(dragOver(remote, true));
    EXPECT_FALSE(targetedWhileOver);
    QMimeData webText;
    webText.setText("http://example.com/a.wav");
    EXPECT_FALSE(dragOver(webText, true));
    QMimeData fileText;
    // A drag may carry its file as plain text. A file URL in the text is accepted, while the web
    // address above is refused.
    fileText.setText("file:///tmp/b.flac");
    EXPECT_TRUE(dragOver(fileText, true));
    EXPECT_EQ(dropped, std::vector<std::filesystem::path>{"/tmp/b.flac"});
    // A relative file URL is refused by the drop, so the drag is never offered it.
    dropped.clear();
    // Each relative address is tried both as a URL and as text, since a drag can offer a file
    // either way.
    for (const char* relative : {"file:song.wav", "file:../song.wav"}) {
        QMimeData relativeUrl;
        relativeUrl.setUrls({QUrl(relative)});
        EXPECT_FALSE(dragOver(relativeUrl, true)) << relative;
        QMimeData relativeText;
        relativeText.setText(relative);
        EXPECT_FALSE(dragOver(relativeText, true)) << relative;
    }
    EXPECT_TRUE(dropped.empty());
    QMimeData mixed;
    // Calls the filter directly: the web address is left out and the local file beside it is kept.
    mixed.setUrls({QUrl("https://example.com/x.wav"), QUrl::fromLocalFile("/tmp/c.aiff")});
    EXPECT_EQ(localFilesOf(mixed), std::vector<std::filesystem::path>{"/tmp/c.aiff"});
}

TEST_F(SidebarTest, AddButtonShortcutAndSupport) {
    zantoro::testing::click(sidebar.addButton());
    EXPECT_EQ(panels, 1);
    // Qt runs a window's shortcuts only while that window is active, so the key press below
    // depends on this.
    QApplication::setActiveWindow(&sidebar);
    QTest::keyClick(&sidebar, Qt::Key_O, Qt::ControlModifier);
    // The shortcut runs the same callback as the click, which takes the count from 1 to 2.
    EXPECT_EQ(panels, 2);
    sidebar.supportButton()->click();
    EXPECT_EQ(support, 1);
}

}  // namespace
}  // namespace zantoro::views
