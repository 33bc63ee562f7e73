/*
 * Builds the library sidebar and routes what happens in it. Tracks come in through setLibrary and
 * applyTrackChanges, which refresh the count and hand the rows to the list's model. Clicks, drops
 * and the Open shortcut go out through the callbacks in actions_, and an unset callback is
 * skipped. A click on a row's trash button goes through askToRemove first, which holds the track
 * in pending_ until its message box is answered or dismissed. LibraryRow is a thin handle that
 * forwards to the list, and the gallery code at the end renders the sidebar with sample tracks.
 */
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
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/qt/dropped_files.h"
#include "views/sidebar/library_list_view.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

QColor srgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 passed with 0.5 comes out
// at 0.25, while opaque white passed with 0.42 comes out at 0.42.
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
        // The gradient runs from the leading top corner to the trailing bottom one, so it mirrors
        // in a right-to-left layout.
        QLinearGradient g(rtl ? r.topRight() : r.topLeft(), rtl ? r.bottomLeft() : r.bottomRight());
        g.setColorAt(0, srgb(0.06, 0.65, 0.85));
        g.setColorAt(1, srgb(0.24, 0.92, 0.76));
        p.fillPath(continuousRoundedRect(r, 16), g);
        paintIcon(p, QRectF(r.center().x() - 12, r.center().y() - 12, 24, 24), "waveform.path.badge.plus",
                  Qt::white);
    }
};

}  // namespace

// Both the drag-enter check and the drop read their files through here, so the highlight and the
// drop follow the same rule.
std::vector<std::filesystem::path> localFilesOf(const QMimeData& mime) {
    return droppedLocalFiles(&mime);
}

// --- Add-or-drop button --------------------------------------------------------------------------------

AddTrackDropButton::AddTrackDropButton(QWidget* parent) : QAbstractButton(parent) {
    // Like the desktop's plain buttons it takes no keyboard focus: Space belongs to the transport.
    setFocusPolicy(Qt::NoFocus);
    // Without this Qt delivers no drag or drop events to the widget.
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(qtText("help.addOrDropAudio"));
    setAccessibleName(qtText("import.addTrack"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on the width, because the caption may need a second line in a narrow
    // sidebar.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName("addTrack");
}

// The one-line height: the 40-pixel icon plus 11 above and 11 below. heightForWidth() starts from
// the same sum, so change them together.
QSize AddTrackDropButton::sizeHint() const {
    return QSize(240, 40 + 22);
}

// Both captions are measured, whichever is showing, so the button keeps its height when a drag
// swaps one for the other. The room is the width less the 1-pixel inset on both sides, the
// 14-pixel padding on both sides, and the icon with its gap (40 + 12): a width of 240 leaves 158.
int AddTrackDropButton::captionLines(int width) const {
    // A caption that would have to shrink below 0.85 of its size takes a second line instead (German, at
    // the narrowest sidebar).
    // The same decision the one-line drawing makes (whole pixel sizes: 0.85 of 10 px is 9 px).
    const double room = width - 2 - 28 - 52;
    const QFont caption = studioFont(TextStyle::caption, QFont::DemiBold);
    for (const char* key : {"import.dropAudioHere", "import.dropToImport"}) {
        const QString text = qtText(key);
        if (QFontMetricsF(fittedFont(caption, text, room, 0.85)).elidedText(text, Qt::ElideRight, room) !=
            text)
            return 2;
    }
    return 1;
}

// A second caption line adds its height rounded up, so that it is not cut: a caption 12.3 high
// adds 13, and 62 becomes 75.
int AddTrackDropButton::heightForWidth(int width) const {
    const double caption = QFontMetricsF(studioFont(TextStyle::caption, QFont::DemiBold)).height();
    return 40 + 22 + (captionLines(width) > 1 ? int(std::ceil(caption)) : 0);
}

// Tests the rounded shape instead of the widget's rectangle, so a click in the empty corners does
// nothing.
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
        // Refusing the enter event keeps Qt from sending this widget the moves and the drop of
        // that drag.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void AddTrackDropButton::dragMoveEvent(QDragMoveEvent* event) {
    // targeted_ still holds the verdict of the enter event, so the files are not read again while
    // the pointer moves.
    if (targeted_) event->acceptProposedAction();
}

void AddTrackDropButton::dragLeaveEvent(QDragLeaveEvent*) {
    setTargeted(false);
}

void AddTrackDropButton::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here.
    setTargeted(false);
    const auto files = localFilesOf(*event->mimeData());
    // The handler is not called with an empty list, and its own answer decides whether the drop
    // counts as accepted.
    const bool accepted = !files.empty() && onDrop_ && onDrop_(files);
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void AddTrackDropButton::setImporting(bool importing) {
    // The timer's id doubles as the importing flag. Without this return a repeated call with true
    // would overwrite the id of a running timer, which could then no longer be stopped, and the
    // spinner would jump back to its start.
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
    // QAbstractButton runs timers of its own, for auto-repeat and animated clicks, so foreign ids
    // must be passed on.
    if (event->timerId() != importTimer_) return QAbstractButton::timerEvent(event);
    // The phase stays within 0 to 11; at 80 ms a step the cycle repeats after 960 ms.
    spinnerPhase_ = (spinnerPhase_ + 1) % 12;
    update();
}

void AddTrackDropButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The outline is stroked along the shape's edge, half of it outside; this inset leaves room
    // for that half at the widest pen, 2 pixels.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient g(rtl ? r.topRight() : r.topLeft(), rtl ? r.bottomLeft() : r.bottomRight());
    g.setColorAt(0, targeted_ ? srgb(0.06, 0.76, 0.88) : srgb(0.08, 0.68, 0.84));
    g.setColorAt(1, targeted_ ? srgb(0.31, 0.96, 0.78) : srgb(0.25, 0.91, 0.77));
    const QPainterPath shape = continuousRoundedRect(r, 20);
    p.fillPath(shape, g);
    QPen dash(alpha(Qt::white, targeted_ ? 0.86 : 0.42), targeted_ ? 2 : 1.3, Qt::CustomDashLine, Qt::FlatCap,
              Qt::MiterJoin);
    // Qt measures dash lengths in pen widths, so dividing keeps 7-pixel dashes and 6-pixel gaps at
    // both widths: the 2-pixel pen gets 3.5 and 3.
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
    // The 52 is the icon and its gap. This width must match the room computed in captionLines(),
    // or the choice of one or two lines would no longer fit what is drawn.
    const QRectF texts(rtl ? inner.left() : icon.right() + 12, inner.top(), inner.width() - 52,
                       inner.height());
    const QFont headline = studioFont(TextStyle::headline);
    const QFont caption = studioFont(TextStyle::caption, QFont::DemiBold);
    const double h1 = QFontMetricsF(headline).height();
    const double h2 = QFontMetricsF(caption).height();
    const int lines = captionLines(width());
    // Centres headline, 2-pixel gap and caption as one block. With a headline 16 high and a
    // caption 12 high, one line makes 30 and starts 15 above the centre; two lines make 42 and
    // start 21 above it.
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
        // Two lines are wrapped at the caption's full size instead of being shrunk.
        // visualAlignment() turns the leading side into the right one for right-to-left layouts.
        p.drawText(QRectF(texts.left(), top + h1 + 2, texts.width(), 2 * h2),
                   int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignTop)) |
                       Qt::TextWordWrap,
                   detail);
    }
}

