#include "views/sidebar/library_sidebar.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTextOption>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "model/display_formatting.h"
#include "platform/number_format.h"
#include "views/controls/gallery_host.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/action_buttons.h"
#include "views/look/artwork_tile.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/slim_scroll_bar.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/qt/dropped_files.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

QColor srgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor alpha(QColor c, double a) {
    c.setAlphaF(c.alphaF() * float(a));
    return c;
}

// The gradient icon tile of the header.
class HeaderTile : public QWidget {
public:
    explicit HeaderTile(QWidget* parent) : QWidget(parent) { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QLinearGradient g(rtl ? r.topRight() : r.topLeft(), rtl ? r.bottomLeft() : r.bottomRight());
        g.setColorAt(0, srgb(0.06, 0.65, 0.85));
        g.setColorAt(1, srgb(0.24, 0.92, 0.76));
        p.fillPath(continuousRoundedRect(r, 16), g);
        paintIcon(p, QRectF(r.center().x() - 12, r.center().y() - 12, 24, 24), "waveform.path.badge.plus",
                  Qt::white);
    }
};

}  // namespace

std::vector<std::filesystem::path> localFilesOf(const QMimeData& mime) {
    return droppedLocalFiles(&mime);
}

// --- Add-or-drop button --------------------------------------------------------------------------------

