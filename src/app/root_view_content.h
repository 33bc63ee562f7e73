#pragma once

#include <functional>

class QWidget;

namespace zantoro {

// The regions of the studio window, each made by one factory so the views that fill them can be put in
// one by one. A factory returns a new widget parented to the given one (the root view owns it). The root
// view calls the factories again after a change of the interface language, so every view is rebuilt with
// the new texts and direction; views keep no state that must survive that.
struct RootViewContent {
    using Factory = std::function<QWidget*(QWidget* parent)>;

    Factory background;  // fills the window, below everything
    Factory sidebar;     // the library column (fixed width by window width)
    Factory stage;       // the main stage (takes the rest)
    Factory inspector;   // the controls column (fixed width by window width)
    Factory toast;       // optional: bottom centre, above the columns; shows and hides itself
    Factory overlay;     // optional: the whole window, above everything; shows and hides itself
};

// Plain panels for regions whose views are not built yet.
RootViewContent placeholderRootViewContent();

// An empty card where a view will be; `minimumWidth`/`minimumHeight` make it ask for the room its view will
// need.
QWidget* makePlaceholderPanel(QWidget* parent, const char* objectName, int minimumWidth, int minimumHeight);

}  // namespace zantoro
