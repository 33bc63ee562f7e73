#include "views/overlay/export_progress_overlay.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "views/controls/accessible_control.h"
#include "views/controls/gallery_host.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/action_buttons.h"
#include "views/look/focus_ring.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/slim_scroll_bar.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

constexpr int kPanelWidth = 470;
// The panel's shadow: blur and offset.
constexpr double kPanelShadowBlur = 36;
constexpr double kPanelShadowDrop = 18;

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The round badge with the step's symbol.
class ExportBadge : public QWidget {
public:
    ExportBadge(std::string symbol, bool complete, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), complete_(complete) {
        setFixedSize(62 + 36, 62 + 27);  // room for the glow (the panel's padding holds the top of it)
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const QRectF circle(18, 9, 62, 62);
        QColor glow = SystemColor::cyan.resolve(look);
        glow.setAlphaF(0.28f);
        paintShadow(p, circle, 31, ShadowSpec{glow, 18, QPointF(0, 0)});
        QLinearGradient g(circle.topLeft(), circle.bottomRight());
        QColor a = (complete_ ? SystemColor::green : SystemColor::cyan).resolve(look);
        QColor b = (complete_ ? SystemColor::cyan : SystemColor::mint).resolve(look);
        a.setAlphaF(0.95f);
        b.setAlphaF(complete_ ? 0.85f : 0.82f);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(circle);
        paintIcon(p, QRectF(circle.center().x() - 14, circle.center().y() - 14, 28, 28), symbol_, Qt::white);
    }

private:
    std::string symbol_;
    bool complete_;
};

}  // namespace

class ExportProgressBar : public QWidget {
public:
    ExportProgressBar(double progress, bool complete, QWidget* parent)
        : QWidget(parent), progress_(progress), complete_(complete) {
        setObjectName("progressBar");
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setProgress(double progress) {
        if (progress == progress_) return;
        progress_ = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const QRectF r(rect());
        p.fillPath(continuousRoundedRect(r, 3), StudioPalette::barTrackFill.resolve(look));
        const QRectF done = progressFillRect(r, progress_, layoutDirection());
        if (done.width() > 0) {
            p.fillPath(continuousRoundedRect(done, 3),
                       (complete_ ? SystemColor::green : SystemColor::cyan).resolve(look));
        }
    }

private:
    double progress_;
    bool complete_;
};

namespace {

void paintFormatOption(QPainter& p, const QRectF& r, const PaintedButton& b, const QString& first,
                       const QString& second) {
    const Appearance look = appearanceOf(&b);
    const QPainterPath shape = continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14);
    p.fillPath(
        shape,
        (b.isDown() ? StudioPalette::controlSelectedFill : StudioPalette::disabledControlFill).resolve(look));
    p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    const QFont f1 = studioFont(TextStyle::subheadline, QFont::Bold);
    const QFont f2 = studioFont(TextStyle::caption2, QFont::DemiBold);
    const double h1 = QFontMetricsF(f1).height();
    const double h2 = QFontMetricsF(f2).height();
    const double top = r.center().y() - (h1 + 3 + h2) / 2;
    const QRectF inner = r.adjusted(8, 0, -8, 0);
    const bool rtl = b.layoutDirection() == Qt::RightToLeft;
    p.setPen(SystemColor::primaryLabel.resolve(look));
    drawFittedText(p, QRectF(inner.left(), top, inner.width(), h1), readout(first, rtl), f1, 0.75,
                   Qt::AlignCenter, b.layoutDirection());
    p.setPen(SystemColor::secondaryLabel.resolve(look));
    drawFittedText(p, QRectF(inner.left(), top + h1 + 3, inner.width(), h2), readout(second, rtl), f2, 0.72,
                   Qt::AlignCenter, b.layoutDirection());
}

// One group of the format picker: header and a single row of format buttons.
class FormatSection : public QWidget {
public:
    FormatSection(const ExportFormatSectionData& section, const std::function<void(ExportFormat)>& onSelect,
                  QWidget* parent)
        : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(11);
        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        auto* icon = new IconBox(std::string(exportFormatGroupSymbol(section.group)), this);
        header->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new StudioLabel(fromView(exportFormatGroupTitle(section.group)),
                                         studioFont(TextStyle::headline, QFont::Bold), LabelTone::primary,
                                         this));
        auto* subtitle =
            new StudioLabel(qtText(exportFormatGroupSubtitleKey(section.group)),
                            studioFont(TextStyle::caption, QFont::Medium), LabelTone::secondary, this);
        subtitle->setMinimumScale(0.8);
        texts->addWidget(subtitle);
        header->addLayout(texts, 1);
        column->addLayout(header);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(8);
        int columnIndex = 0;
        for (const ExportFormatChoice& choice : section.choices) {
            const QString first = fromView(exportFormatFirstLine(choice.format));
            const QString second = fromView(exportFormatSecondLine(choice.format));
            auto* button = new PaintedButton(
                [first, second](QPainter& p, const QRectF& r, const PaintedButton& b) {
                    paintFormatOption(p, r, b, first, second);
                },
                QSize(70, 48), this);
            button->setMinimumWidth(70);
            // Tab reaches every format, and shows which one Space would choose.
            button->setKeyboardFocusable(14);
            button->setToolTip(QString::fromStdString(choice.filename));
            button->setAccessibleName(first + " " + second);
            button->setObjectName("format-" + fromView(rawValue(choice.format)));
            const ExportFormat format = choice.format;
            QObject::connect(button, &QAbstractButton::clicked, this, [onSelect, format] {
                if (onSelect) onSelect(format);
            });
            grid->addWidget(button, 0, columnIndex);
            grid->setColumnStretch(columnIndex, 1);
            ++columnIndex;
        }
        column->addLayout(grid);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17);
        p.fillPath(shape, StudioPalette::controlFill.resolve(look));
        p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
        p.drawPath(shape);
    }