AddTrackDropButton::AddTrackDropButton(QWidget* parent) : QAbstractButton(parent) {
    // Like the desktop's plain buttons it takes no keyboard focus: Space belongs to the transport.
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(qtText("help.addOrDropAudio"));
    setAccessibleName(qtText("import.addTrack"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName("addTrack");
}

QSize AddTrackDropButton::sizeHint() const {
    return QSize(240, 40 + 22);
}

int AddTrackDropButton::captionLines(int width) const {
    // A caption that would have to shrink below 0.85 of its size takes a second line instead (German, at
    // the narrowest sidebar).
    const double room = width - 2 - 28 - 52;
    const QFontMetricsF metrics(studioFont(TextStyle::caption, QFont::DemiBold));
    for (const char* key : {"import.dropAudioHere", "import.dropToImport"})
        if (metrics.horizontalAdvance(qtText(key)) * 0.85 > room) return 2;
    return 1;
}

int AddTrackDropButton::heightForWidth(int width) const {
    const double caption = QFontMetricsF(studioFont(TextStyle::caption, QFont::DemiBold)).height();
    return 40 + 22 + (captionLines(width) > 1 ? int(std::ceil(caption)) : 0);
}

bool AddTrackDropButton::hitButton(const QPoint& pos) const {
    return continuousRoundedRect(QRectF(rect()), 20).contains(QPointF(pos));
}

void AddTrackDropButton::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    update();
}

void AddTrackDropButton::dragEnterEvent(QDragEnterEvent* event) {
    if (localFilesOf(*event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void AddTrackDropButton::dragMoveEvent(QDragMoveEvent* event) {
    if (targeted_) event->acceptProposedAction();
}

void AddTrackDropButton::dragLeaveEvent(QDragLeaveEvent*) {
    setTargeted(false);
}

void AddTrackDropButton::dropEvent(QDropEvent* event) {
    setTargeted(false);
    const auto files = localFilesOf(*event->mimeData());
    const bool accepted = !files.empty() && onDrop_ && onDrop_(files);
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void AddTrackDropButton::setImporting(bool importing) {
    if (importing == isImporting()) return;
    if (importing) {
        importTimer_ = startTimer(80);
    } else {
        killTimer(importTimer_);
        importTimer_ = 0;
    }
    spinnerPhase_ = 0;
    update();
}

void AddTrackDropButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != importTimer_) return QAbstractButton::timerEvent(event);
    spinnerPhase_ = (spinnerPhase_ + 1) % 12;
    update();
}

void AddTrackDropButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient g(rtl ? r.topRight() : r.topLeft(), rtl ? r.bottomLeft() : r.bottomRight());
    g.setColorAt(0, targeted_ ? srgb(0.06, 0.76, 0.88) : srgb(0.08, 0.68, 0.84));
    g.setColorAt(1, targeted_ ? srgb(0.31, 0.96, 0.78) : srgb(0.25, 0.91, 0.77));
    const QPainterPath shape = continuousRoundedRect(r, 20);
    p.fillPath(shape, g);
    QPen dash(alpha(Qt::white, targeted_ ? 0.86 : 0.42), targeted_ ? 2 : 1.3, Qt::CustomDashLine, Qt::FlatCap,
              Qt::MiterJoin);
    dash.setDashPattern({7 / dash.widthF(), 6 / dash.widthF()});
    p.setPen(dash);
    p.drawPath(shape);
    const QRectF inner = r.adjusted(14, 11, -14, -11);
    const QRectF icon(rtl ? inner.right() - 40 : inner.left(), r.center().y() - 20, 40, 40);
    p.fillPath(continuousRoundedRect(icon, 13), alpha(Qt::white, targeted_ ? 0.24 : 0.16));
    if (isImporting())
        StudioSpinner::paintSpinner(p, icon.adjusted(10, 10, -10, -10), Qt::white, spinnerPhase_);
    else
        paintIcon(p, icon.adjusted(10, 10, -10, -10),
                  targeted_ ? "tray.and.arrow.down.fill" : "plus.circle.fill", Qt::white);
    const QRectF texts(rtl ? inner.left() : icon.right() + 12, inner.top(), inner.width() - 52,
                       inner.height());
    const QFont headline = studioFont(TextStyle::headline);
    const QFont caption = studioFont(TextStyle::caption, QFont::DemiBold);
    const double h1 = QFontMetricsF(headline).height();
    const double h2 = QFontMetricsF(caption).height();
    const int lines = captionLines(width());
    const double top = r.center().y() - (h1 + 2 + lines * h2) / 2;
    p.setPen(Qt::white);
    drawFittedText(p, QRectF(texts.left(), top, texts.width(), h1), qtText("import.addTrack"), headline, 0.8,
                   Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    p.setPen(alpha(Qt::white, 0.78));
    const QString detail = qtText(targeted_ ? "import.dropToImport" : "import.dropAudioHere");
    if (lines == 1) {
        drawFittedText(p, QRectF(texts.left(), top + h1 + 2, texts.width(), h2), detail, caption, 0.85,
                       Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    } else {
        p.setFont(caption);
        p.drawText(QRectF(texts.left(), top + h1 + 2, texts.width(), 2 * h2),
                   int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignTop)) |
                       Qt::TextWordWrap,
                   detail);
    }
}

// --- Track row -----------------------------------------------------------------------------------------

TrackRowWidget::TrackRowWidget(QWidget* parent) : QWidget(parent) {
    setFixedHeight(80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

bool TrackRowWidget::setValues(const TrackRowValues& values, const std::string& languageID) {
    if (initialised_ && rowDrawsSame(values_, values, languageID_, languageID)) {
        values_.isSelected = values.isSelected;
        return false;
    }
    initialised_ = true;
    values_ = values;
    languageID_ = languageID;
    setAccessibleName(values.stage == RenderStage::failed
                          ? QString::fromStdString(values.name) + QStringLiteral(", ") +
                                (values.failureNote.empty() ? qtText("renderNote.localMasteringFailed")
                                                            : QString::fromStdString(values.failureNote))
                          : QString::fromStdString(values.name));
    update();
    return true;
}

bool TrackRowWidget::setTrack(const MasterTrack& track, bool isSelected, const std::string& languageID) {
    if (initialised_ && rowDrawsSame(values_, track, isSelected, languageID_, languageID)) return false;
    return setValues(TrackRowValues::from(track, isSelected), languageID);
}

QRectF TrackRowWidget::trashRect() const {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    return QRectF(rtl ? 12 : width() - 12 - 30, height() / 2.0 - 15, 30, 30);
}

void TrackRowWidget::setTrashHovered(bool hovered) {
    // While the track is busy the hover state is left as it was.
    if (values_.isBusy() || hovered == trashHovered_) return;
    trashHovered_ = hovered;
    update();
}

void TrackRowWidget::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = QLineF(event->position(), trashRect().center()).length() <= 15;
    setTrashHovered(inside);
}

void TrackRowWidget::leaveEvent(QEvent*) {
    setTrashHovered(false);
}

void TrackRowWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedOnTrash_ = QLineF(event->position(), trashRect().center()).length() <= 15;
    event->accept();
}

void TrackRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    const bool onTrash = QLineF(event->position(), trashRect().center()).length() <= 15;
    if (pressedOnTrash_ && onTrash) {
        if (!values_.isBusy() && onRemove_) onRemove_();
    } else if (!pressedOnTrash_ && !onTrash) {
        if (onSelect_) onSelect_();
    }
    pressedOnTrash_ = false;
}

bool TrackRowWidget::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (QLineF(QPointF(help->pos()), trashRect().center()).length() <= 15)
            QToolTip::showText(help->globalPos(),
                               qtText(values_.isBusy() ? "help.waitForTrack" : "help.removeTrack"), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void TrackRowWidget::paintEvent(QPaintEvent*) {
    ++repaints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance look = appearanceOf(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(r, 22);
    const bool selected = values_.isSelected;
    p.fillPath(shape,
               (selected ? StudioPalette::trackRowSelectedFill : StudioPalette::trackRowFill).resolve(look));
    p.setPen(QPen(
        (selected ? StudioPalette::trackRowSelectedStroke : StudioPalette::trackRowStroke).resolve(look), 1));
    p.drawPath(shape);

    const QRectF art(rtl ? width() - 12 - 56 : 12, 12, 56, 56);
    paintArtworkTile(p, art, values_.id, values_.waveformSeed, values_.waveformValues.toDoubles(),
                     values_.rmsWaveformValues.toDoubles());

    const double textLeft = rtl ? 12 + 30 + 12 : art.right() + 12;
    const double textWidth = width() - 12 - 56 - 12 - 12 - 30 - 12;
    const QFont nameFont = studioFont(14, QFont::DemiBold);
    const QFont durationFont = studioFont(TextStyle::caption, QFont::Medium);
    const double h1 = QFontMetricsF(nameFont).height();
    const double h2 = QFontMetricsF(durationFont).height();
    const bool busy = values_.isBusy();
    const bool failed = values_.stage == RenderStage::failed;
    const QFont noteFont = studioFont(TextStyle::caption, QFont::DemiBold);
    const double h3 = QFontMetricsF(noteFont).height();
    const double total = h1 + 5 + h2 + (busy ? 5 + 4 : 0) + (failed ? 5 + h3 : 0);
    double y = height() / 2.0 - total / 2;
    p.setPen(SystemColor::primaryLabel.resolve(look));
    // A name shrinks a little before it is cut, so short names still fit the narrowest sidebar. It reads in
    // its own script's direction: a Latin name in an Arabic window keeps its "…" at its end.
    {
        const QString name = QString::fromStdString(values_.name);
        const QFont fitted = fittedFont(nameFont, name, textWidth, 0.85);
        QTextOption option(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignVCenter));
        option.setTextDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        option.setWrapMode(QTextOption::NoWrap);
        p.setFont(fitted);
        p.drawText(QRectF(textLeft, y, textWidth, h1), elidedText(fitted, name, textWidth), option);
    }
    y += h1 + 5;
    p.setPen(SystemColor::secondaryLabel.resolve(look));
    drawFittedText(p, QRectF(textLeft, y, textWidth, h2),
                   QString::fromStdString(formatDuration(values_.duration)), durationFont, 1,
                   Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    if (failed) {
        // A failed track says so under its duration, in red with a cross, so it is not taken for a
        // finished one. Below the trash button the line may use the row's whole width.
        const double top = y + h2 + 5;
        const bool belowTrash = top >= trashRect().bottom() - 0.5;
        const double width = belowTrash ? textWidth + 12 + 30 : textWidth;
        const double left = rtl && belowTrash ? textLeft - 12 - 30 : textLeft;
        const double icon = 11;
        const QRectF cross(rtl ? left + width - icon : left, top + (h3 - icon) / 2, icon, icon);
        const QColor red = SystemColor::red.resolve(look);
        paintIcon(p, cross, "xmark.circle.fill", red);
        const QString note = values_.failureNote.empty() ? qtText("renderNote.localMasteringFailed")
                                                         : QString::fromStdString(values_.failureNote);
        p.setPen(red);
        drawFittedText(p, QRectF(rtl ? left : left + icon + 4, top, std::max(0.0, width - icon - 4), h3),
                       note, noteFont, 0.75, Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    }
    y += h2 + 5;
    if (busy) {
        const QRectF bar(textLeft, y, textWidth, 4);
        p.fillPath(continuousRoundedRect(bar, 2), StudioPalette::barTrackFill.resolve(look));
        const double f = values_.progress > 0 ? std::min(values_.progress, 1.0) : 0;
        if (f > 0) {
            const QRectF done(rtl ? bar.right() - bar.width() * f : bar.left(), y, bar.width() * f, 4);
            p.fillPath(continuousRoundedRect(done, 2), SystemColor::cyan.resolve(look));
        }
    }

    const QRectF trash = trashRect();
    QColor symbol;
    QColor fill = StudioPalette::controlFill.resolve(look);
    if (busy) {
        symbol = alpha(SystemColor::secondaryLabel.resolve(look), 0.55);
    } else if (!trashHovered_) {
        symbol = alpha(SystemColor::red.resolve(look), 0.72);
    } else {
        symbol = alpha(SystemColor::red.resolve(look), 0.96);
        fill = alpha(SystemColor::red.resolve(look), 0.12);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(trash);
    paintIcon(p, trash.adjusted(8, 8, -8, -8), "trash", symbol);
}

// --- Sidebar -------------------------------------------------------------------------------------------

LibrarySidebar::LibrarySidebar(QWidget* parent) : QWidget(parent) {
    setObjectName("librarySidebar");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new StudioCard(32, this);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);

    auto* headerGroup = new QVBoxLayout;
    headerGroup->setSpacing(16);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    headerRow->addWidget(new HeaderTile(card));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title =
        new StudioLabel(QStringLiteral("Zantoro"), studioFont(22, QFont::Bold), LabelTone::primary, card);
    title->setMinimumScale(0.82);
    titles->addWidget(title);
    auto* subtitle = new StudioLabel(qtText("sidebar.subtitle"), studioFont(TextStyle::subheadline),
                                     LabelTone::secondary, card);
    subtitle->setMinimumScale(0.8);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    headerGroup->addLayout(headerRow);
    add_ = new AddTrackDropButton(card);
    headerGroup->addWidget(add_);
    auto* tip = new StudioLabel(qtText("sidebar.importTip"), studioFont(TextStyle::caption),
                                LabelTone::secondary, card);
    tip->setWordWrap(true);
    headerGroup->addWidget(tip);
    column->addLayout(headerGroup);

    auto* libraryGroup = new QVBoxLayout;
    libraryGroup->setSpacing(14);
    auto* libraryHeader = new QHBoxLayout;
    libraryHeader->addWidget(new StudioLabel(qtText("sidebar.library"), studioFont(TextStyle::headline),
                                             LabelTone::primary, card));
    libraryHeader->addStretch(1);
    count_ = new StudioLabel(QStringLiteral("0"), studioFont(TextStyle::subheadline, QFont::DemiBold),
                             LabelTone::secondary, card);
    libraryHeader->addWidget(count_);
    libraryGroup->addLayout(libraryHeader);
    scroll_ = new QScrollArea(card);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimVerticalScrollBar(scroll_);
    scroll_->setWidgetResizable(true);
    auto* rowsHost = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsHost);
    rowsLayout_->setContentsMargins(0, 2, 0, 2);
    rowsLayout_->setSpacing(12);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost);
    rowsHost->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    libraryGroup->addWidget(scroll_, 1);
    column->addLayout(libraryGroup, 1);

    support_ = new StudioActionButton(ActionButtonKind::secondary, qtText("menu.contactSupport"), card);
    support_->setIconName("envelope.fill");
    support_->setToolTip(qtText("help.emailSupport"));
    support_->setObjectName("contactSupport");
    column->addWidget(support_);

    connect(add_, &QAbstractButton::clicked, this, [this] {
        if (actions_.presentImportPanel) actions_.presentImportPanel();
    });
    add_->setOnDropFiles([this](const std::vector<std::filesystem::path>& files) {
        return actions_.dropFiles ? actions_.dropFiles(files) : false;
    });
    auto* open = new QShortcut(QKeySequence(QKeySequence::Open), this);
    open->setContext(Qt::WindowShortcut);
    connect(open, &QShortcut::activated, add_, &QAbstractButton::click);
    connect(support_, &QAbstractButton::clicked, this, [this] {
        if (actions_.contactSupport) actions_.contactSupport();
    });
}

std::vector<TrackRowWidget*> LibrarySidebar::rows() const {
    std::vector<TrackRowWidget*> out;
    for (const auto& entry : library_) out.push_back(rows_.at(entry.first));
    return out;
}

QString LibrarySidebar::countText() const {
    return count_->text();
}

void LibrarySidebar::setImportsInProgress(int count) {
    add_->setImporting(count > 0);
}

void LibrarySidebar::setLibrary(const std::vector<MasterTrack>& library, const std::optional<Uuid>& selected,
                                const std::string& languageID) {
    library_.clear();
    for (const MasterTrack& track : library) library_.push_back({track.id, track.name});
    count_->setText(QString::fromStdString(formatInteger(int64_t(library.size()))));
    std::map<Uuid, TrackRowWidget*> keep;
    for (const MasterTrack& track : library) {
        auto found = rows_.find(track.id);
        TrackRowWidget* row = nullptr;
        if (found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
        } else {
            row = new TrackRowWidget(scroll_->widget());
            const Uuid id = track.id;
            row->setOnSelect([this, id] {
                if (actions_.selectTrack) actions_.selectTrack(id);
            });
            row->setOnRemove([this, id] {
                for (const auto& [rowID, name] : library_) {
                    if (rowID != id) continue;
                    MasterTrack t;  // the confirmation needs the name and the id only
                    t.id = rowID;
                    t.name = name;
                    askToRemove(t);
                }
            });
        }
        row->setTrack(track, selected && *selected == track.id, languageID);
        keep[track.id] = row;
    }
    for (auto& [id, row] : rows_) row->deleteLater();
    rows_ = std::move(keep);
    // Library order (newest first), the stretch last; the layout is touched only when the order changed.
    std::vector<Uuid> order;
    order.reserve(library.size());
    for (const MasterTrack& track : library) order.push_back(track.id);
    if (order == rowOrder_) return;
    rowOrder_ = std::move(order);
    int index = 0;
    for (const MasterTrack& track : library) {
        TrackRowWidget* row = rows_.at(track.id);
        rowsLayout_->removeWidget(row);
        rowsLayout_->insertWidget(index++, row);
        row->show();
    }
}

void LibrarySidebar::askToRemove(const MasterTrack& track) {
    if (confirmation_) confirmation_->close();
    pending_ = track;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qtText("sidebar.removeTrack.title"));
    box->setText(qtText("sidebar.removeTrack.title"));
    box->setInformativeText(qtText("sidebar.removeTrack.message", {{"track", track.name}}));
    QAbstractButton* remove = box->addButton(qtText("common.remove"), QMessageBox::DestructiveRole);
    remove->setObjectName("remove");
    QAbstractButton* cancel = box->addButton(qtText("common.cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    box->setDefaultButton(static_cast<QPushButton*>(cancel));
    confirmation_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        const std::optional<MasterTrack> track = pending_;
        pending_.reset();
        if (clicked == remove && track && actions_.removeTrack) actions_.removeTrack(track->id);
    });
    // Dismissed any other way (Escape, closing the window): nothing is removed.
    connect(box, &QDialog::finished, this, [this] { pending_.reset(); });
    box->open();
}

// --- Gallery -------------------------------------------------------------------------------------------

namespace {

std::vector<MasterTrack> shotLibrary() {
    auto make = [](const char* name, double duration, RenderStage stage, double progress, int64_t seed) {
        MasterTrack t;
        t.id = Uuid::random();
        t.name = name;
        t.duration = duration;
        t.stage = stage;
        t.progress = progress;
        t.waveformSeed = seed;
        if (stage == RenderStage::failed)
            t.lastRenderNote = qtText("renderNote.localMasteringFailed").toStdString();
        if (stage != RenderStage::failed) {
            std::vector<double> levels;
            for (int i = 0; i < 60; ++i) levels.push_back(0.3 + 0.6 * std::abs(std::sin(i * 0.3 + seed)));
            t.waveformValues = levels;
        }
        return t;
    };
    return {make("Midnight Drive (Final Mix, Extended Club Version)", 245.6, RenderStage::mastering, 0.42, 3),
            make("Glass Harbour", 198.2, RenderStage::ready, 1, 11),
            make("Overture — demo take 4", 65.4, RenderStage::failed, 0, 27)};
}

QImage sidebarShot(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* sidebar = new LibrarySidebar;
    const auto library = shotLibrary();
    sidebar->setLibrary(library, library[1].id, context.languageId);
    return renderShot(context, sidebar, QSize(320, 760), 12);
}

}  // namespace

ZANTORO_GALLERY_SHOT_IN(librarySidebar, "sidebar-library-three-tracks", ({"de"}), sidebarShot);

}  // namespace zantoro::views
