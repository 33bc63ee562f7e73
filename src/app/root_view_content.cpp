#include "app/root_view_content.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace zantoro {
namespace {

// Stands where a view will be: a soft rounded card in the window's colours, no text.
class PlaceholderPanel final : public QWidget {
public:
    explicit PlaceholderPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Base);
        fill.setAlphaF(0.55);
        QColor stroke = palette().color(QPalette::WindowText);
        stroke.setAlphaF(0.08);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        painter.fillPath(path, fill);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(path);
    }
};

// The window background until the studio background exists: the palette's window colour.
class PlainBackground final : public QWidget {
public:
    explicit PlainBackground(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
};

}  // namespace

QWidget* makePlaceholderPanel(QWidget* parent, const char* objectName, int minimumWidth, int minimumHeight) {
    auto* panel = new PlaceholderPanel(parent);
    panel->setObjectName(QString::fromLatin1(objectName));
    panel->setMinimumSize(minimumWidth, minimumHeight);
    return panel;
}

RootViewContent placeholderRootViewContent() {
    RootViewContent content;
    content.background = [](QWidget* parent) -> QWidget* {
        auto* background = new PlainBackground(parent);
        background->setObjectName(QStringLiteral("background"));
        return background;
    };
    content.sidebar = [](QWidget* parent) { return makePlaceholderPanel(parent, "sidebar", 0, 0); };
    // The stage needs room for the hero card, the deck and the transport.
    content.stage = [](QWidget* parent) { return makePlaceholderPanel(parent, "stage", 460, 600); };
    content.inspector = [](QWidget* parent) { return makePlaceholderPanel(parent, "inspector", 0, 0); };
    return content;
}

}  // namespace zantoro
