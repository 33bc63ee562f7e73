// The layout check that the gallery and window tests run in every language, and the ways a long text is
// fitted instead of cut: a label or button that wraps when cut, the settings toolbar's two rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "views/controls/studio_label.h"
#include "views/gallery/layout_check.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/action_buttons.h"
#include "views/look/typography.h"
#include "views/sidebar/library_list_view.h"

namespace zantoro::views {
namespace {

const QString kLong = QStringLiteral("A sentence far too long for the narrow column it has to stand in");

bool mentions(const std::vector<std::string>& problems, const std::string& part) {
    for (const std::string& p : problems)
        if (p.find(part) != std::string::npos) return true;
    return false;
}

// Paints one text shortened to its width, as the studio's custom widgets do.
class PaintedText : public QWidget {
public:
    explicit PaintedText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawText(rect(), Qt::AlignLeft, elidedText(font(), text_, width()));
    }

private:
    QString text_;
};

// Each case builds a small window and says what the check must find in it (nothing, or a part of the
// finding's text).
struct CheckCase {
    const char* name;
    std::function<void(QWidget& window)> build;
    const char* finding;  // empty: no finding
};

TEST(LayoutCheck, FindsCutTextsAndChildrenOutsideTheirParentUnlessShortenedOnPurpose) {
    const std::vector<CheckCase> cases = {
        {"a one-line label cut at its smallest scale",
         [](QWidget& w) {
             auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &w);
             label->setObjectName("cutLabel");
             label->setMinimumScale(0.8);
             label->setGeometry(10, 10, 120, 20);
         },
         "cutLabel"},
        {"the same label showing its whole text on hover",
         [](QWidget& w) {
             auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &w);
             label->setWholeTextOnHover(true);
             label->setGeometry(10, 10, 120, 20);
         },
         ""},
        {"a help tooltip does not excuse a cut",
         [](QWidget& w) {
             auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &w);
             label->setObjectName("helpOnly");
             label->setToolTip("Something else entirely");
             label->setGeometry(10, 10, 120, 20);
         },
         "helpOnly"},
        {"a label that wraps when cut, given the height it asks for",
         [](QWidget& w) {
             auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &w);
             label->setWrapWhenCut(true);
             label->setGeometry(10, 10, 120, label->heightForWidth(120));
         },
         ""},
        {"a label that wraps when cut, held to one line's height",
         [](QWidget& w) {
             auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &w);
             label->setObjectName("shortWrapped");
             label->setWrapWhenCut(true);
             label->setGeometry(10, 10, 120, 20);
         },
         "shortWrapped"},
        {"a painted text is found in the widget that paints it, not its parent or sibling",
         [](QWidget& w) {
             auto* box = new QWidget(&w);
             box->setObjectName("box");
             box->setGeometry(0, 0, 300, 100);
             (new PaintedText("Fits", box))->setGeometry(0, 0, 200, 20);
             auto* cut = new PaintedText(kLong, box);
             cut->setObjectName("paintsCut");
             cut->setGeometry(0, 40, 80, 20);
         },
         "box/paintsCut: the painted text"},
        {"a child outside its parent",
         [](QWidget& w) {
             auto* box = new QWidget(&w);
             box->setGeometry(0, 0, 100, 100);
             auto* child = new QWidget(box);
             child->setObjectName("outside");
             child->setGeometry(60, 60, 60, 20);
         },
         "outside at 60,60 60x20 sticks out"},
        {"a child marked to reach past its parent",
         [](QWidget& w) {
             auto* box = new QWidget(&w);
             box->setGeometry(0, 0, 100, 100);
             auto* child = new QWidget(box);
             child->setGeometry(60, 60, 60, 20);
             allowOverflow(child);
         },
         ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(400, 300);
        c.build(window);
        window.show();
        QApplication::processEvents();
        const std::vector<std::string> problems = layoutProblems(&window);
        if (std::string(c.finding).empty()) {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            EXPECT_EQ(problems.size(), 1u);
            EXPECT_TRUE(mentions(problems, c.finding))
                << (problems.empty() ? "nothing found" : problems.front());
        }
    }
}