private:
    class IconBox : public QWidget {
    public:
        IconBox(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
            setFixedSize(24, 24);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            paintIcon(p, QRectF(2, 2, 20, 20), symbol_, SystemColor::cyan.resolve(appearanceOf(this)));
        }

    private:
        std::string symbol_;
    };
};

class FileCard : public QWidget {
public:
    FileCard(const std::filesystem::path& destination, bool rightToLeft, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(6);
        auto* name =
            new StudioLabel(readout(QString::fromStdString(destination.filename().string()), rightToLeft),
                            studioFont(TextStyle::caption, QFont::DemiBold), LabelTone::primary, this);
        name->setElideMode(Qt::ElideMiddle);
        name->setAlignment(Qt::AlignCenter);
        name->setObjectName("fileName");
        // A path reads from its root on the left in every language, whatever script its folders use.
        QString path = QString::fromStdString(destination.parent_path().string());
        if (rightToLeft) path = QChar(0x2066) + path + QChar(0x2069);
        auto* folder = new StudioLabel(path, studioFont(TextStyle::caption2), LabelTone::secondary, this);
        folder->setElideMode(Qt::ElideMiddle);
        folder->setAlignment(Qt::AlignCenter);
        folder->setObjectName("folder");
        column->addWidget(name);
        column->addWidget(folder);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16);
        p.fillPath(shape, StudioPalette::controlFill.resolve(look));
        p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
        p.drawPath(shape);
    }
};

class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setToolTip(qtText("common.close"));
        setAccessibleName(qtText("common.close"));
        setObjectName("close");
    }

protected:
    bool hitButton(const QPoint& pos) const override {
        return QLineF(QPointF(pos), QRectF(rect()).center()).length() <= 16;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        p.setBrush(StudioPalette::controlFill.resolve(look));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(rect()));
        paintIcon(p, QRectF(9.5, 9.5, 13, 13), "xmark", SystemColor::secondaryLabel.resolve(look));
        if (focusRing_.isShown()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            paintFocusRing(p, circle, focusRingColour(look));
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        focusRing_.focusIn(this, event);
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focusRing_.focusOut(this);
        QAbstractButton::focusOutEvent(event);
    }

