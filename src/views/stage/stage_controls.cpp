/*
 * Custom-painted widgets that show playback state and pass the user's clicks on. State comes in
 * through setters, which return early when nothing has changed, store the value, refresh the
 * accessible text and ask for a repaint; the paint methods then work from the stored fields.
 * Clicks go the other way: the picker and the transport bar call stored callbacks and leave their
 * own state alone, so a control changes only when its owner calls the setter again. TransportBar
 * turns one TransportState into a presentation for each of its buttons, and these size, enable and
 * animate themselves from it.
 */
#include "views/stage/stage_controls.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

#include "views/controls/accessible_control.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {
// Components run from 0 to 1, as fromRgbF expects.
QColor srgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
}  // namespace

// --- Level meters --------------------------------------------------------------------------------------

LiveLevelMeterView::LiveLevelMeterView(QWidget* parent) : QWidget(parent) {
    setLayoutDirection(Qt::LeftToRight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(24);
    // One element that reads both levels; it shows, it takes no input.
    setAccessibleRole(this, QAccessible::Indicator);
    // The default reading equals the stored one, but the accessible name is still empty, so this
    // call gets past the early return and fills in the name and the shown text.
    setMeters({});
}

// The accessible name is updated for every changed reading, before the repaint check, so it stays
// exact even when the picture stays the same.
void LiveLevelMeterView::setMeters(const PlaybackLevelMeters& meters) {
    if (meters == meters_ && !accessibleName().isEmpty()) return;
    meters_ = meters;
    setAccessibleName(qs(meterAccessibilityText(meters)));
    // New readings come 20 times a second; repaint only when a bar or a readout shows something new.
    const auto [peak, rms] = barWidths();
    // Bar widths are compared in quarter points: 100.1 gives 400 and 100.2 gives 401, so that step
    // repaints, while 100.15 to 100.2 does not. The readouts are part of the key because a number
    // can change while its bar stays still, for example below -60 dBFS.
    const std::string shown = std::to_string(std::lround(peak * 4)) + "|" +
                              std::to_string(std::lround(rms * 4)) + "|" + meterReadout(meters.peakDbFS) +
                              "|" + meterReadout(meters.rmsDbFS);
    if (shown == shown_) return;
    shown_ = shown;
    update();
}

// What is left after the 30 wide label, a gap of 7 on each side of the track and the 58 wide
// readout: 158 at a width of 260. These numbers must match the rectangles in paintEvent, where the
// track starts at 37, which is 30 + 7. A very narrow widget gives 0, not a negative width.
double LiveLevelMeterView::barTrackWidth() const {
    return std::max(0.0, width() - 30.0 - 7 - 7 - 58);
}

// Uses the same width function and track width as paintEvent, so the change check in setMeters
// judges the bars as they will be drawn.
std::pair<double, double> LiveLevelMeterView::barWidths() const {
    const double w = barTrackWidth();
    return {meterBarWidth(meters_.peakDbFS, w), meterBarWidth(meters_.rmsDbFS, w)};
}

void LiveLevelMeterView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance look = appearanceOf(this);
    struct Row {
        const char* key;
        QColor colour;
        double value;
    };
    const Row rows[] = {{"meters.peakShort", srgb(0.16, 0.78, 0.90), meters_.peakDbFS},
                        {"meters.rmsShort", srgb(0.36, 0.86, 0.58), meters_.rmsDbFS}};
    QFont label = studioFont(TextStyle::caption2, QFont::Bold);
    label.setStyleHint(QFont::Monospace);
    label.setFamilies({"DejaVu Sans Mono", "Noto Sans Mono", "monospace"});
    const QFont readout = studioFont(TextStyle::caption2, QFont::DemiBold);
    const QColor secondary = SystemColor::secondaryLabel.resolve(look);
    const double trackWidth = barTrackWidth();
    for (int i = 0; i < 2; ++i) {
        // Rows are 14 apart and 10 high, which fills the fixed height of 24. Label, track and
        // readout all centre on top + 5: the track runs from 1.5 to 8.5 and the readout box from
        // -2 to 12.
        const double top = i * 14.0;
        p.setPen(secondary);
        drawFittedText(p, QRectF(0, top, 30, 10), qtText(rows[i].key), label, 0.7,
                       Qt::AlignLeft | Qt::AlignVCenter, Qt::LeftToRight);
        const QRectF track(37, top + 1.5, trackWidth, 7);
        p.fillPath(continuousRoundedRect(track, 3.5), StudioPalette::barTrackFill.resolve(look));
        const double w = meterBarWidth(rows[i].value, trackWidth);
        if (w > 0) {
            const QRectF bar(track.left(), track.top(), w, track.height());
            QLinearGradient g(bar.topLeft(), bar.topRight());
            QColor start = rows[i].colour;
            start.setAlphaF(0.82f);
            g.setColorAt(0, start);
            g.setColorAt(1, rows[i].colour);
            // The corner radius may not exceed half the bar's width: a 2 wide sliver gets a radius
            // of 1 instead of 3.5.
            p.fillPath(continuousRoundedRect(bar, std::min(3.5, w / 2)), g);
        }
        p.setPen(secondary);
        p.setFont(readout);
        // A number reads left to right in every language ("-inf", not "inf-"), like the rest of the meter.
        QTextOption readoutOption(Qt::AlignRight | Qt::AlignVCenter);
        readoutOption.setTextDirection(Qt::LeftToRight);
        p.drawText(QRectF(width() - 58.0, top - 2, 58, 14), qs(meterReadout(rows[i].value)), readoutOption);
    }
}

