/*
 * Draws the sidebar's track list and turns mouse input on it into select and remove callbacks. The
 * model supplies each row's values, the delegate sizes the items and paintTrackRow() draws a row,
 * both for the list and for a standalone picture. Items are taller than the rows in them because
 * they include gaps and margins, so painting and hit testing both go through rowRectInItem(). The
 * layout helpers at the top are likewise shared by drawing, hit testing and tooltips, and have to
 * change together with the painting.
 */
#include "views/sidebar/library_list_view.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "model/display_formatting.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/artwork_tile.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/slim_scroll_bar.h"
#include "views/look/studio_look.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

QColor alpha(QColor c, double a) {
    // Scales the colour's own opacity instead of replacing it, so an already translucent colour
    // gets fainter still.
    c.setAlphaF(c.alphaF() * float(a));
    return c;
}

// The pointer is on a trash button within its round shape.
bool onTrashButton(QPointF point, const QRectF& trash) {
    // 15 is half the button's 30-unit side. A corner of its square is about 21 from the centre and
    // so does not count as a hit.
    return QLineF(point, trash.center()).length() <= 15;
}

}  // namespace

// The rectangle is relative to the row's top left corner. In a row 300 wide and 80 high it starts
// at x 258, or 12 from right to left, and at y 25.
QRectF trackRowTrashRect(const QSizeF& row, Qt::LayoutDirection direction) {
    const bool rtl = direction == Qt::RightToLeft;
    return QRectF(rtl ? 12 : row.width() - 12 - 30, row.height() / 2.0 - 15, 30, 30);
}

namespace {

QFont trackRowNameFont() {
    return studioFont(14, QFont::DemiBold);
}

double trackRowTextWidth(double rowWidth) {
    // Margin, artwork, gap, then gap, button and margin take 134 together: a row 300 wide leaves
    // 166 for text. The result is negative in a narrower row than 134, hence the clamp where a
    // name is cut.
    return rowWidth - 12 - 56 - 12 - 12 - 30 - 12;
}

}  // namespace

// Measures with the same font, width and shrink limit as paintTrackRow(), so that the tooltip with
// the full name appears for names that are drawn cut. Change these values in both places.
bool trackRowNameIsCut(const TrackRowValues& values, double rowWidth) {
    const QString name = QString::fromStdString(values.name);
    const double room = trackRowTextWidth(rowWidth);
    return QFontMetricsF(fittedFont(trackRowNameFont(), name, room, 0.85))
               .elidedText(name, Qt::ElideRight, std::max(0.0, room)) != name;
}

