#include "views/overlay/export_progress_overlay.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/export_format_choice.h"
#include "views/controls/studio_label.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/support/paint_log.h"
#include "views/support/screen_image.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

class ExportOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 800);
        overlay = new ExportProgressOverlay(&window);
        overlay->setActions({[this] { calls.push_back("dismiss"); }, [this] { calls.push_back("reveal"); },
                             [this](ExportFormat f) { formats.push_back(f); },
                             [this] { calls.push_back("cancel"); }});
        window.show();
    }
    QString text(const char* name) {
        auto* label = overlay->findChild<StudioLabel*>(name);
        return label && label->isVisibleTo(overlay) ? label->text() : QString();
    }

    QWidget window;
    ExportProgressOverlay* overlay = nullptr;
    std::vector<std::string> calls;
    std::vector<ExportFormat> formats;
};

// One export walked through its presentations, as the export flow publishes them.
TEST_F(ExportOverlayTest, FollowsAnExportFromPreparationToTheWrittenFile) {
    ExportProgressPresentation p;
    p.title = "Preparing Export";
    p.systemImage = "waveform.and.magnifyingglass";
    overlay->setPresentation(p);
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(overlay->panel()->width(), 470);
    EXPECT_EQ(text("title"), "Preparing Export");
    EXPECT_EQ(overlay->findChild<StudioLabel*>("detail"), nullptr);  // empty detail: no line
    for (const char* name : {"cancel", "close", "reveal", "done"})
        EXPECT_EQ(overlay->control(name), nullptr) << name;

    MasterTrack track;
    track.name = "Song";
    p.title = "Choose a Format";
    p.detail = "Pick the file format";
    p.formatChoices = {{ExportFormat::wav24, "Song-MASTERED-WAV24.wav"}, {ExportFormat::mp3_320, "Song.mp3"}};
    p.canCancel = true;
    overlay->setPresentation(p);
    EXPECT_EQ(text("detail"), "Pick the file format");
    QAbstractButton* wav24 = overlay->control("format-wav24");
    ASSERT_NE(wav24, nullptr);
    EXPECT_EQ(wav24->toolTip(), "Song-MASTERED-WAV24.wav");
    EXPECT_EQ(overlay->control("format-wavFloat32"), nullptr);
    zantoro::testing::click(wav24);
    EXPECT_EQ(formats, std::vector{ExportFormat::wav24});
    ASSERT_NE(overlay->control("cancel"), nullptr);
    ASSERT_NE(overlay->control("close"), nullptr);
    overlay->control("cancel")->click();
    overlay->control("close")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "cancel"}));
    calls.clear();

    p.formatChoices.clear();
    p.canCancel = false;
    p.destinationURL = "/tmp/out/Song-MASTERED-WAV24.wav";
    p.progress = 1.7;  // above 1 reads 100 %
    overlay->setPresentation(p);
    EXPECT_EQ(overlay->control("format-wav24"), nullptr);
    EXPECT_EQ(text("percent"), "100%");
    EXPECT_EQ(text("progressState"), "Working\u2026");
    EXPECT_EQ(overlay->control("cancel"), nullptr);

    p.isComplete = true;
    p.canCancel = true;  // complete: still no cancel
    p.progress = 1;
    overlay->setPresentation(p);
    EXPECT_EQ(text("progressState"), "Ready");
    EXPECT_EQ(text("fileName"), "Song-MASTERED-WAV24.wav");
    EXPECT_EQ(text("folder"), "/tmp/out");
    EXPECT_EQ(overlay->control("cancel"), nullptr);
    EXPECT_EQ(overlay->control("close"), nullptr);
    overlay->control("reveal")->click();
    overlay->control("done")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"reveal", "dismiss"}));
}

