/*
 * Builds a labelled slider: a header with title, help badge and value readout, a painted track,
 * and a subtitle. The track turns mouse events into distances from the leading edge and hands them
 * to the model, which reads the current value and reports writes through callbacks set in the
 * constructor. A write goes out through onWrite_ and leaves value_ alone; setValue is what stores
 * a new value and tells the model about it. After each pointer report or new value,
 * refreshValueText reads the displayed value back from the model and updates the readout and the
 * track. Right-to-left layouts are mirrored only where positions enter or leave the track, so the
 * model sees one direction.
 */
#include "views/inspector/studio_slider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

// The 20 pt track: paints the capsule, fill and thumb and turns mouse events into pointer reports.
// Qt delivers a double-click as press, release, double-click, release: the double-click takes the
// place of the second press and the release after it is ignored.
class SliderTrackArea : public QWidget {
public:
    explicit SliderTrackArea(StudioSlider* slider) : QWidget(slider), slider_(slider) {
        setFixedHeight(20);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        // With tracking off, move events arrive only while a button is held.
        setMouseTracking(false);
    }

    // At least 1, so a track that has no width yet never gives the model or the mirroring a zero
    // width.
    double width1() const { return std::max(1.0, double(width())); }
    // Pointer x measured from the leading edge, limited to the track.
    double leadingX(double x) const {
        // With a width of 200, x = 50 stays 50 in a left-to-right layout and becomes 150 in a
        // right-to-left one. A drag past an end is held there: x = -10 gives 0 left-to-right, and
        // 210, cut to 200, right-to-left.
        const double w = width1();
        const double fromLeading = layoutDirection() == Qt::RightToLeft ? w - x : x;
        return std::min(w, std::max(fromLeading, 0.0));
    }
    // Undoes the mirroring of leadingX but sets no limits, so the caller must pass a distance that
    // lies on the track.
    double visualX(double leading) const {
        return layoutDirection() == Qt::RightToLeft ? width1() - leading : leading;
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !slider_->isEnabled()) return;
        // A release that comes while the slider is disabled returns before it clears this flag, so
        // a new press must clear it or its own drag would be ignored.
        ignoreRelease_ = false;
        slider_->model_.handlePointer(leadingX(e->position().x()), width1(), false);
        slider_->refreshValueText();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // A move event carries no button of its own, so the held buttons are tested instead.
        if (!(e->buttons() & Qt::LeftButton) || !slider_->isEnabled() || ignoreRelease_) return;
        slider_->model_.handlePointer(leadingX(e->position().x()), width1(), false);
        slider_->refreshValueText();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !slider_->isEnabled()) return;
        // This release belongs to a double-click. Passing it on would report the end of a drag at
        // the click point, right after the double-click was handled.
        if (ignoreRelease_) {
            ignoreRelease_ = false;
            return;
        }
        // The last argument is true only here: it marks the end of the gesture, while press and
        // move pass false.
        slider_->model_.handlePointer(leadingX(e->position().x()), width1(), true);
        slider_->refreshValueText();
    }
    // Replaces Qt's default handler, which would call mousePressEvent and report a second press.
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !slider_->isEnabled()) return;
        ignoreRelease_ = true;
        const auto layout = slider_->model_.trackLayout(width1());
        slider_->model_.handleDoubleClick(leadingX(e->position().x()), layout.thumbCenter);
        slider_->refreshValueText();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            const auto layout = slider_->model_.trackLayout(width1());
            // The thumb is 20 wide, so 10 either side of its centre covers it: with the centre at
            // 60, the tip shows from 50 to 70. Both numbers are leading distances, which keeps the
            // test right in mirrored layouts.
            if (std::fabs(leadingX(help->pos().x()) - layout.thumbCenter) <= 10)
                QToolTip::showText(
                    help->globalPos(),
                    qtText("help.doubleClickReset", {{"title", slider_->title_text_.toStdString()}}), this);
            else
                QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const auto layout = slider_->model_.trackLayout(width1());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Places a piece given by its leading distance and width. On a 200 wide track, a fill from
        // 0 with width 50 starts at x = 0, or at x = 150 when mirrored.
        auto span = [&](double from, double w, double top, double h) {
            const double x = rtl ? width1() - from - w : from;
            return QRectF(x, top, w, h);
        };
        const QRectF track = span(0, layout.width, 5, 10);
        painter.fillPath(continuousRoundedRect(track, 5), StudioPalette::barTrackFill.resolve(look));
        const QRectF fill = span(0, layout.fillWidth, 5, 10);
        // The gradient starts at the leading edge of the fill, so its colours mirror along with
        // the layout.
        QLinearGradient gradient(rtl ? fill.topRight() : fill.topLeft(),
                                 rtl ? fill.topLeft() : fill.topRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.10f, 0.72f, 0.85f));
        gradient.setColorAt(1, QColor::fromRgbF(0.30f, 0.92f, 0.80f));
        painter.fillPath(continuousRoundedRect(fill, 5), gradient);
        const QRectF thumb = span(layout.thumbLeft, 20, 0, 20);
        paintShadow(painter, thumb, 10, ShadowSpec{QColor::fromRgbF(0, 0, 0, 0.3f), 10, QPointF(0, 6)});
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(thumb);
    }