// --- Track row -----------------------------------------------------------------------------------------

const TrackRowValues& LibraryRow::values() const {
    // The handle stores a position, not a track: once the library changes, the same handle may
    // speak of another song.
    return list_->libraryModel()->values(row_);
}

bool LibraryRow::setValues(const TrackRowValues& values, const std::string& languageID) const {
    // Const covers the handle alone; the call does change the list's model.
    return list_->libraryModel()->setRow(row_, values, languageID);
}

bool LibraryRow::setTrack(const MasterTrack& track, bool isSelected, const std::string& languageID) const {
    return setValues(TrackRowValues::from(track, isSelected), languageID);
}

QString LibraryRow::accessibleName() const {
    return LibraryListModel::accessibleText(values());
}

bool LibraryRow::isTrashHovered() const {
    // With no trash button hovered the optional is empty, which compares unequal to any row
    // number.
    return list_->hoveredTrashRow() == row_;
}

QRectF LibraryRow::trashRect() const {
    return trackRowTrashRect(QSizeF(width(), height()), list_->layoutDirection());
}

int LibraryRow::width() const {
    return list_->rowRect(row_).width();
}

int LibraryRow::height() const {
    return list_->rowRect(row_).height();
}

QPixmap LibraryRow::grab() const {
    return list_->grabRow(row_);
}

QWidget* LibraryRow::widget() const {
    return list_->viewport();
}

QPointF LibraryRow::origin() const {
    // Add this to a point in the row's coordinates to get the viewport's: with the row at (0, 94),
    // the point (10, 40) becomes (10, 134).
    return list_->rowRect(row_).topLeft();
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
    list_ = new LibraryListView(card);
    // The callbacks read actions_ when they run, so setActions() may be called after construction,
    // or again later.
    list_->setOnSelect([this](int row) {
        if (actions_.selectTrack) actions_.selectTrack(list_->libraryModel()->values(row).id);
    });
    list_->setOnRemove([this](int row) {
        const TrackRowValues& values = list_->libraryModel()->values(row);
        MasterTrack track;  // the confirmation needs the name and the id only
        track.id = values.id;
        track.name = values.name;
        askToRemove(track);
    });
    // The stretch here and on the group gives the list the height that the header and the support
    // button leave over.
    libraryGroup->addWidget(list_, 1);
    column->addLayout(libraryGroup, 1);

    support_ = new StudioActionButton(ActionButtonKind::secondary, qtText("menu.contactSupport"), card);
    support_->setIconName("envelope.fill");
    support_->setWrapWhenCut(true);
    support_->setToolTip(qtText("help.emailSupport"));
    support_->setObjectName("contactSupport");
    column->addWidget(support_);

    connect(add_, &QAbstractButton::clicked, this, [this] {
        if (actions_.presentImportPanel) actions_.presentImportPanel();
    });
    add_->setOnDropFiles([this](const std::vector<std::filesystem::path>& files) {
        // With no handler set the answer is false, and the button then ignores the drop.
        return actions_.dropFiles ? actions_.dropFiles(files) : false;
    });
    auto* open = new QShortcut(QKeySequence(QKeySequence::Open), this);
    open->setContext(Qt::WindowShortcut);
    // Going through click() makes the shortcut take the same path as the mouse, and do nothing
    // while the button is disabled.
    connect(open, &QShortcut::activated, add_, &QAbstractButton::click);
    connect(support_, &QAbstractButton::clicked, this, [this] {
        if (actions_.contactSupport) actions_.contactSupport();
    });
}

