#include "views/overlay/export_progress_overlay.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include <vector>

#include <gtest/gtest.h>

#include "views/controls/studio_label.h"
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

}  // namespace
}  // namespace zantoro::views
