#pragma once

// The modal layer over the whole window while an export runs: a scrim and a 470 pt panel with the
// step's badge, title and detail, the format picker at the format step, the progress bar, cancel, and at
// the end the written file with "show in file manager" and "done". Everything it shows comes from one
// presentation; everything the user does leaves through the four callbacks.
//
// While it shows, the studio under the scrim is a still picture taken when it appeared: the overlay is
// opaque to Qt, so nothing under it repaints, and each of its own repaints costs one copy of that picture.
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "model/export_progress_presentation.h"
#include "views/overlay/export_overlay_presentation.h"

class QAbstractButton;
class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace zantoro::views {

class ExportProgressBar;
class StudioLabel;

struct ExportOverlayActions {
    std::function<void()> dismiss;
    std::function<void()> reveal;
    std::function<void(ExportFormat)> selectFormat;
    std::function<void()> cancel;
};

class ExportProgressOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers `host` (usually the window's central widget) and follows its size.
    explicit ExportProgressOverlay(QWidget* host);

    void setActions(ExportOverlayActions actions) { actions_ = std::move(actions); }
    void setPresentation(const ExportProgressPresentation& presentation);
    const ExportProgressPresentation& presentation() const { return presentation_; }
    ExportOverlayBlocks blocks() const { return exportOverlayBlocks(presentation_); }

    QWidget* panel() const { return panel_; }
    // The panel's frame in the overlay: the panel itself, or the part of it that shows when the window is
    // too low for all of it (the rest scrolls).
    QRect panelFrame() const;
    // What the overlay paints of the panel: its frame and its shadow.
    QRect panelPaintArea() const;
    QScrollArea* panelScroll() const { return scroll_; }
    // The studio under the scrim, with the scrim over it, as the overlay paints it (null until it painted
    // once while shown).
    const QPixmap& backdrop() const { return backdrop_; }
    // The button Return presses when no other button of the panel has the keyboard ("done" once the file
    // is written; none before). It has the keyboard when it appears.
    QAbstractButton* defaultButton() const { return defaultButton_.data(); }
    // Present controls, found by name: "format-<raw value>", "cancel", "close", "reveal", "done".
    QAbstractButton* control(const QString& name) const;

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void placePanel();
    // The overlay's controls that Tab visits, in focus order.
    QList<QWidget*> tabStops() const;
    // Brings the keyboard back into the overlay when it is anywhere else in the window.
    void keepFocus();
    // Gives the default button the keyboard unless another of the panel's buttons has it.
    void focusDefaultButton();
    // Whether the key is bound to a shortcut of the whole application (Quit, Contact Support): those
    // work over the overlay as from the menu bar, which the overlay does not cover.
    bool isApplicationShortcut(const QKeyEvent& key) const;
    // Takes the picture of what lies under the overlay again at its next paint.
    void invalidateBackdrop();
    // The picture as the window shows it now, from its backing store; false when that cannot be read or
    // may hold the overlay itself.
    bool takeBackdropFromScreen();
    void renderBackdrop();
    void paintPanelShadow(QPainter& painter, const QRectF& panel, const QColor& colour);
    ExportProgressPresentation presentation_;
    ExportOverlayActions actions_;
    QWidget* panel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* panelLayout_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    QPointer<QAbstractButton> defaultButton_;
    // What had the keyboard when the overlay appeared: it gets it back when the overlay goes.
    QPointer<QWidget> focusBeforeShown_;
    // The two widgets a step of the progress changes, while the panel shows them.
    ExportProgressBar* progressBar_ = nullptr;
    StudioLabel* percent_ = nullptr;
    QPixmap backdrop_;
    bool backdropStale_ = true;
    // Whether the window's backing store may still hold the overlay where it stood: from its first paint
    // until the studio under it has painted again after it hid.
    bool screenMayHoldOverlay_ = false;
    // The panel's shadow where the panel stands now, on whole device pixels, and what it was made for.
    QImage panelShadow_;
    QRectF panelShadowFor_;
    QRgb panelShadowColour_ = 0;
};

}  // namespace zantoro::views