void paintTrackRow(QPainter& p, const QRectF& row, const TrackRowValues& values, bool trashHovered,
                   Qt::LayoutDirection direction, Appearance look) {
    p.save();
    // From here on all coordinates are relative to the row's own corner, as trackRowTrashRect()
    // expects.
    p.translate(row.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double width = row.width();
    const double height = row.height();
    const bool rtl = direction == Qt::RightToLeft;
    // Half a unit in on each side, so the one-unit outline, centred on the path, stays within the
    // row.
    const QRectF r = QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(r, 22);
    const bool selected = values.isSelected;
    p.fillPath(shape,
               (selected ? StudioPalette::trackRowSelectedFill : StudioPalette::trackRowFill).resolve(look));
    p.setPen(QPen(
        (selected ? StudioPalette::trackRowSelectedStroke : StudioPalette::trackRowStroke).resolve(look), 1));
    p.drawPath(shape);

    const QRectF art(rtl ? width - 12 - 56 : 12, 12, 56, 56);
    paintArtworkTile(p, art, values.id, values.waveformSeed, values.waveformValues.toDoubles(),
                     values.rmsWaveformValues.toDoubles());

    const QRectF trash = trackRowTrashRect(row.size(), direction);
    // At a width of 300 the text runs from 80 to 246 from left to right and from 54 to 220 from
    // right to left; both leave 12 to the artwork and to the button.
    const double textLeft = rtl ? 12 + 30 + 12 : art.right() + 12;
    const double textWidth = trackRowTextWidth(width);
    const QFont nameFont = trackRowNameFont();
    const QFont durationFont = studioFont(TextStyle::caption, QFont::Medium);
    const double h1 = QFontMetricsF(nameFont).height();
    const double h2 = QFontMetricsF(durationFont).height();
    const bool busy = values.isBusy();
    const bool failed = values.stage == RenderStage::failed;
    const QFont noteFont = studioFont(TextStyle::caption, QFont::DemiBold);
    const double h3 = QFontMetricsF(noteFont).height();
    // The height of all lines shown, so the block is centred as a whole. With a name 17 high and a
    // duration 13 high, a busy row needs 17 + 5 + 13 + 9 = 44 and in a row 80 high starts at y 18.
    const double total = h1 + 5 + h2 + (busy ? 5 + 4 : 0) + (failed ? 5 + h3 : 0);
    double y = height / 2.0 - total / 2;
    p.setPen(SystemColor::primaryLabel.resolve(look));
    // A name shrinks a little before it is cut, so short names still fit the narrowest sidebar. It reads in
    // its own script's direction: a Latin name in an Arabic window keeps its "…" at its end.
    {
        const QString name = QString::fromStdString(values.name);
        const QFont fitted = fittedFont(nameFont, name, textWidth, 0.85);
        QTextOption option(QStyle::visualAlignment(direction, Qt::AlignLeading | Qt::AlignVCenter));
        option.setTextDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);
        p.setFont(fitted);
        const TextCutRecorder::DeliberateTextCut deliberate;  // shown whole on hover
        p.drawText(QRectF(textLeft, y, textWidth, h1), elidedText(fitted, name, textWidth), option);
    }
    y += h1 + 5;
    p.setPen(SystemColor::secondaryLabel.resolve(look));
    drawFittedText(p, QRectF(textLeft, y, textWidth, h2),
                   QString::fromStdString(formatDuration(values.duration)), durationFont, 1,
                   Qt::AlignLeading | Qt::AlignVCenter, direction);
    if (failed) {
        // A failed track says so under its duration, in red with a cross, so it is not taken for a
        // finished one. Below the trash button the line may use the row's whole width.
        const double top = y + h2 + 5;
        // The half unit allows for fractional font heights: with the button's bottom at 55, a line
        // starting at 54.5 already counts as below it.
        const bool belowTrash = top >= trash.bottom() - 0.5;
        // The 42 added are the gap and the button: at a width of 300 the line grows from 166 to
        // 208 and ends 12 before the row's edge. From right to left its left side moves from 54 to
        // 12 instead.
        const double lineWidth = belowTrash ? textWidth + 12 + 30 : textWidth;
        const double left = rtl && belowTrash ? textLeft - 12 - 30 : textLeft;
        const double icon = 11;
        const QRectF cross(rtl ? left + lineWidth - icon : left, top + (h3 - icon) / 2, icon, icon);
        const QColor red = SystemColor::red.resolve(look);
        paintIcon(p, cross, "xmark.circle.fill", red);
        const QString note = values.failureNote.empty() ? qtText("renderNote.localMasteringFailed")
                                                        : QString::fromStdString(values.failureNote);
        p.setPen(red);
        // The icon sits at the leading end; the note gets the rest less a gap of 4, never a
        // negative width.
        drawFittedText(p, QRectF(rtl ? left : left + icon + 4, top, std::max(0.0, lineWidth - icon - 4), h3),
                       note, noteFont, 0.75, Qt::AlignLeading | Qt::AlignVCenter, direction);
    }
    y += h2 + 5;
    if (busy) {
        // Progress fills from the leading edge: from the right in a right-to-left window.
        const QRectF bar(textLeft, y, textWidth, 4);
        p.fillPath(continuousRoundedRect(bar, 2), StudioPalette::barTrackFill.resolve(look));
        // A progress of 1.3 fills the bar like 1, a negative one leaves it empty.
        const double f = values.progress > 0 ? std::min(values.progress, 1.0) : 0;
        if (f > 0) {
            const QRectF done(rtl ? bar.right() - bar.width() * f : bar.left(), y, bar.width() * f, 4);
            p.fillPath(continuousRoundedRect(done, 2), SystemColor::cyan.resolve(look));
        }
    }

    QColor symbol;
    QColor fill = StudioPalette::controlFill.resolve(look);
    // Busy is tested before hover, so the button stays grey under the pointer while the track
    // cannot be removed.
    if (busy) {
        symbol = alpha(SystemColor::secondaryLabel.resolve(look), 0.55);
    } else if (!trashHovered) {
        symbol = alpha(SystemColor::red.resolve(look), 0.72);
    } else {
        symbol = alpha(SystemColor::red.resolve(look), 0.96);
        fill = alpha(SystemColor::red.resolve(look), 0.12);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(trash);
    // Eight off each side of the 30-unit button leave a symbol of 14.
    paintIcon(p, trash.adjusted(8, 8, -8, -8), "trash", symbol);
    p.restore();
}

// --- Delegate ------------------------------------------------------------------------------------------

TrackRowDelegate::TrackRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

QRect TrackRowDelegate::rowRectInItem(const QRect& item, int row) {
    // Only the first item carries the top margin, so its row starts lower than the item does.
    return QRect(item.left(), item.top() + (row == 0 ? kTrackListMargin : 0), item.width(), kTrackRowHeight);
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Each item holds its row and the gap below it; the first also the list's top margin, the last its
    // bottom margin.
    const int rows = index.model() ? index.model()->rowCount() : 0;
    // Of three items the first has the top margin and a gap, the second a gap, the third the
    // bottom margin; a single item has both margins. The first and last heights therefore depend
    // on the row count.
    const int height = (index.row() == 0 ? kTrackListMargin : 0) + kTrackRowHeight +
                       (index.row() + 1 < rows ? kTrackRowSpacing : kTrackListMargin);
    return QSize(view_->viewport()->width(), height);
}

void TrackRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The cast is unchecked: this delegate can only be set on a LibraryListView, although its
    // constructor takes any QListView.
    auto* list = static_cast<LibraryListView*>(view_);
    const int row = index.row();
    // Takes the viewport's full width, as rowRect() does, so a row is drawn exactly where clicks
    // look for it.
    const QRect item(0, option.rect.top(), view_->viewport()->width(), option.rect.height());
    paintTrackRow(*painter, TrackRowDelegate::rowRectInItem(item, row), list->libraryModel()->values(row),
                  list->hoveredTrashRow() == row, view_->layoutDirection(), appearanceOf(view_));
}

