#pragma once

// The small views of the mastering inspector: the true-peak ceiling menu row, the settings toolbar, the
// limiter/clipper pills, the master-version picker and the delivery-preset grid. They show plain values
// and report choices through callbacks; none keeps settings of its own.
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "model/mastering_delivery_preset.h"
#include "views/inspector/inspector_texts.h"
#include "views/look/focus_ring.h"

class QMenu;

namespace zantoro::views {

class StudioLabel;
class PlatformHelpBadge;

// A button drawn entirely by its owner's paint function (tiles of the pickers and grids).
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const PaintedButton&)>;
    PaintedButton(Painter paint, QSize hint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return QSize(10, hint_.height()); }
    double opacity = 1;
    // Takes the focus from Tab and then shows it as a ring along a rounded rectangle of this corner
    // radius (a painted button is no tab stop otherwise).
    void setKeyboardFocusable(double ringCornerRadius);
    bool showsFocusRing() const { return focusRing_.isShown(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Painter paint_;
    QSize hint_;
    double ringCornerRadius_ = 0;
    FocusRingState focusRing_;
};

class TruePeakCeilingRow : public QWidget {
    Q_OBJECT
public:
    explicit TruePeakCeilingRow(QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle, const QString& help);
    void setValue(double value);
    double value() const { return value_; }
    void setResetValue(double value) { resetValue_ = value; }
    void setOnValueChosen(std::function<void(double)> action) { onChosen_ = std::move(action); }

    // The menu is built anew at each opening from the current value.
    QMenu* buildMenu();
    QAbstractButton* menuButton() const { return button_; }
    StudioLabel* headerValueLabel() const { return headerValue_; }
    QString ceilingText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void openMenu();
    double value_ = -1;
    double resetValue_ = -1;
    std::function<void(double)> onChosen_;
    StudioLabel* title_ = nullptr;
    PlatformHelpBadge* badge_ = nullptr;
    StudioLabel* headerValue_ = nullptr;
    PaintedButton* button_ = nullptr;
    StudioLabel* subtitle_ = nullptr;
    QMenu* menu_ = nullptr;
};

class ControlsUtilityToolbar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> copy, paste, save, open;
    };
    explicit ControlsUtilityToolbar(QWidget* parent = nullptr);
    void setActions(Actions actions) { actions_ = std::move(actions); }
    QAbstractButton* button(int index) const { return buttons_.at(index); }
    // The four buttons stand in one row, or in two rows of two when a column this wide would cut a label
    // even at its smallest scale (long translations); the caption below wraps rather than being cut.
    int buttonColumns(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Actions actions_;
    std::vector<QAbstractButton*> buttons_;
    std::vector<QString> labels_;
    StudioLabel* caption_ = nullptr;
};

class PeakPillsView : public QWidget {
    Q_OBJECT
public:
    explicit PeakPillsView(QWidget* parent = nullptr);
    void setReadings(double clipperShaveDb, double limiterGainReductionDb);
    const std::array<PeakPillPresentation, 2>& pills() const { return pills_; }
    // The two pills stand side by side, or one above the other when a column this wide would have to shrink
    // their texts below readable size (long translations).
    bool isStacked(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<PeakPillPresentation, 2> pills_;
};

class DynamicsStylePickerView : public QWidget {
    Q_OBJECT
public:
    explicit DynamicsStylePickerView(QWidget* parent = nullptr);
    void setValues(VersionPickerValues values);
    void setOnSelect(std::function<void(DynamicsStyle)> action) { onSelect_ = std::move(action); }
    QAbstractButton* button(DynamicsStyle style) const { return buttons_.at(style); }
    VersionButtonPresentation presentation(DynamicsStyle style) const;
    bool isSpinnerRunning() const { return spinnerTimer_ != 0; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    VersionPickerValues values_;
    std::function<void(DynamicsStyle)> onSelect_;
    StudioLabel* title_ = nullptr;
    std::map<DynamicsStyle, PaintedButton*> buttons_;
    // What each button last painted: a refresh repaints only the buttons whose look changed.
    std::map<DynamicsStyle, VersionButtonPresentation> shown_;
    int spinnerTimer_ = 0;
    int spinnerPhase_ = 0;
};

class DeliveryPresetGridView : public QWidget {
    Q_OBJECT
public:
    explicit DeliveryPresetGridView(QWidget* parent = nullptr);
    void setSelected(std::optional<MasteringDeliveryPreset> preset);
    void setOnSelect(std::function<void(MasteringDeliveryPreset)> action) { onSelect_ = std::move(action); }
    QAbstractButton* button(MasteringDeliveryPreset preset) const { return buttons_.at(preset); }
    StudioLabel* headerValueLabel() const { return headerValue_; }

private:
    std::optional<MasteringDeliveryPreset> selected_;
    bool selectionShown_ = false;
    std::function<void(MasteringDeliveryPreset)> onSelect_;
    StudioLabel* headerValue_ = nullptr;
    std::map<MasteringDeliveryPreset, PaintedButton*> buttons_;
};

// Draws one line of text fitted into a rectangle: shrinks down to minimumScale, then elides.
void drawFittedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                    double minimumScale, Qt::Alignment alignment, Qt::LayoutDirection direction);

}  // namespace zantoro::views