private:
    FocusRingState focusRing_;
};

}  // namespace

ExportProgressOverlay::ExportProgressOverlay(QWidget* host) : QWidget(host) {
    setObjectName("exportOverlay");
    setAttribute(Qt::WA_NoMousePropagation);
    // The overlay paints every pixel it covers (the picture of the studio, the scrim over it), so Qt leaves
    // out whatever lies under it: a change in the studio below costs no painting while the overlay shows.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // While shown it holds the keyboard focus, so keys never reach the studio under the scrim.
    setFocusPolicy(Qt::StrongFocus);
    // In a window too low for the whole panel (the format step in the smallest window) the panel scrolls
    // inside its frame; the frame, its shadow and the close button stay in place.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("exportPanelScroll");
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimVerticalScrollBar(scroll_);
    scroll_->setWidgetResizable(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    panel_ = new QWidget;
    panel_->setObjectName("exportPanel");
    panel_->setFixedWidth(kPanelWidth);
    scroll_->setWidget(panel_);
    panel_->setAutoFillBackground(false);
    panelLayout_ = new QVBoxLayout(panel_);
    panelLayout_->setContentsMargins(28, 28, 28, 28);
    panelLayout_->setSpacing(18);
    closeButton_ = new CloseButton(this);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        if (actions_.cancel) actions_.cancel();
    });
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
    // Modal to the keyboard too: whatever moves the focus elsewhere in the window while the overlay shows
    // (a control hidden by a rebuild, a click that lands under it) hands it back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this && !isAncestorOf(now) && now->window() == window()) keepFocus();
    });
    rebuild();
}