// --- View ----------------------------------------------------------------------------------------------

LibraryListView::LibraryListView(QWidget* parent) : QListView(parent), model_(new LibraryListModel(this)) {
    setModel(model_);
    setItemDelegate(new TrackRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimVerticalScrollBar(this);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    // The view keeps no selection of its own: the selected look comes from the row values, and
    // clicks go out through onSelect_.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, and the trash button would
    // not light up on hover.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    // Rows removed or added move the hover and a press with them: simply forgotten.
    auto forget = [this] {
        hoveredTrash_.reset();
        pressedRow_.reset();
    };
    connect(model_, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(model_, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model_, &QAbstractItemModel::modelReset, this, forget);
}

QRect LibraryListView::rowRect(int row) const {
    const QRect item = visualRect(model_->index(row));
    return TrackRowDelegate::rowRectInItem(QRect(0, item.top(), viewport()->width(), item.height()), row);
}

// Finds the row under a viewport point. onTrash is written only when a row is found, so callers
// check the row first or start the flag at false.
std::optional<int> LibraryListView::rowAt(QPointF point, bool* onTrash) const {
    const QModelIndex index = indexAt(point.toPoint());
    if (!index.isValid()) return std::nullopt;
    const QRect row = rowRect(index.row());
    if (!QRectF(row).contains(point)) return std::nullopt;  // the gap between rows
    if (onTrash)
        *onTrash =
            onTrashButton(point - QPointF(row.topLeft()), trackRowTrashRect(row.size(), layoutDirection()));
    return index.row();
}

void LibraryListView::setHoveredTrash(std::optional<int> row) {
    if (row == hoveredTrash_) return;
    // A busy track's trash button does not light up.
    if (row && model_->values(*row).isBusy()) return;
    const auto previous = hoveredTrash_;
    hoveredTrash_ = row;
    // Only the row that loses the highlight and the one that gains it are repainted.
    for (const auto& changed : {previous, row})
        if (changed) viewport()->update(rowRect(*changed));
}

void LibraryListView::mouseMoveEvent(QMouseEvent* event) {
    bool onTrash = false;
    const auto row = rowAt(event->position(), &onTrash);
    setHoveredTrash(row && onTrash ? row : std::nullopt);
}

void LibraryListView::leaveEvent(QEvent* event) {
    setHoveredTrash(std::nullopt);
    QListView::leaveEvent(event);
}

void LibraryListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Nothing happens yet: the release decides. A press in a gap stores no row, and the release is
    // then ignored.
    pressedRow_ = rowAt(event->position(), &pressedOnTrash_);
    event->accept();
}

void LibraryListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt reports the second press of a quick pair as a double click; taken as a press, it lets the
    // second click count too.
    mousePressEvent(event);
}

void LibraryListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedRow_) return;
    bool onTrash = false;
    const auto row = rowAt(event->position(), &onTrash);
    const int pressed = *pressedRow_;
    const bool pressedOnTrash = pressedOnTrash_;
    // Copied and cleared before the callbacks, which may change the rows.
    pressedRow_.reset();
    // Releasing on another row or in a gap cancels the click, as an empty row never equals the
    // pressed one.
    if (row != pressed) return;
    // Press and release must hit the same part: pressed on the trash button and released beside
    // it, the click neither removes nor selects.
    if (pressedOnTrash && onTrash) {
        // Busy is checked at the release, since the track may have started work after the press.
        if (!model_->values(pressed).isBusy() && onRemove_) onRemove_(pressed);
    } else if (!pressedOnTrash && !onTrash) {
        if (onSelect_) onSelect_(pressed);
    }
}

bool LibraryListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        bool onTrash = false;
        const auto row = rowAt(QPointF(help->pos()), &onTrash);
        if (row && onTrash)
            QToolTip::showText(
                help->globalPos(),
                qtText(model_->values(*row).isBusy() ? "help.waitForTrack" : "help.removeTrack"), viewport());
        else if (row && trackRowNameIsCut(model_->values(*row), rowRect(*row).width()))
            QToolTip::showText(help->globalPos(), QString::fromStdString(model_->values(*row).name),
                               viewport());
        else
            QToolTip::hideText();
        // Reported as handled, so the base view does not process the tooltip request as well.
        return true;
    }
    return QListView::viewportEvent(event);
}

void LibraryListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Rows span the viewport's width: their items are laid out again at the new width.
    scheduleDelayedItemsLayout();
}

// Paints one row, without the gaps and margins of its item, into a picture of its own, with its
// current hover state.
QPixmap LibraryListView::grabRow(int row) const {
    const qreal ratio = devicePixelRatioF();
    const QSize size(viewport()->width(), kTrackRowHeight);
    // Sized in device pixels: at a ratio of 2, a row 300 wide gives 600 pixels. Setting the ratio
    // on the pixmap lets the painter keep using logical units.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the area outside the rounded corners is not
    // painted.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintTrackRow(p, QRectF(QPointF(0, 0), QSizeF(size)), model_->values(row), hoveredTrash_ == row,
                  layoutDirection(), appearanceOf(this));
    return pixmap;
}

}  // namespace zantoro::views