TEST_F(ExportOverlayTest, ScrimTakesClicksAndFollowsTheWindow) {
    ExportProgressPresentation p;
    p.title = "Working";
    p.progress = -0.2;
    p.destinationURL = "/tmp/x.wav";
    overlay->setPresentation(p);
    EXPECT_EQ(text("percent"), "0%");
    window.resize(1000, 700);
    EXPECT_EQ(overlay->geometry(), window.rect());
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(overlay, &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_TRUE(calls.empty());
    // Keys stop at the overlay.
    EXPECT_EQ(overlay->focusPolicy(), Qt::StrongFocus);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(overlay, &space);
    EXPECT_TRUE(space.isAccepted());
}

// Modal to the keyboard: Tab and Shift+Tab stay among the overlay's controls, no shortcut of the studio under
// it fires, and Escape is the step's own cancel or close (nothing while the export cannot be stopped).
TEST_F(ExportOverlayTest, KeepsTheKeyboardWhileItShows) {
    // A studio control under the scrim and the sidebar's window-wide Ctrl+O.
    auto* under = new QPushButton("Import", &window);
    under->lower();
    under->show();
    int imports = 0;
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &window);
    QObject::connect(open, &QShortcut::activated, [&] { ++imports; });
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != &window && waited.elapsed() < 10000) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);

    ExportProgressPresentation formats;
    formats.title = "Choose a Format";
    formats.formatChoices = exportFormatChoices(MasterTrack{});
    formats.canCancel = true;
    ExportProgressPresentation working;
    working.title = "Mastering for Export";
    working.destinationURL = "/tmp/x.wav";
    working.progress = 0.4;
    ExportProgressPresentation complete = working;
    complete.isComplete = true;
    complete.progress = 1;
    struct Step {
        const char* name;
        ExportProgressPresentation presentation;
        std::vector<std::string> escape;
    };
    for (const Step& step : {Step{"formats", formats, {"cancel"}}, Step{"working", working, {}},
                             Step{"complete", complete, {"dismiss"}}}) {
        SCOPED_TRACE(step.name);
        calls.clear();
        under->setFocus();
        overlay->setPresentation(step.presentation);
        overlay->show();
        auto inOverlay = [&] {
            QWidget* focus = QApplication::focusWidget();
            return focus && (focus == overlay || overlay->isAncestorOf(focus));
        };
        EXPECT_TRUE(inOverlay());
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab,
                            i % 3 == 2 ? Qt::ShiftModifier : Qt::NoModifier);
            ASSERT_TRUE(inOverlay()) << "Tab " << i << " left the overlay for "
                                     << QApplication::focusWidget()->metaObject()->className();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(imports, 0);
        EXPECT_TRUE(calls.empty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(calls, step.escape);
    }
    // Once the overlay is gone the studio's shortcut works again.
    overlay->hide();
    under->setFocus();
    QTest::keyClick(under, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(imports, 1);
}

// Once the overlay goes, the keyboard is where it was before it came (or nowhere), and the hidden overlay
// claims no key: the studio's shortcuts work without a click into a text field first.
TEST_F(ExportOverlayTest, WhenItGoesTheFocusGoesBackAndItClaimsNoKey) {
    overlay->hide();  // as the studio keeps it until an export starts
    auto* under = new QPushButton("Import", &window);
    under->lower();
    under->show();
    int imports = 0;
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &window);
    QObject::connect(open, &QShortcut::activated, [&] { ++imports; });
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != &window && waited.elapsed() < 10000) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);
    ExportProgressPresentation formats;
    formats.title = "Choose a Format";
    formats.formatChoices = exportFormatChoices(MasterTrack{});
    formats.canCancel = true;

    for (const bool focusBefore : {true, false}) {
        SCOPED_TRACE(focusBefore ? "a control had the focus" : "nothing had the focus");
        if (focusBefore) {
            under->setFocus();
        } else if (QApplication::focusWidget()) {
            QApplication::focusWidget()->clearFocus();
        }
        overlay->setPresentation(formats);
        overlay->show();
        ASSERT_EQ(QApplication::focusWidget(), overlay);
        QTest::keyClick(overlay, Qt::Key_Tab);
        overlay->hide();
        EXPECT_EQ(QApplication::focusWidget(), focusBefore ? under : nullptr);
        // What the overlay would have taken reaches the window now.
        QKeyEvent shortcutOverride(QEvent::ShortcutOverride, Qt::Key_O, Qt::ControlModifier);
        shortcutOverride.ignore();  // as Qt asks: unclaimed unless a widget takes it
        QApplication::sendEvent(overlay, &shortcutOverride);
        EXPECT_FALSE(shortcutOverride.isAccepted()) << "a hidden overlay claimed Ctrl+O";
        const int before = imports;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_O,
                        Qt::ControlModifier);
        EXPECT_EQ(imports, before + 1);
    }
}