// --- Preview source picker -----------------------------------------------------------------------------

PreviewSourcePicker::PreviewSourcePicker(QWidget* parent) : QWidget(parent) {
    setFixedSize(430, 54);
    setCursor(Qt::PointingHandCursor);
    slide_.setDuration(180);
    // OutBack runs a little past its target before it settles, so highlight_ can briefly leave the
    // range 0 to 1. Code that reads it must allow for that.
    slide_.setEasingCurve(QEasingCurve::OutBack);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        highlight_ = v.toDouble();
        update();
    });
    setAccessibleName(qtText("previewSource.original") + " / " + qtText("previewSource.mastered"));
    // Two choices, one chosen: read as a group whose value is the chosen source.
    setAccessibleRole(this, QAccessible::Grouping);
    // Matches the initial value of selected_, since setSelected returns early for the source that
    // is already selected.
    setAccessibleValue(this, qtText("previewSource.original"));
}

namespace {

QString sourceName(PreviewSource source) {
    return qtText(source == PreviewSource::mastered ? "previewSource.mastered" : "previewSource.original");
}

QString pendingText(PreviewSource chosen) {
    return qtText("previewSource.pending", {{"source", sourceName(chosen).toStdString()}});
}

}  // namespace

// Builds the value from selected_ and pending_, so call it after both have their new values.
void PreviewSourcePicker::updateAccessibleValue() {
    QString value = sourceName(selected_);
    if (pending_) value += " — " + pendingText(*pending_);
    setAccessibleValue(this, value);
}

// A request for the source already selected counts as no request, so pending_ is either empty or
// names a segment other than the selected one. Passing an empty optional clears a waiting switch.
void PreviewSourcePicker::setPending(std::optional<PreviewSource> chosen) {
    if (chosen == selected_) chosen.reset();
    if (chosen == pending_) return;
    pending_ = chosen;
    updateAccessibleValue();
    update();
}

void PreviewSourcePicker::setSelected(PreviewSource source) {
    if (source == selected_) return;
    selected_ = source;
    // The awaited source has arrived, so the waiting mark goes. This also keeps pending_ from
    // naming the selected segment.
    if (pending_ == source) pending_.reset();
    updateAccessibleValue();
    const double target = source == PreviewSource::mastered ? 1 : 0;
    // Stopped in both cases: a slide still running would otherwise go on writing highlight_ over
    // the value set below.
    slide_.stop();
    if (isVisible()) {
        // Starts from where the highlight is now, so a switch made in the middle of a slide turns
        // back from that point without a jump.
        slide_.setStartValue(highlight_);
        slide_.setEndValue(target);
        slide_.start();
    } else {
        // Nobody sees a hidden picker, so the highlight goes straight to its end position.
        highlight_ = target;
    }
    update();
}

void PreviewSourcePicker::setMasteredAvailable(bool available) {
    if (available == masteredAvailable_) return;  // set again with every refresh of the deck
    masteredAvailable_ = available;
    update();
}

// The original takes the leading half, which is the left one in a left-to-right layout and the
// right one otherwise. At a width of 430 the halves start at 0 and 215. Painting and hit testing
// both use this, so clicks follow the mirrored layout.
QRectF PreviewSourcePicker::segmentRect(PreviewSource source) const {
    const double half = width() / 2.0;
    const bool leading = source == PreviewSource::original;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    return QRectF((leading != rtl) ? 0 : half, 0, half, height());
}

