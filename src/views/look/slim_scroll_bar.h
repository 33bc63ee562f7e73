#pragma once

// A thin, rounded scroll bar in the studio's colours, for the columns whose content can be taller than
// the window: it shows there is more below without the desktop style's arrows and grooves.
#include <QScrollBar>

class QAbstractScrollArea;

namespace zantoro::views {

class SlimScrollBar : public QScrollBar {
public:
    explicit SlimScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Where the handle is drawn, in the bar's coordinates.
    QRect handleRect() const;
};

// Gives the area a slim vertical bar.
void useSlimVerticalScrollBar(QAbstractScrollArea* area);

}  // namespace zantoro::views
