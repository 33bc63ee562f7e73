#pragma once

// The sidebar's library list: a list view over LibraryListModel whose delegate paints each row (artwork,
// name, duration, a failed track's mark, the progress bar of a busy one, the trash button). Only the rows
// on screen are painted, so a library of thousands of songs costs what a dozen rows cost. A click on a
// row selects its track; a click on its trash button asks to remove it (not while it is busy).
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

#include "views/look/studio_palette.h"
#include "views/sidebar/library_list_model.h"

namespace zantoro::views {

inline constexpr int kTrackRowHeight = 80;
inline constexpr int kTrackRowSpacing = 12;
inline constexpr int kTrackListMargin = 2;  // above the first row and below the last

// Paints one row into `row` (its own rectangle, kTrackRowHeight tall).
void paintTrackRow(QPainter& p, const QRectF& row, const TrackRowValues& values, bool trashHovered,
                   Qt::LayoutDirection direction, Appearance look);
// The trash button of a row of that size, in the row's coordinates.
QRectF trackRowTrashRect(const QSizeF& row, Qt::LayoutDirection direction);
// A row's name is shortened on purpose when it is too long for its line; hovering the row then shows it
// whole.
bool trackRowNameIsCut(const TrackRowValues& values, double rowWidth);

class TrackRowDelegate : public QStyledItemDelegate {
public:
    explicit TrackRowDelegate(QListView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row is drawn inside its item (the rows are 80 tall; the items also hold the gaps).
    static QRect rowRectInItem(const QRect& item, int row);

private:
    QListView* view_;
};

class LibraryListView : public QListView {
    Q_OBJECT
public:
    explicit LibraryListView(QWidget* parent = nullptr);

    LibraryListModel* libraryModel() const { return model_; }
    void setOnSelect(std::function<void(int row)> action) { onSelect_ = std::move(action); }
    void setOnRemove(std::function<void(int row)> action) { onRemove_ = std::move(action); }

    // A row's rectangle in the viewport (80 tall, the viewport's width).
    QRect rowRect(int row) const;
    std::optional<int> hoveredTrashRow() const { return hoveredTrash_; }
    // Paints a row alone, as the list shows it.
    QPixmap grabRow(int row) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The row under a point of the viewport, and whether the point is on its trash button.
    std::optional<int> rowAt(QPointF point, bool* onTrash = nullptr) const;
    void setHoveredTrash(std::optional<int> row);

    LibraryListModel* model_;
    std::optional<int> hoveredTrash_;
    std::optional<int> pressedRow_;
    bool pressedOnTrash_ = false;
    std::function<void(int)> onSelect_;
    std::function<void(int)> onRemove_;
};

}  // namespace zantoro::views