bool ExportProgressOverlay::event(QEvent* event) {
    // No shortcut of the studio under the scrim fires (Ctrl+O would open the import dialog under it);
    // the key goes to the overlay instead. The application's own shortcuts still work (Ctrl+Q asks about
    // the running export, as the menu's Quit does), and a hidden overlay claims nothing at all.
    if (event->type() == QEvent::ShortcutOverride && isVisible() &&
        !isApplicationShortcut(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool ExportProgressOverlay::isApplicationShortcut(const QKeyEvent& key) const {
    const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    auto matches = [&](const QList<QKeySequence>& sequences) {
        for (const QKeySequence& sequence : sequences)
            if (sequence.matches(pressed) == QKeySequence::ExactMatch) return true;
        return false;
    };
    for (const QAction* action : window()->findChildren<QAction*>())
        if (action->shortcutContext() == Qt::ApplicationShortcut && action->isEnabled() &&
            matches(action->shortcuts()))
            return true;
    for (const QShortcut* shortcut : window()->findChildren<QShortcut*>())
        if (shortcut->context() == Qt::ApplicationShortcut && shortcut->isEnabled() &&
            matches(shortcut->keys()))
            return true;
    return false;
}

QList<QWidget*> ExportProgressOverlay::tabStops() const {
    QList<QWidget*> stops;
    // Its buttons only: the scroll area that holds the panel shows nothing when it has the keyboard.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && qobject_cast<QAbstractButton*>(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            stops.append(w);
    }
    return stops;
}

bool ExportProgressOverlay::focusNextPrevChild(bool next) {
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    // Tab cycles through the overlay's own controls and never leaves it.
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype count = stops.size();
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    if (panel_->isAncestorOf(stops[target])) scroll_->ensureWidgetVisible(stops[target]);
    return true;
}

void ExportProgressOverlay::keepFocus() {
    if (!isVisible()) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) return;
    setFocus(Qt::OtherFocusReason);
}

bool ExportProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ExportProgressOverlay::setPresentation(const ExportProgressPresentation& presentation) {
    if (presentation == presentation_ && panelLayout_->count() > 0) return;
    // A step of the progress (many a second while an export runs) changes the bar and the percentage and
    // nothing else: those two are updated in place. The scrim covers the whole window and is translucent,
    // so a rebuild would repaint the studio under it too.
    ExportProgressPresentation sameProgress = presentation;
    sameProgress.progress = presentation_.progress;
    const bool progressOnly = sameProgress == presentation_ && progressBar_ && percent_;
    presentation_ = presentation;
    if (!progressOnly) {
        rebuild();
        return;
    }
    progressBar_->setProgress(presentation_.progress);
    percent_->setText(QString::fromStdString(presentation_.percentText()));
}

QAbstractButton* ExportProgressOverlay::control(const QString& name) const {
    for (QAbstractButton* b : findChildren<QAbstractButton*>(name))
        if (b->isVisibleTo(this)) return b;
    return nullptr;
}

void ExportProgressOverlay::rebuild() {
    // The panel is rebuilt from the presentation; nothing of an earlier one survives. The old widgets go
    // later: a click on one of them may be what published this presentation.
    const QList<QWidget*> old = panel_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : old) {
        w->hide();
        w->setObjectName(QString());
        for (QObject* child : w->findChildren<QObject*>()) child->setObjectName(QString());
        w->deleteLater();
    }
    while (QLayoutItem* item = panelLayout_->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QLayout* deeper = inner->layout()) {
                    while (QLayoutItem* leaf = deeper->takeAt(0)) delete leaf;
                }
                delete inner;
            }
        }
        delete item;
    }
    defaultButton_ = nullptr;
    const ExportProgressPresentation& p = presentation_;
    const ExportOverlayBlocks blocks = exportOverlayBlocks(p);
    // Read as a dialog named by its title while it holds the focus over the studio.
    setAccessibleRole(this, QAccessible::Dialog);
    if (accessibleName() != QString::fromStdString(p.title))
        setAccessibleName(QString::fromStdString(p.title));

    panelLayout_->addWidget(new ExportBadge(p.systemImage, p.isComplete, panel_), 0, Qt::AlignHCenter);
    panelLayout_->addSpacing(-27);  // the glow below the badge stands in for the block spacing

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = new StudioLabel(QString::fromStdString(p.title), studioFont(TextStyle::title3, QFont::Bold),
                                  LabelTone::primary, panel_);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName("title");
    texts->addWidget(title);
    if (blocks.detail) {
        auto* detail = new StudioLabel(QString::fromStdString(p.detail), studioFont(TextStyle::subheadline),
                                       LabelTone::secondary, panel_);
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignCenter);
        detail->setMaximumLines(3);
        detail->setObjectName("detail");
        texts->addWidget(detail);
    }
    panelLayout_->addLayout(texts);

    if (blocks.formatPicker) {
        auto* picker = new QWidget(panel_);
        picker->setObjectName("formatPicker");
        auto* column = new QVBoxLayout(picker);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        for (const ExportFormatSectionData& section : exportFormatSections(p.formatChoices))
            column->addWidget(new FormatSection(
                section,
                [this](ExportFormat f) {
                    if (actions_.selectFormat) actions_.selectFormat(f);
                },
                picker));
        panelLayout_->addWidget(picker);
    }

    progressBar_ = nullptr;
    percent_ = nullptr;
    if (blocks.progress) {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        progressBar_ = new ExportProgressBar(p.progress, p.isComplete, panel_);
        block->addWidget(progressBar_);
        auto* row = new QHBoxLayout;
        const QFont font = studioFont(TextStyle::caption, QFont::DemiBold);
        auto* state =
            new StudioLabel(qtText(p.isComplete ? "exportProgress.ready" : "exportProgress.working"), font,
                            LabelTone::secondary, panel_);
        state->setObjectName("progressState");
        auto* percent =
            new StudioLabel(QString::fromStdString(p.percentText()), font, LabelTone::secondary, panel_);
        percent->setObjectName("percent");
        percent_ = percent;
        row->addWidget(state);
        row->addStretch(1);
        row->addWidget(percent);
        block->addLayout(row);
        panelLayout_->addLayout(block);
    }

    if (blocks.cancel) {
        auto* cancel = new StudioActionButton(ActionButtonKind::secondary, qtText("common.cancel"), panel_);
        cancel->setObjectName("cancel");
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            if (actions_.cancel) actions_.cancel();
        });
        panelLayout_->addWidget(cancel);
    }

    if (blocks.result) {
        panelLayout_->addWidget(new FileCard(*p.destinationURL, isRightToLeft(), panel_));
        auto* reveal = new StudioActionButton(ActionButtonKind::secondary,
                                              qtText("exportProgress.showInFinder"), panel_);
        reveal->setIconName("folder.fill");
        reveal->setObjectName("reveal");
        auto* done = new StudioActionButton(ActionButtonKind::primary, qtText("common.done"), panel_);
        done->setIconName("checkmark");
        done->setObjectName("done");
        for (auto* b : {reveal, done}) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(reveal, &QAbstractButton::clicked, this, [this] {
            if (actions_.reveal) actions_.reveal();
        });
        connect(done, &QAbstractButton::clicked, this, [this] {
            if (actions_.dismiss) actions_.dismiss();
        });
        defaultButton_ = done;
        // Two equal buttons side by side; a translation too long for half the panel stacks them instead
        // of cutting the label.
        const int half = (kPanelWidth - 56 - 10) / 2;
        const bool fits = std::max(reveal->sizeHint().width(), done->sizeHint().width()) <= half;
        QBoxLayout* row = fits ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
        row->setSpacing(10);
        row->addWidget(reveal, 1);
        row->addWidget(done, 1);
        panelLayout_->addLayout(row);
    }

    for (QWidget* w : panel_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!old.contains(w)) w->show();
    closeButton_->setVisible(blocks.cancel);
    const QRect before = panelPaintArea();
    placePanel();
    // Only the panel and its shadow change with a step, where they were and where they are now. The
    // scrim over the rest of the window stays: repainting it would repaint the whole studio under it.
    update(QRegion(before) | panelPaintArea());
    keepFocus();
    focusDefaultButton();
}