private:
    // Also the parent widget, which owns this track and so outlives it.
    StudioSlider* slider_;
    bool ignoreRelease_ = false;
};

StudioSlider::StudioSlider(const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), model_(clock, scheduler) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = new StudioLabel({}, studioFont(TextStyle::headline), LabelTone::primary, this);
    badge_ = new PlatformHelpBadge(this);
    valueLabel_ =
        new StudioLabel({}, studioFont(TextStyle::subheadline, QFont::DemiBold), LabelTone::secondary, this);
    valueLabel_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    valueLabel_->setMinimumScale(0.8);
    title_->setMinimumScale(0.8);
    header->addWidget(title_, 0);
    header->addWidget(badge_, 0);
    header->addStretch(1);
    header->addSpacing(8);
    header->addWidget(valueLabel_, 0);
    column->addLayout(header);
    // The value is never cut; a long title shrinks and then wraps beside it (narrow window, long
    // translation).
    valueLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    title_->setWrapWhenCut(true);

    track_ = new SliderTrackArea(this);
    column->addWidget(track_);

    subtitle_ = new StudioLabel({}, studioFont(TextStyle::caption), LabelTone::secondary, this);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);

    // onWrite_ is looked up at each write, so it may be set or replaced later; while it is empty,
    // writes are dropped.
    model_.setModelAccess([this] { return value_; },
                          [this](double v) {
                              if (onWrite_) onWrite_(v);
                          });
}

StudioSlider::~StudioSlider() {
    // The model's callbacks capture this slider, so a waiting commit must not outlive it.
    model_.cancelPendingCommit();
}

QWidget* StudioSlider::trackArea() const {
    return track_;
}

void StudioSlider::setTitle(const QString& title) {
    title_text_ = title;
    title_->setText(title);
    track_->setAccessibleName(title);
}

void StudioSlider::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}

void StudioSlider::setHelpText(const QString& help) {
    badge_->setHelpText(help);
}

void StudioSlider::setRange(double lower, double upper, double step) {
    model_.setRange(lower, upper);
    model_.setStep(step);
    // Needed even when the value stays the same: a new range moves the thumb, but refreshValueText
    // repaints only when the displayed value differs.
    track_->update();
}

void StudioSlider::setResetValue(std::optional<double> value) {
    model_.setResetValue(value);
}

void StudioSlider::setFormat(std::function<std::string(double)> format) {
    format_ = std::move(format);
    refreshValueText();
}

void StudioSlider::setOnEditingEnded(std::function<void()> action) {
    model_.setOnEditingEnded([this, action = std::move(action)] {
        if (action) action();
    });
}

void StudioSlider::setValue(double value) {
    // Written as a negated equality, so NaN counts as changed each time. value_ is stored before
    // the model is told, so a read from inside that call gets the new value.
    const bool changed = !(value == value_);
    value_ = value;
    if (changed) model_.modelValueChanged(value);
    refreshValueText();
}

QString StudioSlider::valueText() const {
    QString text = valueLabel_->text();
    // Strips the Unicode direction isolates U+2066 and U+2069, leaving the plain text of the
    // readout.
    return text.remove(QChar(0x2066)).remove(QChar(0x2069));
}

double StudioSlider::trackXForValue(double value) const {
    const double w = track_->width1();
    // For a range of -6 to 6 and a width of 200, the value 3 gives 9 / 12 * 200 = 150, or 50 when
    // mirrored. If both limits equal the value, 0 / 0 gives NaN, which clamp would let through, so
    // it becomes 0 first.
    double p = (value - model_.lower()) / (model_.upper() - model_.lower()) * w;
    if (std::isnan(p)) p = 0;
    return track_->visualX(std::clamp(p, 0.0, w));
}

void StudioSlider::refreshValueText() {
    const double shown = model_.displayedValue();
    // Without a format, Qt's default number text is shown.
    const QString text = format_ ? QString::fromStdString(format_(shown)) : QString::number(shown);
    valueLabel_->setText(readout(text, isRightToLeft()));
    track_->setAccessibleDescription(valueLabel_->text());
    // Called at every refresh of the studio: the track repaints only when its thumb moves.
    if (trackValue_ != shown) {
        trackValue_ = shown;
        track_->update();
    }
}

void StudioSlider::changeEvent(QEvent* event) {
    // Qt also sends this event when a parent is enabled or disabled, so the model follows the
    // effective state.
    if (event->type() == QEvent::EnabledChange) model_.setEnabled(isEnabled());
    if (event->type() == QEvent::LayoutDirectionChange) {
        // The readout text depends on the direction and is rebuilt here. The value is unchanged,
        // so the track needs its own repaint.
        refreshValueText();
        track_->update();  // the fill grows from the other side
    }
    QWidget::changeEvent(event);
}

void StudioSlider::hideEvent(QHideEvent* event) {
    // A track that goes away drops its waiting write.
    model_.cancelPendingCommit();
    QWidget::hideEvent(event);
}

}  // namespace zantoro::views