QPointF PreviewSourcePicker::segmentCenter(PreviewSource source) const {
    return segmentRect(source).center();
}

void PreviewSourcePicker::mousePressEvent(QMouseEvent* event) {
    // An ignored press would pass on to the parent widget, and the release that makes the choice
    // would not come here.
    event->accept();
}

void PreviewSourcePicker::mouseReleaseEvent(QMouseEvent* event) {
    // The choice is made on release, so dragging off the picker before letting go cancels it. A
    // release exactly on the middle line counts as the original, because QRectF::contains includes
    // the edges and the original is tested first.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Every press reports its segment, the selected one and a dimmed one too: the view model decides.
    const PreviewSource source = segmentRect(PreviewSource::original).contains(event->position())
                                     ? PreviewSource::original
                                     : PreviewSource::mastered;
    if (onSelect_) onSelect_(source);
}

void PreviewSourcePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance look = appearanceOf(this);
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()), 20);
    // Keeps the highlight inside the rounded outline, also while the slide overshoots its end.
    p.setClipPath(shape);
    p.fillPath(shape, StudioPalette::controlFill.resolve(look));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double half = width() / 2.0;
    // Mirrors the slide for right-to-left layouts: at highlight_ 0 the highlight starts at 215 of
    // 430 there and at 0 otherwise. The ends agree with segmentRect.
    const double x = rtl ? half - highlight_ * half : highlight_ * half;
    p.fillPath(continuousRoundedRect(QRectF(x, 0, half, height()), 20),
               StudioPalette::controlSelectedFill.resolve(look));
    const QFont font = studioFont(TextStyle::subheadline, QFont::DemiBold);
    // The switch asked for but not yet heard: an outline where the highlight will go, and its label says
    // so; the highlight stays on what plays.
    if (pending_) {
        QPen outline(StudioPalette::controlSelectedFill.resolve(look), 2, Qt::DashLine);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        // The inset of 2 keeps the whole 2 wide pen inside the segment, and the radius drops from
        // 20 to 18 to stay parallel to the highlight's corners.
        p.drawPath(continuousRoundedRect(segmentRect(*pending_).adjusted(2, 2, -2, -2), 18));
    }
    for (PreviewSource source : {PreviewSource::original, PreviewSource::mastered}) {
        const bool dimmed = source == PreviewSource::mastered && !masteredAvailable_;
        const bool waiting = pending_ == source;
        QColor c =
            (dimmed || waiting ? SystemColor::secondaryLabel : SystemColor::primaryLabel).resolve(look);
        // Dimmed and waiting labels share the secondary colour; the extra transparency tells an
        // unavailable mastered source from one that is on its way.
        if (dimmed) c.setAlphaF(c.alphaF() * 0.55f);
        p.setPen(c);
        drawFittedText(p, segmentRect(source).adjusted(12, 0, -12, 0),
                       waiting ? pendingText(source) : sourceName(source), font, 0.85, Qt::AlignCenter,
                       layoutDirection());
    }
}

// --- Switch --------------------------------------------------------------------------------------------