TEST(LayoutCheck, FindingsOfManyStatesAreListedOnceWithTheirStates) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(200, 100);
    auto* label = new StudioLabel(kLong, studioFont(TextStyle::body), LabelTone::primary, &window);
    label->setObjectName("cut");
    label->setGeometry(0, 0, 100, 20);
    window.show();
    LayoutFindings findings;
    findings.check("de", &window);
    findings.check("fr", &window);
    EXPECT_FALSE(findings.empty());
    const std::string report = findings.report();
    EXPECT_NE(report.find("1 problems:"), std::string::npos) << report;
    EXPECT_NE(report.find("in de fr"), std::string::npos) << report;
}

// A full-width button whose label does not fit even shrunk takes a second line and grows to hold it; a
// label that fits keeps the one-line height.
TEST(StudioActionButtonTest, ALabelCutInANarrowColumnTakesASecondLine) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&window);
    auto* button = new StudioActionButton(ActionButtonKind::secondary, kLong, &window);
    button->setIconName("envelope.fill");
    button->setWrapWhenCut(true);
    column->addWidget(button);
    column->addStretch(1);
    window.resize(240, 300);
    window.show();
    QApplication::processEvents();
    const int oneLine = button->sizeHint().height();
    EXPECT_TRUE(button->wrapsAt(button->width()));
    EXPECT_GT(button->height(), oneLine);
    EXPECT_TRUE(layoutProblems(&window).empty()) << layoutProblems(&window).front();

    // Without the mode the same label is cut.
    button->setWrapWhenCut(false);
    QApplication::processEvents();
    EXPECT_EQ(button->height(), oneLine);
    EXPECT_FALSE(layoutProblems(&window).empty());

    // A short label stays on one line at the one-line height.
    button->setWrapWhenCut(true);
    button->setText("Mail");
    button->updateGeometry();
    QApplication::processEvents();
    EXPECT_FALSE(button->wrapsAt(button->width()));
    EXPECT_EQ(button->height(), oneLine);
}

// The four settings buttons stand in one row while their labels fit, in two rows of two when one would be
// cut; the toolbar's height follows and nothing is cut or sticks out at any width.
TEST(ControlsUtilityToolbarTest, ButtonsTakeTwoRowsRatherThanCutALabel) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new ControlsUtilityToolbar(&window);
    column->addWidget(toolbar);
    column->addStretch(1);
    window.show();
    std::vector<int> columns;
    for (int width : {420, 300, 240, 120}) {
        SCOPED_TRACE(width);
        window.resize(width, 400);
        QApplication::processEvents();
        columns.push_back(toolbar->buttonColumns(width));
        EXPECT_EQ(toolbar->height(), toolbar->heightForWidth(width));
        const std::vector<std::string> problems = layoutProblems(&window);
        EXPECT_TRUE(problems.empty()) << problems.front();
        if (columns.back() == 2) {
            EXPECT_EQ(toolbar->button(0)->y(), toolbar->button(1)->y());
            EXPECT_GT(toolbar->button(2)->y(), toolbar->button(0)->y());
        }
    }
    EXPECT_EQ(columns.front(), 4);
    EXPECT_EQ(columns.back(), 2);
}

// A song name too long for its row is shortened on purpose (and shown whole on hover); one that fits, or
// fits once shrunk a little, is not.
TEST(TrackRowName, IsShortenedOnlyWhenItDoesNotFitShrunk) {
    TrackRowValues row;
    for (const auto& [name, width, cut] :
         {std::tuple{"Night Drive", 256.0, false}, std::tuple{"Overture — demo take 4", 320.0, false},
          std::tuple{"Midnight Drive (Final Mix, Extended Club Version)", 256.0, true},
          std::tuple{"Night Drive", 150.0, true}}) {
        SCOPED_TRACE(std::string(name) + " in " + std::to_string(width));
        row.name = name;
        EXPECT_EQ(trackRowNameIsCut(row, width), cut);
    }
}

}  // namespace
}  // namespace zantoro::views