void ExportProgressOverlay::focusDefaultButton() {
    if (!isVisible() || !defaultButton_ || !defaultButton_->isVisible()) return;
    QWidget* focus = focusWidget();
    if (focus && focus != this && isAncestorOf(focus) && focus->isVisible() &&
        qobject_cast<QAbstractButton*>(focus))
        return;
    defaultButton_->setFocus(Qt::OtherFocusReason);
}

void ExportProgressOverlay::placePanel() {
    panelLayout_->activate();
    const int height = panelLayout_->hasHeightForWidth() ? panelLayout_->totalHeightForWidth(kPanelWidth)
                                                         : panelLayout_->totalSizeHint().height();
    const QSize size(kPanelWidth, std::max(height, panelLayout_->totalMinimumSize().height()));
    panel_->resize(size);
    const QRect area = rect().adjusted(24, 24, -24, -24);
    const QSize frame(kPanelWidth, std::max(0, std::min(size.height(), area.height())));
    scroll_->setGeometry(
        QRect(QPoint(area.center().x() - frame.width() / 2 + 1, area.center().y() - frame.height() / 2 + 1),
              frame));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect g = scroll_->geometry();
    closeButton_->move(rtl ? g.left() + 16 : g.right() - 16 - 32 + 1, g.top() + 16);
    closeButton_->raise();
}

QRect ExportProgressOverlay::panelFrame() const {
    return scroll_->geometry();
}

QRect ExportProgressOverlay::panelPaintArea() const {
    const int reach = static_cast<int>(std::ceil(shadowMargin(kPanelShadowBlur)));
    const int drop = static_cast<int>(std::ceil(kPanelShadowDrop));
    return panelFrame().adjusted(-reach, -reach, reach, reach + drop);
}

void ExportProgressOverlay::resizeEvent(QResizeEvent*) {
    placePanel();
    // The studio under it was laid out again at the new size: a stretched picture would show it wrong.
    invalidateBackdrop();
}

