#pragma once

// The shared look: window background, card look and a shadow that follows a widget.
//
//   Background: put a StudioBackground under the window's content (or call paintStudioBackground in the
//   central widget's paintEvent).
//   Cards: a StudioCard is a plain container (give it a layout) that paints the card behind its children;
//   its shadow reaches outside its rectangle, so it is painted by a ShadowUnderlay sibling that the card
//   creates and keeps under itself. Custom widgets can call paintStudioCard instead (leaving room for the
//   shadow themselves).
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "views/look/shapes.h"
#include "views/look/studio_palette.h"

namespace zantoro::views {

// A shadow whose colour follows the appearance.
struct AdaptiveShadow {
    AdaptiveColor colour;
    double radius = 0;
    QPointF offset;
    ShadowSpec resolve(Appearance look) const { return {colour.resolve(look), radius, offset}; }
};

inline constexpr double kCardShadowRadius = 20;
inline const AdaptiveShadow kCardShadow{StudioPalette::cardShadow, kCardShadowRadius, QPointF(0, 18)};

// The window background: the three-stop diagonal gradient from the top-leading corner, and above it the
// cyan and violet glows from the top-trailing to the bottom-leading corner (mirrored right to left).
void paintStudioBackground(QPainter& painter, const QRectF& rect, Appearance look, bool rightToLeft);

// The card: shadow, then the fill, then the 1-point border, all with continuous corners.
void paintStudioCard(QPainter& painter, const QRectF& rect, double cornerRadius, Appearance look);

// Paints from an image of the whole background, rebuilt only when the size, look or direction changes:
// widgets above it repaint often (the waveform on every player tick) and uncover it each time.
class StudioBackground : public QWidget {
    Q_OBJECT
public:
    explicit StudioBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage cache_;
    QString cacheKey_;
};

// Paints a shadow shaped like its target (a rounded rectangle) under the target. A shadow reaches well
// past its card, and a card often fills its parent (the sidebar's card) or sits 4 pt inside it (the stage's
// cards): drawn inside that parent it would be cut into grey square corners. So it lives in the nearest
// ancestor with room for it (at most the window's content), just below the branch that holds the target,
// follows the target's geometry and visibility there, and takes no mouse events. A card in scrolled content
// casts its shadow sideways past the scroll area but is cut where the content is cut, at its top and bottom.
class ShadowUnderlay : public QWidget {
    Q_OBJECT
public:
    ShadowUnderlay(QWidget* target, double cornerRadius, AdaptiveShadow shadow);
    void setCornerRadius(double radius);
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the shadow goes, and the scroll viewport (if any) between it and the target.
    QWidget* chooseHost(QWidget** viewport) const;
    void watchAncestors(QWidget* host);

    QPointer<QWidget> target_;
    QPointer<QWidget> viewport_;
    QPointer<QWidget> host_;
    QList<QPointer<QWidget>> watched_;
    double cornerRadius_;
    AdaptiveShadow shadow_;
};

class StudioCard : public QWidget {
    Q_OBJECT
public:
    explicit StudioCard(double cornerRadius, QWidget* parent = nullptr);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ensureUnderlay();
    double cornerRadius_;
    ShadowUnderlay* underlay_ = nullptr;
};

}  // namespace zantoro::views