std::vector<LibraryRow> LibrarySidebar::rows() const {
    std::vector<LibraryRow> out;
    for (int row = 0; row < list_->libraryModel()->rowCount(); ++row) out.emplace_back(list_, row);
    return out;
}

QString LibrarySidebar::countText() const {
    return count_->text();
}

void LibrarySidebar::setImportsInProgress(int count) {
    // Going from two imports to one passes true again, which setImporting() ignores, so the
    // spinner runs on without a jump.
    add_->setImporting(count > 0);
}

void LibrarySidebar::setLibrary(const std::vector<MasterTrack>& library, const std::optional<Uuid>& selected,
                                const std::string& languageID) {
    count_->setText(QString::fromStdString(formatInteger(int64_t(library.size()))));
    list_->libraryModel()->setLibrary(library, selected, languageID);
}

void LibrarySidebar::applyTrackChanges(const TrackStore& store, const std::vector<TrackChange>& changes,
                                       const std::optional<Uuid>& selected, const std::string& languageID) {
    // The count is read from the store itself and not added up from the changes.
    count_->setText(QString::fromStdString(formatInteger(int64_t(store.size()))));
    list_->libraryModel()->applyChanges(store, changes, selected, languageID);
}

void LibrarySidebar::askToRemove(const MasterTrack& track) {
    // Close the earlier box before pending_ is set: closing emits finished, whose handler clears
    // pending_ and would otherwise wipe out the new track.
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
    // Enter then cancels, so a hasty key press removes nothing.
    box->setDefaultButton(static_cast<QPushButton*>(cancel));
    confirmation_ = box;
    // QMessageBox emits buttonClicked before finished, so pending_ is still filled here. It is
    // copied and cleared before the action runs, which keeps the id valid even if the action leads
    // to another askToRemove().
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        const std::optional<MasterTrack> track = pending_;
        pending_.reset();
        if (clicked == remove && track && actions_.removeTrack) actions_.removeTrack(track->id);
    });
    // Dismissed any other way (Escape, closing the window): nothing is removed.
    connect(box, &QDialog::finished, this, [this] { pending_.reset(); });
    // open() returns at once without waiting for an answer, so the outcome arrives through the two
    // connections above.
    box->open();
}

// --- Gallery -------------------------------------------------------------------------------------------

namespace {

std::vector<MasterTrack> shotLibrary() {
    auto make = [](const char* name, double duration, RenderStage stage, double progress, int64_t seed) {
        MasterTrack t;
        // A fixed id per song: the artwork drawn from it is the same in every run, so shots compare.
        t.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964" + std::to_string(10 + seed));
        t.name = name;
        t.duration = duration;
        t.stage = stage;
        t.progress = progress;
        t.waveformSeed = seed;
        if (stage == RenderStage::failed)
            t.lastRenderNote = qtText("renderNote.localMasteringFailed").toStdString();
        if (stage != RenderStage::failed) {
            std::vector<double> levels;
            // Levels stay between 0.3 and 0.9, and the seed shifts the wave: seed 3 starts at 0.3
            // + 0.6 * 0.14, about 0.38.
            for (int i = 0; i < 60; ++i) levels.push_back(0.3 + 0.6 * std::abs(std::sin(i * 0.3 + seed)));
            t.waveformValues = levels;
        }
        return t;
    };
    // One track per state: a busy one whose long name strains the line, a finished one and a
    // failed one without a waveform.
    return {make("Midnight Drive (Final Mix, Extended Club Version)", 245.6, RenderStage::mastering, 0.42, 3),
            make("Glass Harbour", 198.2, RenderStage::ready, 1, 11),
            make("Overture — demo take 4", 65.4, RenderStage::failed, 0, 27)};
}

QImage sidebarShot(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* sidebar = new LibrarySidebar;
    const auto library = shotLibrary();
    // Selects the second track, the finished one, so the shot shows a selected row beside
    // unselected ones.
    sidebar->setLibrary(library, library[1].id, context.languageId);
    return renderShot(context, sidebar, QSize(320, 760), 12);
}

}  // namespace

ZANTORO_GALLERY_SHOT_IN(librarySidebar, "sidebar-library-three-tracks", ({"de"}), sidebarShot);

}  // namespace zantoro::views
