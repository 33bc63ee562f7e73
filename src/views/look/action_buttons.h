#pragma once

// The three action-button looks: primary (cyan gradient), secondary (quiet fill with border) and compact
// (small, optionally prominent). The button's action, text and enabled state belong to the using view;
// the look follows enabled and pressed at every repaint, with no animation.
//
//   auto* exportButton = new StudioActionButton(ActionButtonKind::primary, tr("Export"), parent);
//   exportButton->setIconName("square.and.arrow.down");            // optional leading icon
//   connect(exportButton, &QAbstractButton::clicked, …);
//   auto* notes = new StudioActionButton(ActionButtonKind::compact, text, parent);
//   notes->setProminent(true);
//
// The whole padded rounded rectangle reacts to the mouse, not only the text. actionButtonLook() gives the
// colours, opacity and scale of every state for custom widgets that draw such a button themselves.
#include <QAbstractButton>

#include <optional>
#include <string>

#include "views/look/focus_ring.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"

namespace zantoro::views {

enum class ActionButtonKind { primary, secondary, compact };

struct ActionButtonLook {
    Rgba fillStart;  // the fill, or the first stop of the top-leading → bottom-trailing gradient
    Rgba fillEnd;    // equal to fillStart for a flat fill
    std::optional<Rgba> stroke;
    Rgba text;
    double opacity = 1;
    double scale = 1;
    double cornerRadius = 0;
    double paddingHorizontal = 0;
    double paddingVertical = 0;
    TextStyle textStyle = TextStyle::headline;
    QFont::Weight weight = QFont::DemiBold;
    bool isGradient() const { return !(fillStart == fillEnd); }
    bool operator==(const ActionButtonLook&) const = default;
};

ActionButtonLook actionButtonLook(ActionButtonKind kind, bool prominent, bool enabled, bool pressed,
                                  Appearance look);

// The compact button's fill for its state.
Rgba compactButtonFill(bool enabled, bool prominent, bool pressed, Appearance look);

class StudioActionButton : public QAbstractButton {
    Q_OBJECT
public:
    StudioActionButton(ActionButtonKind kind, const QString& text, QWidget* parent = nullptr);

    ActionButtonKind kind() const { return kind_; }
    bool isProminent() const { return prominent_; }
    void setProminent(bool prominent);
    // A registry icon shown before the text (after it, right to left); empty for none.
    void setIconName(std::string name);
    const std::string& iconName() const { return iconName_; }

    // A label that is still cut at its smallest scale takes a second line at its full size instead (a
    // full-width button in a narrow column); the button's height then follows its width.
    void setWrapWhenCut(bool wrap);
    bool wrapsAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrapWhenCut_; }
    int heightForWidth(int width) const override;
    // The look of the current state (for tests and for drawing).
    ActionButtonLook currentLook() const;
    bool hitButtonAt(const QPoint& pos) const { return hitButton(pos); }
    // Whether it shows the keyboard's focus ring (it took the focus from Tab).
    bool showsFocusRing() const { return focusRing_.isShown(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QFont labelFont() const;
    double textRoom(double width) const;
    ActionButtonKind kind_;
    bool prominent_ = false;
    bool wrapWhenCut_ = false;
    std::string iconName_;
    FocusRingState focusRing_;
};

}  // namespace zantoro::views