void ExportProgressOverlay::changeEvent(QEvent* event) {
    // Texts isolated for the direction and the close button's corner follow a change of direction.
    if (event->type() == QEvent::LayoutDirectionChange) rebuild();
    // The studio under the scrim follows these too (light or dark, mirrored, another font).
    switch (event->type()) {
        case QEvent::LayoutDirectionChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            invalidateBackdrop();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

void ExportProgressOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What the window shows at this moment goes under the scrim, as it is: a copy costs next to nothing,
    // where painting the whole studio again costs a long stall in the middle of starting the export.
    // Otherwise the studio is rendered at the overlay's first paint.
    backdropStale_ = !takeBackdropFromScreen();
    if (!event->spontaneous()) {
        QWidget* focus = QApplication::focusWidget();
        focusBeforeShown_ =
            focus && focus != this && !isAncestorOf(focus) && focus->window() == window() ? focus : nullptr;
    }
    setFocus(Qt::OtherFocusReason);
    focusDefaultButton();
}

void ExportProgressOverlay::hideEvent(QHideEvent* event) {
    // Qt repaints what the overlay covered from the widgets themselves, with the values they hold now; the
    // picture is of no more use.
    backdrop_ = QPixmap();
    backdropStale_ = true;
    QWidget::hideEvent(event);
    // The keyboard goes back where it was before the overlay appeared; a hidden overlay must not keep it
    // (it would take every key, Ctrl+O and Ctrl+Q included, until a text field got focus).
    QWidget* focus = event->spontaneous() ? nullptr : QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) {
        QWidget* before = focusBeforeShown_;
        if (before && before->isVisible() && before->isEnabled() && before->window() == window()) {
            before->setFocus(Qt::OtherFocusReason);
        } else {
            focus->clearFocus();
        }
        focusBeforeShown_ = nullptr;
    }
    // The studio is painted where the overlay was now rather than at the next update, so the window never
    // holds the overlay once it is hidden: when it shows again, what the window holds is the studio.
    QWidget* host = parentWidget();
    const QWindow* handle = window()->windowHandle();
    if (host && host->isVisible() && handle && handle->isExposed()) {
        host->repaint(geometry());
        screenMayHoldOverlay_ = false;
    }
}

void ExportProgressOverlay::invalidateBackdrop() {
    if (backdropStale_) return;
    backdropStale_ = true;
    update();
}

bool ExportProgressOverlay::takeBackdropFromScreen() {
    if (screenMayHoldOverlay_) return false;
    QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    QBackingStore* store = top->backingStore();
    // A window not yet on screen has painted nothing yet.
    if (handle == nullptr || !handle->isExposed() || store == nullptr) return false;
    QPaintDevice* device = store->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return false;
    const QImage& shown = *static_cast<const QImage*>(device);
    const qreal dpr = devicePixelRatioF();
    // A window resized since it last painted holds the old size: not the studio as it is laid out now.
    if (shown.devicePixelRatio() != dpr || shown.size() != top->size() * dpr) return false;
    const QRect covered((QPointF(mapTo(top, QPoint(0, 0))) * dpr).toPoint(), size() * dpr);
    if (!shown.rect().contains(covered)) return false;
    backdrop_ = QPixmap::fromImage(shown.copy(covered));
    backdrop_.setDevicePixelRatio(dpr);
    QPainter p(&backdrop_);
    p.fillRect(QRectF(rect()), StudioPalette::exportOverlayScrim.resolve(appearanceOf(this)));
    return true;
}

