/*
 * Fills the window's regions with a background and three empty cards, each made only when its
 * factory is called and owned by the parent passed in.
 */
#include "app/root_view_content.h"

#include <QWidget>

#include "views/look/studio_look.h"

namespace zantoro {
namespace {

// The corner radius of the column cards.
constexpr double kColumnCornerRadius = 28;

}  // namespace

QWidget* makePlaceholderPanel(QWidget* parent, const char* objectName, int minimumWidth, int minimumHeight) {
    auto* panel = new views::StudioCard(kColumnCornerRadius, parent);
    panel->setObjectName(QString::fromLatin1(objectName));
    panel->setMinimumSize(minimumWidth, minimumHeight);
    return panel;
}

// The toast and overlay factories stay empty; the root view makes no widget for those.
RootViewContent placeholderRootViewContent() {
    RootViewContent content;
    content.background = [](QWidget* parent) -> QWidget* {
        auto* background = new views::StudioBackground(parent);
        background->setObjectName(QStringLiteral("background"));
        return background;
    };
    // A minimum of 0 by 0 asks for no room; the root view still keeps 520 by 560 for the stage.
    content.sidebar = [](QWidget* parent) { return makePlaceholderPanel(parent, "sidebar", 0, 0); };
    content.stage = [](QWidget* parent) { return makePlaceholderPanel(parent, "stage", 0, 0); };
    content.inspector = [](QWidget* parent) { return makePlaceholderPanel(parent, "inspector", 0, 0); };
    return content;
}

}  // namespace zantoro
