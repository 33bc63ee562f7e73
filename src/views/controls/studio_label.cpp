/*
 * Draws the studio's text, separators and spinners with colours resolved for the current
 * appearance. For a label the central question is whether its text is cut in one line at its
 * smallest scale. The answer decides between shrinking, eliding and wrapping, and the height
 * calculation, the tooltip and the painting must all reach it the same way, or a label would get
 * room for one form and paint another. They share cutInOneLine() and fittedFont() for that. The
 * spinner is separate: a timer advances a phase and the paint turns it into an arc.
 */
#include "views/controls/studio_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextOption>
#include <QTimerEvent>
#include <QToolTip>

#include <cmath>

namespace zantoro::views {

// A custom tone has no colour of its own here and falls back to primary; textColour() resolves the
// custom colour before it would get this far.
QColor toneColour(LabelTone tone, Appearance look) {
    switch (tone) {
        case LabelTone::primary:
            return SystemColor::primaryLabel.resolve(look);
        case LabelTone::secondary:
            return SystemColor::secondaryLabel.resolve(look);
        case LabelTone::white:
            return Qt::white;
        case LabelTone::custom:
            break;
    }
    return SystemColor::primaryLabel.resolve(look);
}

StudioLabel::StudioLabel(const QString& text, QFont font, LabelTone tone, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
    setFont(font);
    // Plain text keeps markup characters in a name or message as typed instead of letting QLabel
    // detect rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    applyColour();
}

void StudioLabel::setTone(LabelTone tone) {
    tone_ = tone;
    applyColour();
}

void StudioLabel::setCustomColor(const AdaptiveColor& colour) {
    custom_ = colour;
    tone_ = LabelTone::custom;
    applyColour();
}

void StudioLabel::setTextOpacity(double opacity) {
    if (opacity == opacity_) return;  // views set it at every refresh
    opacity_ = opacity;
    applyColour();
}

void StudioLabel::setMinimumScale(double scale) {
    minimumScale_ = scale;
    // The scale decides when a wrap-when-cut label needs more lines, so its height for a given
    // width may change too.
    updateGeometry();
    update();
}

void StudioLabel::setMaximumLines(int lines) {
    maximumLines_ = lines;
    if (lines > 0) {
        const QFontMetricsF metrics(font());
        // Measured with the font at the time of the call, so the font has to be set first. A line
        // spacing of 16.4 with 2 lines gives 32.8, rounded up to 33, plus 2 spare pixels: 35.
        setMaximumHeight(static_cast<int>(std::ceil(metrics.lineSpacing() * lines)) + 2);
    }
}

QColor StudioLabel::textColour() const {
    const Appearance look = appearanceOf(this);
    QColor c = tone_ == LabelTone::custom ? custom_.resolve(look) : toneColour(tone_, look);
    // Opacity multiplies the colour's own alpha: 0.8 at opacity 0.5 is drawn at 0.4.
    c.setAlphaF(c.alphaF() * opacity_);
    return c;
}

void StudioLabel::applyColour() {
    QPalette p = palette();
    const QColor c = textColour();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
    update();
}

void StudioLabel::changeEvent(QEvent* event) {
    // A new window appearance arrives as a palette change from the parent.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange) applyColour();
    if (event->type() == QEvent::PaletteChange) {
        const QColor want = textColour();
        // setPalette() in applyColour() sends another palette change back here. By then the colour
        // matches, and this comparison is what ends the loop.
        if (palette().color(QPalette::WindowText) != want) applyColour();
    }
    QLabel::changeEvent(event);
}

bool StudioLabel::event(QEvent* event) {
    // A tooltip set on the label itself wins; this branch serves labels without one and shows the
    // text just while it is cut.
    if (event->type() == QEvent::ToolTip && wholeTextOnHover_ && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

QFont StudioLabel::fittedDisplayFont() const {
    // Wrapped text is drawn at full size; shrinking is for text that stays on one line.
    if (isWrapped() || minimumScale_ >= 1) return font();
    return fittedFont(font(), text(), contentsRect().width(), minimumScale_);
}

namespace {
// The same decision the painting makes: a width within rounding of the text's may still be elided.
bool cutInOneLine(const QFont& font, const QString& text, int width, Qt::TextElideMode mode) {
    // Margins wider than the label make the width negative, so it is raised to 0. Empty text never
    // counts as cut.
    return !text.isEmpty() && QFontMetricsF(font).elidedText(text, mode, std::max(0, width)) != text;
}
}  // namespace

bool StudioLabel::isElided() const {
    if (wordWrap() || wrapWhenCut_) return false;
    return cutInOneLine(fittedDisplayFont(), text(), contentsRect().width(), elide_);
}

void StudioLabel::setWrapWhenCut(bool wrap) {
    wrapWhenCut_ = wrap;
    QSizePolicy policy = sizePolicy();
    // Word wrap needs the height-for-width flag as well, so turning this option off must not clear
    // it there.
    policy.setHeightForWidth(wrap || wordWrap());
    setSizePolicy(policy);
    updateGeometry();
    update();
}

bool StudioLabel::isWrapped() const {
    if (wordWrap()) return true;
    if (!wrapWhenCut_) return false;
    const int width = contentsRect().width();
    // Calls fittedFont() directly because fittedDisplayFont() asks isWrapped() first, and the two
    // would call each other without end.
    return cutInOneLine(fittedFont(font(), text(), width, minimumScale_), text(), width, elide_);
}

bool StudioLabel::hasHeightForWidth() const {
    return wrapWhenCut_ || QLabel::hasHeightForWidth();
}

int StudioLabel::heightForWidth(int width) const {
    if (!wrapWhenCut_ || wordWrap()) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right();
    const QFontMetricsF metrics(font());
    // The same test as isWrapped(), but for the width the layout proposes instead of the current
    // one. Text that fits after shrinking still reserves the full-size line height, so the row
    // does not change height as the text shrinks.
    if (!cutInOneLine(fittedFont(font(), text(), room, minimumScale_), text(), room, elide_))
        return static_cast<int>(std::ceil(metrics.height())) + m.top() + m.bottom();
    // The box is far taller than any label needs, so the width alone limits the text and the
    // resulting height covers every line.
    const QRectF box = metrics.boundingRect(QRectF(0, 0, std::max(1, room), 100000),
                                            Qt::TextWordWrap | Qt::AlignLeading, text());
    return static_cast<int>(std::ceil(box.height())) + m.top() + m.bottom();
}

QSize StudioLabel::sizeHint() const {
    if (wordWrap()) return QLabel::sizeHint();
    const QFontMetricsF m(font());
    // Rounded up plus one pixel so that rounding does not elide text given exactly its hint: an
    // advance of 80.3 asks for 82. Measured at full size, so the text shrinks when the layout
    // gives it less.
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 1,
                 static_cast<int>(std::ceil(m.height())));
}

QSize StudioLabel::minimumSizeHint() const {
    if (wordWrap()) return QLabel::minimumSizeHint();
    const QFontMetricsF m(font());
    // Lets a layout squeeze long text down to 24 pixels, while text narrower than that keeps its
    // own width as the minimum.
    return QSize(std::min(sizeHint().width(), 24), static_cast<int>(std::ceil(m.height())));
}

void StudioLabel::paintEvent(QPaintEvent* event) {
    if (isWrapped()) {
        // Lines line up with the window's direction, not the text's: an Arabic sentence that starts with
        // "WAV" is still Arabic (QLabel would align it by its first letter).
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font());
        painter.setPen(textColour());
        const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
        painter.drawText(contentsRect(), static_cast<int>(a) | Qt::TextWordWrap, text());
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect r = contentsRect();
    const QFont f = fittedDisplayFont();
    painter.setFont(f);
    painter.setPen(textColour());
    // A text shortened on purpose shows whole in its tooltip.
    const TextCutRecorder::DeliberateTextCut deliberate(toolTip().contains(text()) || wholeTextOnHover_);
    const QString shown = elidedText(f, text(), r.width(), elide_);
    const Qt::Alignment a = QStyle::visualAlignment(layoutDirection(), alignment());
    // The alignment was resolved from the window's direction above, so forcing the reading
    // direction here leaves the text on the same side.
    if (textDirection_ != Qt::LayoutDirectionAuto) {
        QTextOption option(a);
        option.setTextDirection(textDirection_);
        option.setWrapMode(QTextOption::NoWrap);
        painter.drawText(QRectF(r), shown, option);
        return;
    }
    painter.drawText(r, static_cast<int>(a) | Qt::TextSingleLine, shown);
}

StudioDivider::StudioDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StudioDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The desktop's separator is already faint; at 0.35 it would vanish on the card, so it is drawn as is.
    painter.fillRect(rect(), SystemColor::separator.resolve(appearanceOf(this)));
}

StudioSpinner::StudioSpinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Static, with the phase passed in, so it can be drawn without a spinner widget; the caller's
// painter state is restored at the end.
void StudioSpinner::paintSpinner(QPainter& painter, const QRectF& box, const QColor& colour, int phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // An eighth of the box but at least 1.5: a 16 pixel box gets a 2 pixel ring, an 8 pixel box
    // 1.5. Half of it is inset below so the stroke stays inside the box.
    const double w = std::max(1.5, box.width() / 8);
    QColor faint = colour;
    faint.setAlphaF(colour.alphaF() * 0.25);
    const QRectF r = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    painter.setPen(QPen(faint, w));
    painter.drawEllipse(r);
    painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Phase 0
    // starts at the top (90), phase 3 at three o'clock (0), and the negative span runs 100 degrees
    // clockwise.
    painter.drawArc(r, (90 - phase * 30) * 16, -100 * 16);
    painter.restore();
}

void StudioSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Appearance look = appearanceOf(this);
    const QColor c = colour_ ? colour_->resolve(look) : SystemColor::secondaryLabel.resolve(look);
    paintSpinner(painter, rect(), c, phase_);
}

void StudioSpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    // Twelve steps of 30 degrees close the circle, so the wrap to 0 does not jump; at 80 ms a step
    // one turn takes 960 ms.
    phase_ = (phase_ + 1) % 12;
    update();
}

void StudioSpinner::showEvent(QShowEvent*) {
    // Zero means no timer is running, so a repeated show event does not start a second one that
    // hideEvent() could not stop.
    if (!timer_) timer_ = startTimer(80);
}

void StudioSpinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

}  // namespace zantoro::views