// Shortcuts of the whole application (Quit) work over the overlay as from the menu bar beside it; those of
// the studio under it do not.
TEST_F(ExportOverlayTest, ApplicationShortcutsWorkOverIt) {
    auto* quit = new QAction("Quit", &window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(quit);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != &window && waited.elapsed() < 10000) QApplication::processEvents();
    ExportProgressPresentation working;
    working.title = "Mastering for Export";
    working.destinationURL = "/tmp/x.wav";
    overlay->setPresentation(working);
    overlay->show();
    ASSERT_EQ(QApplication::focusWidget(), overlay);
    QTest::keyClick(overlay, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QKeyEvent importKey(QEvent::ShortcutOverride, Qt::Key_O, Qt::ControlModifier);
    importKey.ignore();
    QApplication::sendEvent(overlay, &importKey);
    EXPECT_TRUE(importKey.isAccepted()) << "the studio's own shortcuts stay blocked";
}

// Tab reaches every control of the panel (each format included), and the control that has the keyboard
// shows it: it paints differently from the moment Tab brings the focus until Tab takes it away.
TEST_F(ExportOverlayTest, TheControlWithTheKeyboardShowsIt) {
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != &window && waited.elapsed() < 10000) QApplication::processEvents();
    ExportProgressPresentation formats;
    formats.title = "Choose a Format";
    formats.formatChoices = exportFormatChoices(MasterTrack{});
    formats.canCancel = true;
    ExportProgressPresentation complete;
    complete.title = "Export Complete";
    complete.destinationURL = "/tmp/x.wav";
    complete.progress = 1;
    complete.isComplete = true;
    std::set<QString> formatStops = {"cancel", "close"};
    for (const auto& choice : formats.formatChoices)
        formatStops.insert("format-" + QString::fromStdString(std::string(rawValue(choice.format))));
    for (const auto& [presentation, stops] :
         {std::pair{formats, formatStops}, std::pair{complete, std::set<QString>{"reveal", "done"}}}) {
        SCOPED_TRACE(presentation.title);
        overlay->setPresentation(presentation);
        overlay->show();
        std::set<QString> reached;
        for (size_t i = 0; i < stops.size() + 1; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            reached.insert(focused->objectName());
            const QImage shown = focused->grab().toImage();
            focused->clearFocus();
            EXPECT_NE(focused->grab().toImage(), shown)
                << focused->objectName().toStdString() << " shows no focus";
            focused->setFocus(Qt::TabFocusReason);
        }
        EXPECT_EQ(reached, stops);
        overlay->hide();
    }
}

// The finished export's panel answers the keyboard: Done is its default button and has the keyboard when
// the panel appears (shown finished, or finishing while shown), so Return (or the keypad's Enter) closes
// it; a button Tab moved the keyboard to is the one Return presses.
TEST_F(ExportOverlayTest, ReturnPressesDoneWhenTheExportIsComplete) {
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (QApplication::activeWindow() != &window && waited.elapsed() < 10000) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);
    ExportProgressPresentation working;
    working.title = "Writing File";
    working.destinationURL = "/tmp/x.wav";
    working.progress = 0.9;
    ExportProgressPresentation complete = working;
    complete.title = "Export Complete";
    complete.progress = 1;
    complete.isComplete = true;
    struct Case {
        const char* name;
        bool finishesWhileShown;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tabs;  // Tab presses before the key
        std::vector<std::string> calls;
    };
    for (const Case& c :
         {Case{"return", false, Qt::Key_Return, Qt::NoModifier, 0, {"dismiss"}},
          Case{"finishes while shown", true, Qt::Key_Return, Qt::NoModifier, 0, {"dismiss"}},
          Case{"keypad enter", true, Qt::Key_Enter, Qt::KeypadModifier, 0, {"dismiss"}},
          Case{"tab to reveal", false, Qt::Key_Return, Qt::NoModifier, 1, {"reveal"}},
          Case{"tab round to done", false, Qt::Key_Return, Qt::NoModifier, 2, {"dismiss"}},
          Case{"shift return does nothing", false, Qt::Key_Return, Qt::ShiftModifier, 0, {}}}) {
        SCOPED_TRACE(c.name);
        calls.clear();
        overlay->hide();
        overlay->setPresentation(c.finishesWhileShown ? working : complete);
        overlay->show();
        if (c.finishesWhileShown) {
            EXPECT_EQ(overlay->defaultButton(), nullptr);
            overlay->setPresentation(complete);
        }
        QAbstractButton* done = overlay->control("done");
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(overlay->defaultButton(), done);
        EXPECT_EQ(QApplication::focusWidget(), done);
        for (int i = 0; i < c.tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        EXPECT_EQ(calls, c.calls);
    }
}

