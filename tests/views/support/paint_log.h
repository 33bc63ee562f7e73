#pragma once

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>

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
