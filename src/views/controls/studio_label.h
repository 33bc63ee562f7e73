#pragma once

// Text in one of the studio's styles and colours. One line by default: the text shrinks down to a
// minimum scale before it is elided (the way the studio fits long translations); with word wrap it
// flows onto as many lines as it needs. Colours follow the window's appearance at every paint.
#include <QLabel>
#include <QWidget>

#include <optional>

#include "views/look/studio_palette.h"
#include "views/look/typography.h"

namespace zantoro::views {

enum class LabelTone { primary, secondary, white, custom };

class StudioLabel : public QLabel {
    Q_OBJECT
public:
    StudioLabel(const QString& text, QFont font, LabelTone tone = LabelTone::primary,
                QWidget* parent = nullptr);

    void setTone(LabelTone tone);
    void setCustomColor(const AdaptiveColor& colour);  // tone becomes custom
    void setTextOpacity(double opacity);
    // Smallest scale the one-line text may shrink to before it is elided (1: no shrinking).
    void setMinimumScale(double scale);
    void setElideMode(Qt::TextElideMode mode) {
        elide_ = mode;
        update();
    }
    void setMaximumLines(int lines);  // with word wrap; 0: unlimited
    // A one-line text that still does not fit at its smallest scale takes as many lines as it needs at its
    // full size instead of being cut (the label's height follows its width).
    void setWrapWhenCut(bool wrap);
    bool isWrapped() const;  // wraps at its current width
    // A one-line text that may be cut on purpose (a song's name): while it is cut, hovering shows it whole.
    void setWholeTextOnHover(bool shown) { wholeTextOnHover_ = shown; }
    bool showsWholeTextOnHover() const { return wholeTextOnHover_; }
    // The direction a one-line text reads in. By default it follows the text and the window; a fact made
    // of numbers and units ("31.7 MB", "44.1 kHz / 32-bit float") is given left to right so a right-to-left
    // window does not turn it into "MB 31.7". The alignment still follows the window.
    void setTextDirection(Qt::LayoutDirection direction) {
        textDirection_ = direction;
        update();
    }

    // The font the text is drawn with at the current width (after shrinking), for tests.
    QFont fittedDisplayFont() const;
    // True when the one-line text does not fit even at its smallest scale (it is elided; a label that wraps
    // when cut never is).
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QColor textColour() const;
    void applyColour();
    LabelTone tone_;
    AdaptiveColor custom_{};
    double opacity_ = 1;
    double minimumScale_ = 1;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    int maximumLines_ = 0;
    bool wholeTextOnHover_ = false;
    bool wrapWhenCut_ = false;
    Qt::LayoutDirection textDirection_ = Qt::LayoutDirectionAuto;
};

// A thin separator line at opacity 0.35.
class StudioDivider : public QWidget {
    Q_OBJECT
public:
    explicit StudioDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small indeterminate progress indicator (rotating arc); runs only while visible.
class StudioSpinner : public QWidget {
    Q_OBJECT
public:
    explicit StudioSpinner(int size, QWidget* parent = nullptr);
    void setColour(std::optional<AdaptiveColor> colour) {
        colour_ = colour;
        update();
    }
    static void paintSpinner(QPainter& painter, const QRectF& box, const QColor& colour, int phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int timer_ = 0;
    int phase_ = 0;
    std::optional<AdaptiveColor> colour_;
};

// The colour of a tone in an appearance.
QColor toneColour(LabelTone tone, Appearance look);

}  // namespace zantoro::views