// The format step is taller than the smallest window leaves it: its frame stays inside the window and the
// panel scrolls, so the badge, the close button and every format can be reached.
TEST_F(ExportOverlayTest, TheFormatStepScrollsInALowWindowAndShowsWholeInATallOne) {
    ExportProgressPresentation formats;
    formats.title = "Choose a Format";
    formats.detail = "Pick the file format for your master.";
    formats.formatChoices = exportFormatChoices(MasterTrack{});
    formats.canCancel = true;
    window.resize(900, 600);
    overlay->setPresentation(formats);
    QApplication::processEvents();
    const QRect frame = overlay->panelFrame();
    EXPECT_TRUE(overlay->rect().adjusted(24, 24, -24, -24).contains(frame)) << frame.height();
    EXPECT_TRUE(frame.contains(overlay->control("close")->geometry()));
    QScrollBar* bar = overlay->panelScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QAbstractButton* cancel = overlay->control("cancel");
    ASSERT_NE(cancel, nullptr);
    overlay->panelScroll()->ensureWidgetVisible(cancel);
    const QRect cancelInFrame(cancel->mapTo(overlay, QPoint(0, 0)), cancel->size());
    EXPECT_TRUE(frame.contains(cancelInFrame));
    window.resize(900, 1000);
    QApplication::processEvents();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(overlay->panelFrame().height(), overlay->panel()->height());
}

// While an export runs its progress steps many times a second. A step repaints the bar and the percentage
// only: not the panel, nor the translucent scrim, nor the studio under it. A step that changes more (the
// export completes) builds the panel again.
TEST_F(ExportOverlayTest, AProgressStepRepaintsOnlyTheBarAndThePercentage) {
    auto* under = new QWidget(&window);  // the studio under the scrim
    under->setGeometry(window.rect());
    under->lower();
    under->show();
    ExportProgressPresentation p;
    p.title = "Exporting";
    p.destinationURL = "/tmp/out/Song.wav";
    p.progress = 0.40;
    overlay->setPresentation(p);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    auto* bar = overlay->findChild<QWidget*>("progressBar");
    auto* percent = overlay->findChild<StudioLabel*>("percent");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(percent, nullptr);
    auto inWindow = [this](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };

    for (const double progress : {0.41, 0.415, 0.9, 1.0}) {
        SCOPED_TRACE(progress);
        const QRect percentBefore = inWindow(percent);
        zantoro::testing::WindowPaintLog log(&window);
        p.progress = progress;
        overlay->setPresentation(p);
        QApplication::processEvents();
        EXPECT_EQ(overlay->findChild<QWidget*>("progressBar"), bar);
        EXPECT_EQ(text("percent"), QString::fromStdString(p.percentText()));
        const QRect allowed = inWindow(bar) | percentBefore | inWindow(percent);
        EXPECT_THAT(log.outside(allowed), ::testing::IsEmpty());
        EXPECT_TRUE(log.painted("progressBar"));
    }

    p.isComplete = true;
    overlay->setPresentation(p);
    EXPECT_EQ(text("progressState"), "Ready");
    EXPECT_NE(overlay->control("done"), nullptr);
}

// A new step of the export (a new title, a new block) builds the panel again. The panel and its shadow
// repaint, where they were and where they are now; the scrim over the rest of the window does not, or the
// whole studio under it would repaint at every step.
TEST_F(ExportOverlayTest, ANewStepRepaintsThePanelAndNotTheWholeWindow) {
    auto* under = new QWidget(&window);  // the studio under the scrim
    under->setGeometry(window.rect());
    under->lower();
    under->show();
    ExportProgressPresentation p;
    p.title = "Preparing Export";
    p.systemImage = "waveform.and.magnifyingglass";
    overlay->setPresentation(p);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();

    std::vector<ExportProgressPresentation> steps;
    p.title = "Mastering Before Export";
    p.detail = "The master is rendered with the current settings.";
    p.progress = 0.1;
    steps.push_back(p);  // a taller panel
    p.title = "Encoding";
    p.detail.clear();
    p.progress = 0.7;
    steps.push_back(p);  // a lower one
    for (const ExportProgressPresentation& step : steps) {
        SCOPED_TRACE(step.title);
        const QRect before = overlay->panelPaintArea();
        zantoro::testing::WindowPaintLog log(&window);
        overlay->setPresentation(step);
        QApplication::processEvents();
        ASSERT_EQ(text("title"), QString::fromStdString(step.title));
        const QRect allowed = before | overlay->panelPaintArea();
        ASSERT_LT(allowed.width(), window.width());
        EXPECT_THAT(log.outside(allowed), ::testing::IsEmpty());
        EXPECT_TRUE(log.painted("title"));
    }
}

