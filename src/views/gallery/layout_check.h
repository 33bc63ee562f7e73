#pragma once

// The layout check of the gallery and the window: what a musician would see as broken in a laid-out
// widget tree, in any language at any window size.
//
//   const std::vector<std::string> problems = views::layoutProblems(window);   // empty: all fits
#include <QWidget>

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

// Marks (or unmarks) a widget that reaches past its parent on purpose.
void allowOverflow(QWidget* widget, bool allowed = true);

}  // namespace zantoro::views