StudioSwitch::StudioSwitch(const QString& text, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

// Icon 16, gap 6, text, gap 10 and track 38: the text's width plus 70, rounded up so that the text
// is not squeezed by a fraction. paintEvent lays out with the same numbers.
QSize StudioSwitch::sizeHint() const {
    const QFontMetricsF m(studioFont(TextStyle::subheadline, QFont::Medium));
    return QSize(int(std::ceil(16 + 6 + m.horizontalAdvance(text()) + 10 + 38)), 24);
}

void StudioSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance look = appearanceOf(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor primary = SystemColor::primaryLabel.resolve(look);
    const QRectF box(rect());
    // Places a box at a distance from the leading edge and mirrors it for right-to-left layouts.
    // At a width of 200, the icon (from 0, width 16) lands at 0 or at 184.
    auto lead = [&](double from, double w, double top, double h) {
        return QRectF(rtl ? box.right() - from - w : from, top, w, h);
    };
    paintIcon(p, lead(0, 16, 4, 16), symbol_, primary);
    const QFont font = studioFont(TextStyle::subheadline, QFont::Medium);
    // The text takes what the fixed parts leave, 130 of 200, which puts the track at 162 and its
    // end at the widget's edge.
    const double textWidth = std::max(0.0, box.width() - 22 - 10 - 38);
    p.setPen(primary);
    drawFittedText(p, lead(22, textWidth, 0, box.height()), text(), font, 0.85,
                   Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    const QRectF track = lead(22 + textWidth + 10, 38, 2, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? SystemColor::cyan.resolve(look) : StudioPalette::barTrackFill.resolve(look));
    p.drawRoundedRect(track, 10, 10);
    // "On" is the trailing end: right in a left-to-right layout, left in a right-to-left one. The
    // knob is 16 wide with a margin of 2, hence the 18.
    const bool knobAtEnd = isChecked() != rtl;
    const QRectF knob(knobAtEnd ? track.right() - 18 : track.left() + 2, track.top() + 2, 16, 16);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// --- Transport -----------------------------------------------------------------------------------------

TransportButton::TransportButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

QSize TransportButton::sizeHint() const {
    const int side = presentation_.prominent ? 62 : 53;
    return QSize(side, side);
}

// Only the drawn circle reacts, not the corners of its square: at 62 the radius is 31, while a
// corner is about 44 from the centre.
bool TransportButton::hitButton(const QPoint& pos) const {
    const QRectF circle = QRectF(rect());
    return QLineF(QPointF(pos), circle.center()).length() <= std::min(circle.width(), circle.height()) / 2;
}

void TransportButton::setPresentation(const TransportButtonPresentation& presentation) {
    // The transport gets a new state with every change of its progress text: most buttons stay as they are.
    if (presented_ && presentation == presentation_) return;
    // Until this is set, even a presentation equal to the default one is applied, so the first
    // call sets size, enabled state and texts in every case.
    presented_ = true;
    presentation_ = presentation;
    const int side = presentation.prominent ? 62 : 53;
    setFixedSize(side, side);
    setEnabled(presentation.isEnabled());
    const QString help = qs(presentation.helpText());
    setToolTip(help);
    setAccessibleName(help);
    // spinnerTimer_ is 0 when no timer runs. Checking it keeps repeated loading states from
    // starting a second timer, and the timer ends as soon as loading does.
    if (presentation.isLoading && !spinnerTimer_) spinnerTimer_ = startTimer(80);
    if (!presentation.isLoading && spinnerTimer_) {
        killTimer(spinnerTimer_);
        spinnerTimer_ = 0;
    }
    update();
}

void TransportButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinnerTimer_) return;
    // Twelve steps of 80 ms make one turn in just under a second.
    phase_ = (phase_ + 1) % 12;
    update();
}

void TransportButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearanceOf(this);
    p.setOpacity(isEnabled() ? 1 : 0.72);
    const QRectF circle(rect());
    const bool filled = presentation_.prominent || presentation_.isActive;
    if (presentation_.isActive) {
        QColor glow = SystemColor::cyan.resolve(look);
        glow.setAlphaF(0.28f);
        // Painted before the circle so that the glow lies beneath it. The radius is half the inset
        // box, 20.5 at a size of 53, which makes the glow's shape round as well.
        paintShadow(p, circle.adjusted(6, 6, -6, -6), circle.width() / 2 - 6,
                    ShadowSpec{glow, 14, QPointF(0, 5)});
    }
    if (filled) {
        QLinearGradient g(circle.topLeft(), circle.bottomRight());
        g.setColorAt(0, srgb(0.12, 0.70, 0.85));
        g.setColorAt(1, srgb(0.28, 0.92, 0.78));
        p.setBrush(g);
    } else {
        p.setBrush(StudioPalette::transportButtonFill.resolve(look));
    }
    p.setPen(Qt::NoPen);
    p.drawEllipse(circle);
    if (presentation_.isLoading) {
        const QRectF box(circle.center().x() - 10, circle.center().y() - 10, 20, 20);
        StudioSpinner::paintSpinner(p, box, Qt::white, phase_);
        // While loading, the spinner stands in for the icon.
        return;
    }
    const double size = presentation_.prominent ? 23 : presentation_.isActive ? 24 : 22;
    const QColor colour = filled ? QColor(Qt::white) : SystemColor::primaryLabel.resolve(look);
    paintIcon(p, QRectF(circle.center().x() - size / 2, circle.center().y() - size / 2, size, size),
              presentation_.systemImage, colour);
}

