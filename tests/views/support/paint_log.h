#pragma once

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace zantoro::testing {

// Every widget painted in the window while the log lives: "<class> <object name>" and the painted
// rectangle in the window's coordinates.
class WindowPaintLog : public QObject {
public:
    explicit WindowPaintLog(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~WindowPaintLog() override { qApp->removeEventFilter(this); }
    std::vector<std::pair<QString, QRect>> paints;

    // The paints that reached outside `allowed`, each as "<widget> painted x,y wxh"; empty when every
    // paint stayed inside.
    std::vector<std::string> outside(const QRect& allowed) const {
        std::vector<std::string> found;
        for (const auto& [widget, rect] : paints) {
            if (allowed.contains(rect)) continue;
            found.push_back(widget.toStdString() + " painted " + std::to_string(rect.x()) + "," +
                            std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
                            std::to_string(rect.height()));
        }
        return found;
    }
    // Whether a widget of that object name painted.
    bool painted(const QString& objectName) const {
        for (const auto& paint : paints)
            if (paint.first.endsWith(" " + objectName)) return true;
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == window_) {
            const QRect r = static_cast<QPaintEvent*>(event)->rect();
            paints.emplace_back(
                QString::fromUtf8(widget->metaObject()->className()) + " " + widget->objectName(),
                QRect(widget->mapTo(window_, r.topLeft()), r.size()));
        }
        return false;
    }

private:
    QWidget* window_;
};

inline QRect frameInWindow(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

}  // namespace zantoro::testing