// In a right-to-left layout the folder path and file name stay whole left-to-right runs (no slash moved to
// the far end); a change of direction rebuilds the panel.
TEST_F(ExportOverlayTest, PathsReadLeftToRightInARightToLeftLayout) {
    ExportProgressPresentation p;
    p.isComplete = true;
    p.progress = 1;
    p.destinationURL = "/home/musician/موسيقى/01 - Song.wav";
    overlay->setPresentation(p);
    EXPECT_EQ(text("folder"), "/home/musician/موسيقى");
    window.setLayoutDirection(Qt::RightToLeft);
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    EXPECT_EQ(text("folder"), lri + "/home/musician/موسيقى" + pdi);
    EXPECT_EQ(text("fileName"), lri + "01 - Song.wav" + pdi);
    ASSERT_NE(overlay->control("done"), nullptr);
    overlay->control("done")->click();
    EXPECT_EQ(calls, std::vector<std::string>{"dismiss"});
}

using zantoro::testing::firstDifference;
using zantoro::testing::onScreen;

// A piece of the studio under the scrim: a colour with a word on it, and the value it painted last.
class Swatch : public QWidget {
public:
    Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setObjectName("swatch"); }
    void setColour(QColor colour) {
        colour_ = colour;
        update();
    }
    QColor painted;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), colour_);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, "Midnight Drive");
        painted = colour_;
    }

private:
    QColor colour_;
};

// The studio under the overlay as a small tree: the window paints a gradient of its own, a translucent
// band over part of it, then a column holding the overlay with two swatches under it. The overlay covers
// the column only.
class ExportOverlayBackdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        QPalette palette = window.palette();
        QLinearGradient gradient(0, 0, 900, 800);
        gradient.setColorAt(0, QColor(40, 70, 120));
        gradient.setColorAt(1, QColor(200, 220, 240));
        palette.setBrush(QPalette::Window, gradient);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(900, 800);
        window.setObjectName("window");
        auto* band = new Swatch(QColor(255, 200, 0, 90), &window);
        band->setObjectName("band");
        band->setGeometry(0, 300, 900, 120);
        column = new QWidget(&window);
        column->setObjectName("column");
        column->setGeometry(60, 40, 780, 720);
        row = new Swatch(QColor(180, 30, 30), column);
        row->setGeometry(20, 20, 300, 60);
        card = new Swatch(QColor(30, 140, 60), column);
        card->setGeometry(400, 600, 300, 80);
        overlay = new ExportProgressOverlay(column);
        overlay->hide();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        ASSERT_FALSE(onScreen(&window).isNull()) << "the platform's backing store cannot be read";
    }
    void showOverlay() {
        ExportProgressPresentation p;
        p.title = "Mastering for Export";
        p.destinationURL = "/tmp/out/Song.wav";
        p.progress = 0.2;
        overlay->setPresentation(p);
        overlay->show();
        // Showing posts a request to update, and that posts the paint.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The window as it would show without the overlay, with the scrim laid over the column.
    QImage withScrim(QImage studio) const {
        QPainter p(&studio);
        p.fillRect(QRect(column->pos(), column->size()),
                   StudioPalette::exportOverlayScrim.resolve(appearanceOf(overlay)));
        return studio;
    }
    QRect panelInWindow() const { return overlay->panelPaintArea().translated(column->pos()); }
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    QWidget window;
    QWidget* column = nullptr;
    Swatch* row = nullptr;
    Swatch* card = nullptr;
    ExportProgressOverlay* overlay = nullptr;
};