TransportBar::TransportBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(66);
    // The buttons read as a timeline (back, play, forward) in every language.
    buttonRow_ = new QWidget(this);
    buttonRow_->setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (int i = 0; i < 5; ++i) {
        buttons_[i] = new TransportButton(buttonRow_);
        row->addWidget(buttons_[i], 0, Qt::AlignVCenter);
    }
    buttons_[int(TransportButtonKind::returnToStart)]->setObjectName("returnToStart");
    buttons_[int(TransportButtonKind::back)]->setObjectName("back");
    buttons_[int(TransportButtonKind::playPause)]->setObjectName("playPause");
    buttons_[int(TransportButtonKind::forward)]->setObjectName("forward");
    buttons_[int(TransportButtonKind::loop)]->setObjectName("loop");
    // The returned slot looks up actions_ at the moment of the click, so setActions may come after
    // construction or replace earlier actions. An action that was not set is skipped.
    auto call = [this](std::function<void()> TransportActions::*member) {
        return [this, member] {
            if (actions_.*member) (actions_.*member)();
        };
    };
    // These indexes follow the order of TransportButtonKind; reordering the enum without changing
    // them would connect buttons to the wrong actions.
    connect(buttons_[0], &QAbstractButton::clicked, this, call(&TransportActions::returnToStart));
    connect(buttons_[1], &QAbstractButton::clicked, this, call(&TransportActions::back));
    connect(buttons_[2], &QAbstractButton::clicked, this, call(&TransportActions::playPause));
    connect(buttons_[3], &QAbstractButton::clicked, this, call(&TransportActions::forward));
    connect(buttons_[4], &QAbstractButton::clicked, this, call(&TransportActions::loop));
    status_ =
        new StudioLabel({}, studioFont(TextStyle::caption, QFont::DemiBold), LabelTone::secondary, this);
    progress_ =
        new StudioLabel({}, studioFont(TextStyle::caption2, QFont::Medium), LabelTone::secondary, this);
    for (StudioLabel* l : {status_, progress_}) l->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    // Beside the buttons in the narrowest window a long status ("Lecture en cours", "Wird geladen…")
    // shrinks a little, then takes a second line.
    status_->setMinimumScale(0.8);
    state_.isLoopDisabled = false;  // force the first update
    // Comes last because setState writes to the buttons and both labels and then lays them out.
    setState(TransportState{});
}

void TransportBar::setState(const TransportState& state) {
    if (state == state_ && !status_->text().isEmpty()) return;
    state_ = state;
    for (int i = 0; i < 5; ++i) buttons_[i]->setPresentation(transportButton(TransportButtonKind(i), state));
    status_->setText(qtText(transportStatusKey(state)));
    progress_->setText(QString::fromStdString(state.playbackProgressText));
    buttonRow_->adjustSize();
    // New texts may need another layout although the bar's size is unchanged, so the layout is run
    // directly. The handler does not use its event, which is why null will do.
    resizeEvent(nullptr);
}

QString TransportBar::statusText() const {
    return status_->text();
}

QString TransportBar::progressText() const {
    return progress_->text();
}

void TransportBar::resizeEvent(QResizeEvent*) {
    const QSize row = buttonRow_->sizeHint();
    buttonRow_->setGeometry((width() - row.width()) / 2, (height() - row.height()) / 2, row.width(),
                            row.height());
    // The status column stands at the trailing edge, beside the centred buttons.
    const int columnWidth = std::max(0, (width() - row.width()) / 2 - 8);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int x = rtl ? 0 : width() - columnWidth;
    // Starts again from one line on each layout, so a shorter text or a wider bar can undo an
    // earlier wrap. The geometry is set before isElided() is asked, so that the answer is for this
    // column width.
    status_->setWordWrap(false);
    int h1 = status_->sizeHint().height();
    status_->setGeometry(x, 0, columnWidth, h1);
    if (status_->isElided()) {
        status_->setWordWrap(true);
        h1 = status_->heightForWidth(columnWidth);
    }
    const int h2 = progress_->sizeHint().height();
    // Centres both labels as one block with a gap of 4: heights of 16 and 14 in a bar of 66 start
    // at 16. A block taller than the bar starts at the top edge.
    const int top = std::max(0, (height() - h1 - 4 - h2) / 2);
    status_->setGeometry(x, top, columnWidth, h1);
    progress_->setGeometry(x, top + h1 + 4, columnWidth, h2);
}

}  // namespace zantoro::views
