/*
 * Finds cut text and widgets that reach past their parent in a laid-out tree. layoutProblems first
 * paints the tree once, collecting per widget the texts its painting shortened, then walks the
 * visible descendants, measuring labels and toasts, adding the painted cuts and comparing each
 * geometry with the parent's rectangle. LayoutFindings runs this for several states and merges
 * findings by their message text, so two states share an entry only when the whole message is
 * equal, sizes included.
 */
#include "views/gallery/layout_check.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <cmath>
#include <map>

#include "views/controls/studio_label.h"
#include "views/look/toast_banner.h"
#include "views/look/typography.h"

namespace zantoro::views {
namespace {

constexpr char kMayOverflow[] = "zantoroMayOverflow";

// Builds the path from the widget upwards, putting each ancestor in front until root is reached,
// for example "window/QWidget/title". If root is not an ancestor, the path runs up to the widget
// without a parent.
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

// Scrolled content is a child of the viewport, and the viewport a child of the scroll area, so the
// parent is tested for being its own parent's viewport.
bool isScrolledContent(const QWidget* parent) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent ? parent->parentWidget() : nullptr);
    return area && area->viewport() == parent;
}

// A property that was never set reads as an invalid QVariant, which converts to false, so widgets
// are checked unless marked.
bool mayOverflow(const QWidget* widget) {
    return widget->property(kMayOverflow).toBool();
}

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A text cut on purpose shows whole in the widget's tooltip; a tooltip that says something else (a help
// line) does not excuse it.
bool shownWholeOnHover(const QWidget* widget, const QString& text) {
    return widget->toolTip().contains(text);
}

void checkText(const QWidget* widget, const QWidget* root, std::vector<std::string>& problems) {
    if (const auto* label = qobject_cast<const StudioLabel*>(widget)) {
        if (label->text().isEmpty() || shownWholeOnHover(label, label->text()) ||
            label->showsWholeTextOnHover())
            return;
        if (!label->isWrapped()) {
            if (label->isElided())
                problems.push_back(nameOf(widget, root) + ": \"" + label->text().toStdString() +
                                   "\" is cut (" + std::to_string(label->contentsRect().width()) + " wide)");
            return;
        }
        // A wrapped text runs out of height, not width. One pixel is forgiven: needing 33 in a
        // height of 32 passes, needing 34 is reported.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
            problems.push_back(nameOf(widget, root) + ": \"" + label->text().toStdString() + "\" needs " +
                               std::to_string(needed) + " high, has " + std::to_string(label->height()));
        return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || shownWholeOnHover(label, label->text()) || label->wordWrap()) return;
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

// Knows which widget is painting while a whole tree is rendered at once: children are painted one after
// another, each after its own paint event, so a text cut noted between two paint events is the first one's.
class PaintingWidget : public QObject {
public:
    // The filter sits on the application object to see the paint events of all widgets in the
    // tree, so the application must exist before this object is made.
    PaintingWidget() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintingWidget() override { QCoreApplication::instance()->removeEventFilter(this); }
    QWidget* current() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            current_ = static_cast<QWidget*>(watched);
        // False lets the event go on to its widget; true would swallow the paint event and with it
        // the texts to be recorded.
        return false;
    }

private:
    QPointer<QWidget> current_;
};

// Texts the widgets' own painting shortens, per widget: the whole tree painted once.
std::map<const QWidget*, QStringList> paintedCuts(QWidget* root) {
    std::map<const QWidget*, QStringList> cuts;
    // Declared before the recorder, whose callback refers to it: locals are destroyed in reverse
    // order, so it outlives the recorder.
    PaintingWidget painting;
    TextCutRecorder recorder([&](const QString& text) {
        if (const QWidget* widget = painting.current()) cuts[widget].append(text);
    });
    QPixmap canvas(root->size());
    root->render(&canvas);
    return cuts;
}

}  // namespace

void LayoutFindings::check(const std::string& state, QWidget* root) {
    for (const std::string& problem : layoutProblems(root)) {
        auto& states = states_[problem];
        // An empty list means operator[] has just created the entry, so the problem is new. order_
        // keeps the order of first sight, which the sorted map loses.
        if (states.empty()) order_.push_back(problem);
        states.push_back(state);
    }
}

std::string LayoutFindings::report(size_t limit) const {
    std::string out = std::to_string(order_.size()) + " problems:";
    // The limit shortens the list only; the number in the first line still counts every problem.
    for (size_t i = 0; i < order_.size() && i < limit; ++i) {
        out += "\n  " + order_[i] + "\n    in";
        for (const std::string& state : states_.at(order_[i])) out += " " + state;
    }
    return out;
}

void allowOverflow(QWidget* widget, bool allowed) {
    widget->setProperty(kMayOverflow, allowed);
}

std::vector<std::string> layoutProblems(QWidget* root) {
    std::vector<std::string> problems;
    const std::map<const QWidget*, QStringList> cuts = paintedCuts(root);
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if root did, so a tree that was never
        // shown can be checked. Windows are skipped because their geometry is not relative to the
        // parent.
        if (widget->isWindow() || !widget->isVisibleTo(root) || widget->width() <= 0 || widget->height() <= 0)
            continue;
        checkText(widget, root, problems);
        // A label's cut is measured above; its painting would report it twice.
        const bool measured = qobject_cast<const StudioLabel*>(widget) != nullptr;
        if (const auto found = cuts.find(widget); found != cuts.end() && !measured)
            for (const QString& text : found->second)
                if (!shownWholeOnHover(widget, text))
                    problems.push_back(nameOf(widget, root) + ": the painted text \"" + text.toStdString() +
                                       "\" is cut");
        const QWidget* parent = widget->parentWidget();
        // The text checks come before this, so a widget marked as overflowing is still reported
        // when its text is cut.
        if (!parent || isScrolledContent(parent) || mayOverflow(widget)) continue;
        // A pixel of rounding either way is not visible.
        const QRect allowed = parent->rect().adjusted(-1, -1, 1, 1);
        // Both rectangles are in the parent's coordinates. In a parent 100 wide, a child at 0 may
        // be 101 wide; at 102 it is reported.
        if (!allowed.contains(widget->geometry()))
            problems.push_back(nameOf(widget, root) + " at " + describe(widget->geometry()) +
                               " sticks out of its parent (" + std::to_string(parent->width()) + "x" +
                               std::to_string(parent->height()) + ")");
    }
    return problems;
}

}  // namespace zantoro::views