// When the overlay appears, what shows under its scrim is exactly what the window showed before, and
// taking it paints nothing under the overlay: the window holds it already. Shown again before the window
// painted anything else, the overlay never takes its own picture for the studio (no double scrim).
TEST_F(ExportOverlayBackdropTest, WhenItAppearsTheStudioUnderTheScrimLooksAsBefore) {
    const QImage before = onScreen(&window);
    for (const std::string showing : {"first", "again at once", "again later"}) {
        SCOPED_TRACE(showing);
        if (showing == "again at once") {
            overlay->hide();
            overlay->show();
        } else if (showing == "again later") {
            overlay->hide();
            QApplication::processEvents();
        }
        zantoro::testing::WindowPaintLog log(&window);
        showOverlay();
        EXPECT_EQ(firstDifference(onScreen(&window), withScrim(before), panelInWindow()), "");
        const qreal dpr = overlay->devicePixelRatioF();
        EXPECT_EQ(overlay->backdrop().size(), column->size() * dpr);
        // The overlay's own siblings and the window's background are left out. (Qt still paints a sibling
        // of the overlay's parent, the band, where the overlay repaints; in the studio the overlay's parent
        // holds the whole studio.)
        for (const char* under : {"window", "column", "swatch"}) EXPECT_FALSE(log.painted(under)) << under;
    }
}

// While the overlay shows, Qt leaves out whatever changes under it: the studio paints nothing and the
// screen keeps the picture. Once the overlay goes, the studio shows what it holds now, at once.
TEST_F(ExportOverlayBackdropTest, ChangesUnderItPaintNothingAndShowOnceItGoes) {
    showOverlay();
    const QImage shown = onScreen(&window);
    struct Change {
        const char* name;
        std::function<void()> apply;
        // A widget that moves or shows under it makes Qt repaint that area from the top: the overlay
        // copies its picture there, and nothing under it paints.
        bool copiesPicture = false;
    };
    const std::vector<Change> changes = {
        {"the row's colour", [this] { row->setColour(QColor(20, 60, 200)); }},
        {"the card repainted", [this] { card->update(); }},
        {"the card moved", [this] { card->move(380, 560); }, true},
        {"a widget shown under it",
         [this] {
             auto* badge = new Swatch(Qt::magenta, column);
             badge->setGeometry(500, 20, 80, 80);
             badge->stackUnder(overlay);
             badge->show();
         },
         true},
        {"the whole column repainted", [this] { column->update(); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        zantoro::testing::WindowPaintLog log(&window);
        change.apply();
        QApplication::processEvents();
        std::vector<std::string> painted;
        for (const auto& [widget, area] : log.paints) {
            if (change.copiesPicture && widget == "zantoro::views::ExportProgressOverlay exportOverlay")
                continue;
            painted.push_back(widget.toStdString());
        }
        EXPECT_THAT(painted, ::testing::IsEmpty());
        EXPECT_EQ(firstDifference(onScreen(&window), shown, panelInWindow()), "");
    }
    EXPECT_EQ(row->painted, QColor(180, 30, 30));

    overlay->hide();
    QApplication::processEvents();
    EXPECT_EQ(row->painted, QColor(20, 60, 200));
    EXPECT_EQ(firstDifference(onScreen(&window),
                              window.grab().toImage().convertToFormat(QImage::Format_RGB32), QRect()),
              "");
}

// The picture is taken again when the studio under it changes as a whole: a new window size, light or
// dark, the direction of the language. It is never a stretched or stale one.
TEST_F(ExportOverlayBackdropTest, ANewSizeAppearanceOrDirectionTakesThePictureAgain) {
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"resize",
         [this] {
             window.resize(1000, 700);
             column->resize(880, 640);
         }},
        {"dark", [this] { applyStudioAppearance(&window, Appearance::dark); }},
        {"right to left", [this] { window.setLayoutDirection(Qt::RightToLeft); }},
    };
    showOverlay();
    int step = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QColor fresh = QColor::fromHsv(40 * ++step, 200, 200);
        row->setColour(fresh);
        QApplication::processEvents();
        EXPECT_NE(row->painted, fresh);  // a still picture
        change.apply();
        QApplication::processEvents();
        const qreal dpr = overlay->devicePixelRatioF();
        EXPECT_EQ(overlay->backdrop().size(), column->size() * dpr);
        const QImage shown = onScreen(&window);
        // The window without the overlay, as it is now, under the scrim.
        overlay->hide();
        const QImage studio = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(firstDifference(shown, withScrim(studio), panelInWindow()), "");
        overlay->show();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace zantoro::views
