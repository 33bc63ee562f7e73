#pragma once

// The layout check of the gallery and the window: what a musician would see as broken in a laid-out
// widget tree, in any language at any window size.
//
//   const std::vector<std::string> problems = views::layoutProblems(window);   // empty: all fits
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace zantoro::views {

// Every visible text that does not fit its widget (a one-line text cut even at its smallest scale, a
// wrapped text taller than its widget, a painted text that had to be shortened) unless it is shortened on
// purpose with the whole text in a tooltip; and every visible child that sticks out of its parent (where
// the parent cuts it off). Scrolled content and widgets marked with the property "zantoroMayOverflow" are
// allowed past their parent. Paints `root` once to see the painted texts. Each finding names the widget
// by its object names and class from the root down.
std::vector<std::string> layoutProblems(QWidget* root);

// The findings of many states (languages, window sizes) of one view, each listed once with the states it
// was seen in:
//
//   LayoutFindings findings;
//   for (...) findings.check(language.id, window);
//   EXPECT_TRUE(findings.empty()) << findings.report();
class LayoutFindings {
public:
    void check(const std::string& state, QWidget* root);
    bool empty() const { return states_.empty(); }
    std::string report(size_t limit = 60) const;

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::string>> states_;  // finding → states
};

// Marks (or unmarks) a widget that reaches past its parent on purpose.
void allowOverflow(QWidget* widget, bool allowed = true);

}  // namespace zantoro::views
