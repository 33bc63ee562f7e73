#include "views/gallery/layout_check.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QPixmap>

#include <cmath>

#include "views/controls/studio_label.h"
#include "views/look/toast_banner.h"
#include "views/look/typography.h"

namespace zantoro::views {
namespace {

constexpr char kMayOverflow[] = "zantoroMayOverflow";

std::string nameOf(const QWidget* widget, const QWidget* root) {
    std::string path;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                       : w->objectName();
        path = name.toStdString() + (path.empty() ? "" : "/" + path);
        if (w == root) break;
    }
    return path;
}

bool isScrolledContent(const QWidget* parent) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent ? parent->parentWidget() : nullptr);
    return area && area->viewport() == parent;
}

bool mayOverflow(const QWidget* widget) {
    return widget->property(kMayOverflow).toBool();
}

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

void checkText(const QWidget* widget, const QWidget* root, std::vector<std::string>& problems) {
    const bool explained = !widget->toolTip().isEmpty();
    if (const auto* label = qobject_cast<const StudioLabel*>(widget)) {
        if (label->text().isEmpty() || explained) return;
        if (!label->wordWrap()) {
            if (label->isElided())
                problems.push_back(nameOf(widget, root) + ": \"" + label->text().toStdString() +
                                   "\" is cut (" + std::to_string(label->contentsRect().width()) + " wide)");
            return;
        }
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
            problems.push_back(nameOf(widget, root) + ": \"" + label->text().toStdString() + "\" needs " +
                               std::to_string(needed) + " high, has " + std::to_string(label->height()));
        return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || explained || label->wordWrap()) return;
        if (label->sizeHint().width() > label->width() + 1)
            problems.push_back(nameOf(widget, root) + ": \"" + label->text().toStdString() + "\" is cut");
        return;
    }
    if (const auto* toast = qobject_cast<const ToastBanner*>(widget)) {
        const int needed = toast->heightForWidth(toast->width());
        if (needed > toast->height() + 1)
            problems.push_back(nameOf(widget, root) + ": \"" + toast->text().toStdString() + "\" needs " +
                               std::to_string(needed) + " high, has " + std::to_string(toast->height()));
    }
}

}  // namespace

void allowOverflow(QWidget* widget, bool allowed) {
    widget->setProperty(kMayOverflow, allowed);
}

std::vector<std::string> layoutProblems(QWidget* root) {
    std::vector<std::string> problems;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(root) || widget->width() <= 0 || widget->height() <= 0)
            continue;
        checkText(widget, root, problems);
        // Texts the widget's own painting shortens (its children paint their own).
        {
            TextCutRecorder recorder;
            QPixmap canvas(widget->size());
            widget->render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
            if (widget->toolTip().isEmpty())
                for (const QString& text : recorder.cuts())
                    problems.push_back(nameOf(widget, root) + ": the painted text \"" + text.toStdString() +
                                       "\" is cut");
        }
        const QWidget* parent = widget->parentWidget();
        if (!parent || isScrolledContent(parent) || mayOverflow(widget)) continue;
        // A pixel of rounding either way is not visible.
        const QRect allowed = parent->rect().adjusted(-1, -1, 1, 1);
        if (!allowed.contains(widget->geometry()))
            problems.push_back(nameOf(widget, root) + " at " + describe(widget->geometry()) +
                               " sticks out of its parent (" + std::to_string(parent->width()) + "x" +
                               std::to_string(parent->height()) + ")");
    }
    return problems;
}

}  // namespace zantoro::views