void ExportProgressOverlay::renderBackdrop() {
    // The overlay is modal: nothing under it can be used while it shows, and what changes there (the
    // song's stage and progress, the inspector going busy) is told by the panel itself. So the studio
    // may stand still under the scrim, and repainting it through a translucent scrim at every change cost
    // a whole-window paint each time.
    backdropStale_ = false;
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(width() * dpr)),
                       static_cast<int>(std::ceil(height() * dpr)));
    if (pixels.isEmpty()) {
        backdrop_ = QPixmap();
        return;
    }
    if (backdrop_.size() != pixels || backdrop_.devicePixelRatio() != dpr) {
        backdrop_ = QPixmap(pixels);
        backdrop_.setDevicePixelRatio(dpr);
    }
    QWidget* top = window();
    // An opaque fill keeps the picture in the window's own opaque pixel format, so text is smoothed as
    // it is on screen.
    backdrop_.fill(top->palette().color(QPalette::Window));
    // Whatever Qt paints before the overlay, in its order: each widget from the window down to the
    // overlay's parent paints itself, then its children stacked under the way down, each whole.
    QList<QWidget*> chain;
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.prepend(w);
    const QPoint origin = mapTo(top, QPoint(0, 0));
    const QRect covered(origin, size());
    auto renderPart = [&](QWidget* w, QWidget::RenderFlags flags) {
        const QPoint at = w == top ? QPoint(0, 0) : w->mapTo(top, QPoint(0, 0));
        const QRegion part = QRegion(covered.translated(-at)) & w->rect();
        if (part.isEmpty()) return;
        // The region's corner lands at the offset, not the widget's.
        w->render(&backdrop_, part.boundingRect().topLeft() + at - origin, part, flags);
    };
    for (qsizetype level = 0; level < chain.size(); ++level) {
        QWidget* w = chain[level];
        renderPart(w, w == top ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        const QObject* next = level + 1 < chain.size() ? static_cast<QObject*>(chain[level + 1]) : this;
        for (QObject* child : w->children()) {
            if (child == next) break;
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling && !sibling->isHidden() && !sibling->isWindow())
                renderPart(sibling, QWidget::DrawChildren);
        }
    }
    QPainter p(&backdrop_);
    p.fillRect(QRectF(rect()), StudioPalette::exportOverlayScrim.resolve(appearanceOf(this)));
}

void ExportProgressOverlay::paintPanelShadow(QPainter& painter, const QRectF& panel, const QColor& colour) {
    // The panel stands half a pixel off the grid (its border is a crisp 1-pixel line), so its shadow is
    // resampled wherever it is drawn: once per place here, rather than over the whole shadow at every
    // repaint of the overlay.
    const qreal dpr = devicePixelRatioF();
    const QRect area = panelPaintArea();
    if (panelShadow_.isNull() || panelShadowFor_ != panel || panelShadowColour_ != colour.rgba() ||
        panelShadow_.devicePixelRatio() != dpr) {
        panelShadow_ = QImage((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        panelShadow_.setDevicePixelRatio(dpr);
        panelShadow_.fill(Qt::transparent);
        QPainter p(&panelShadow_);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-QPointF(area.topLeft()));
        paintShadow(p, panel, 30, ShadowSpec{colour, kPanelShadowBlur, QPointF(0, kPanelShadowDrop)});
        panelShadowFor_ = panel;
        panelShadowColour_ = colour.rgba();
    }
    painter.drawImage(QPointF(area.topLeft()), panelShadow_);
}

void ExportProgressOverlay::keyPressEvent(QKeyEvent* event) {
    if (!isVisible()) {
        event->ignore();
        return;
    }
    // Escape is the step's own way out: cancel while the export can be cancelled, close once it is done.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        const ExportOverlayBlocks blocks = exportOverlayBlocks(presentation_);
        if (blocks.cancel && actions_.cancel) {
            actions_.cancel();
        } else if (blocks.result && actions_.dismiss) {
            actions_.dismiss();
        }
    }
    // Return presses the button that has the keyboard (Tab moves it), else the default one. The panel's
    // buttons leave Return to the overlay.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        !event->isAutoRepeat()) {
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        QAbstractButton* pressed = focused && isAncestorOf(focused) ? focused : defaultButton_.data();
        if (pressed && pressed->isVisible() && pressed->isEnabled()) pressed->click();
    }
    event->accept();
}

void ExportProgressOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();  // the scrim takes every click: the studio under it cannot be used
}

void ExportProgressOverlay::paintEvent(QPaintEvent*) {
    if (backdropStale_) renderBackdrop();
    screenMayHoldOverlay_ = true;
    QPainter p(this);
    const Appearance look = appearanceOf(this);
    // A copy: the picture is opaque and holds the scrim already.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(QPoint(0, 0), backdrop_);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(panelFrame()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintPanelShadow(p, panel, StudioPalette::overlayShadow.resolve(look));
    const QPainterPath shape = continuousRoundedRect(panel, 30);
    p.fillPath(shape, StudioPalette::overlayFill.resolve(look));
    p.setPen(QPen(StudioPalette::overlayStroke.resolve(look), 1));
    p.drawPath(shape);
}

// --- Gallery -------------------------------------------------------------------------------------------

namespace {

ExportProgressPresentation shotPresentation(int step) {
    ExportProgressPresentation p;
    MasterTrack track;
    track.name = "Midnight Drive (Final Mix)";
    switch (step) {
        case 0:
            p.title = viewText("export.preparingExport.title");
            p.detail = viewText("export.preparingExport.detail");
            p.systemImage = "waveform.and.magnifyingglass";
            break;
        case 1:
            p.title = viewText("export.chooseFormat.title");
            p.detail = viewText("export.chooseFormat.detail");
            p.systemImage = "square.and.arrow.down";
            p.formatChoices = exportFormatChoices(track);
            p.canCancel = true;
            break;
        case 2:
            p.title = viewText("export.remasteringBeforeExport.title");
            p.detail = viewText("export.remasteringBeforeExport.detail");
            p.systemImage = "waveform.path.ecg";
            p.destinationURL = "/home/musician/Music/Masters/Midnight_Drive_Final_Mix_-MASTERED-WAV24.wav";
            p.progress = 0.46;
            break;
        default:
            p.title = viewText("export.complete.title");
            p.detail =
                viewText("export.complete.detail",
                         {{"file", "Midnight_Drive_Final_Mix_-MASTERED-WAV24.wav"}, {"folder", "Masters"}});
            p.systemImage = "checkmark.circle.fill";
            p.destinationURL = "/home/musician/Music/Masters/Midnight_Drive_Final_Mix_-MASTERED-WAV24.wav";
            p.progress = 1;
            p.isComplete = true;
            break;
    }
    return p;
}

// `size`: 760x760 shows each step whole; 900x600 is about the smallest window, lower than the format step.
QImage overlayShot(const gallery::ShotContext& context, int step, QSize size = QSize(760, 760)) {
    prepareShot(context);
    auto* host = new QWidget;
    auto* overlay = new ExportProgressOverlay(host);
    overlay->setPresentation(shotPresentation(step));
    return renderShot(context, host, size, 0, [overlay](QWidget* h) {
        overlay->setGeometry(h->rect());
        overlay->setPresentation(overlay->presentation());
    });
}

}  // namespace

ZANTORO_GALLERY_SHOT_IN(exportPreparing, "export-overlay-preparing", ({"de"}),
                        [](const auto& c) { return overlayShot(c, 0); });
ZANTORO_GALLERY_SHOT_IN(exportFormats, "export-overlay-formats", ({"de"}),
                        [](const auto& c) { return overlayShot(c, 1); });
ZANTORO_GALLERY_SHOT_IN(exportFormatsSmallestWindow, "export-overlay-formats-smallest-window", ({"de"}),
                        [](const auto& c) { return overlayShot(c, 1, QSize(900, 600)); });
ZANTORO_GALLERY_SHOT_IN(exportProgress, "export-overlay-progress", ({"de"}),
                        [](const auto& c) { return overlayShot(c, 2); });
ZANTORO_GALLERY_SHOT_IN(exportComplete, "export-overlay-complete", ({"de"}),
                        [](const auto& c) { return overlayShot(c, 3); });

}  // namespace zantoro::views
