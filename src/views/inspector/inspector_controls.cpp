/*
 * Paints and lays out the inspector's controls: the true-peak row, the settings toolbar, the peak
 * pills and the two pickers. Apart from the pills, which paint themselves, they are built on
 * PaintedButton, which hands its painting to a callback. Setters store values that the paint code
 * reads back at the next repaint, so a change that alters the picture needs update(). A click
 * leaves through onChosen_, onSelect_ or actions_ and does not change the view's own value; the
 * owner answers with the setter. Painted parts are placed from the leading edge and mirrored by
 * leadingRect for right-to-left languages.
 */
#include "views/inspector/inspector_controls.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

#include "model/true_peak.h"
#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/look/action_buttons.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

// Multiplies the colour's own alpha instead of replacing it: a colour already at 0.5 taken with
// 0.34 ends at 0.17.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QColor srgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A rectangle laid out from the leading edge of `box` (mirrored right to left).
QRectF leadingRect(const QRectF& box, double fromLeading, double width, double top, double height, bool rtl) {
    // In a box from 0 to 200, a width of 100 placed 26 from the leading edge starts at 26 left to
    // right and at 200 - 26 - 100 = 74 right to left. `top` is used as given, not relative to the
    // box.
    const double x = rtl ? box.right() - fromLeading - width : box.left() + fromLeading;
    return QRectF(x, top, width, height);
}

}  // namespace

// Shrinks the font first, down to minimumScale at the least, and elides only what still does not
// fit. The caller sets the pen beforehand. The fitted font stays on the painter, so text drawn
// afterwards must set its own font. Leading alignment is turned into left or right by the
// direction passed in, not by the painter.
void drawFittedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                    double minimumScale, Qt::Alignment alignment, Qt::LayoutDirection direction) {
    const QFont f = fittedFont(font, text, rect.width(), minimumScale);
    painter.setFont(f);
    const QString shown = elidedText(f, text, rect.width());
    painter.drawText(rect, int(QStyle::visualAlignment(direction, alignment)) | Qt::TextSingleLine, shown);
}

// The width stretches with the layout while the height stays at the hint's. The button takes no
// focus, by click or by Tab, until setKeyboardFocusable is called.
PaintedButton::PaintedButton(Painter paint, QSize hint, QWidget* parent)
    : QAbstractButton(parent), paint_(std::move(paint)), hint_(hint) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(hint.height());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Set before the callback so that it dims everything the callback draws. A callback that calls
    // setOpacity itself replaces this value, because QPainter does not multiply the two.
    painter.setOpacity(opacity);
    paint_(painter, QRectF(rect()), *this);
    // Painted after the callback, so the button's own fill cannot cover the ring.
    if (focusRing_.isShown())
        paintFocusRing(
            painter, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ringCornerRadius_),
            focusRingColour(appearanceOf(this)));
}

// The ring follows the button's rectangle, inset by half a pixel, so the radius should match the
// outline the paint callback draws. With Qt::TabFocus the button is reached by Tab and a click
// does not move the focus to it.
void PaintedButton::setKeyboardFocusable(double ringCornerRadius) {
    ringCornerRadius_ = ringCornerRadius;
    setFocusPolicy(Qt::TabFocus);
}

void PaintedButton::focusInEvent(QFocusEvent* event) {
    // The ring's state is updated before the base handler runs; the base call keeps the normal
    // focus handling of a button.
    focusRing_.focusIn(this, event);
    QAbstractButton::focusInEvent(event);
}

void PaintedButton::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut(this);
    QAbstractButton::focusOutEvent(event);
}

// --- True-peak ceiling row -----------------------------------------------------------------------------

TruePeakCeilingRow::TruePeakCeilingRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = new StudioLabel({}, studioFont(TextStyle::headline), LabelTone::primary, this);
    title_->setMinimumScale(0.8);
    badge_ = new PlatformHelpBadge(this);
    headerValue_ =
        new StudioLabel({}, studioFont(TextStyle::subheadline, QFont::DemiBold), LabelTone::secondary, this);
    header->addWidget(title_);
    header->addWidget(badge_);
    header->addStretch(1);
    header->addSpacing(8);
    header->addWidget(headerValue_);
    column->addLayout(header);
    // The value is short and never cut; a long title (Bosnian, Croatian) shrinks and then wraps beside it.
    headerValue_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    title_->setWrapWhenCut(true);

    // The callback reads value_ through `this` when it paints, so after a change the button needs
    // only update(). The button is a child of the row and does not outlive it.
    button_ = new PaintedButton(
        [this](QPainter& p, const QRectF& r, const PaintedButton& b) {
            const Appearance look = appearanceOf(&b);
            const bool rtl = b.layoutDirection() == Qt::RightToLeft;
            // The half-pixel inset centres the one-pixel stroke inside the widget; on the bare
            // rectangle half of it would fall outside and be cut off.
            const QPainterPath shape = continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14);
            p.fillPath(shape, StudioPalette::controlFill.resolve(look));
            p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
            p.drawPath(shape);
            const QColor primary = SystemColor::primaryLabel.resolve(look);
            const QRectF inner = r.adjusted(14, 0, -14, 0);
            paintIcon(p, leadingRect(inner, 0, 16, r.center().y() - 8, 16, rtl), "waveform.path.badge.minus",
                      primary);
            // Pinned to the trailing edge: an offset of inner.width() - 10 leaves exactly the
            // icon's own width.
            paintIcon(p, leadingRect(inner, inner.width() - 10, 10, r.center().y() - 5, 10, rtl),
                      "chevron.up.chevron.down", SystemColor::secondaryLabel.resolve(look));
            p.setPen(primary);
            // The text starts 26 in, after the 16 wide icon and a gap of 10. The 46 taken off the
            // width is that 26 plus the 10 wide chevrons and another gap of 10. In a button 200
            // wide, inner is 172 and the text gets 126, from 26 to 152, with the chevrons from 162
            // to 172.
            drawFittedText(p, leadingRect(inner, 26, inner.width() - 46, r.top(), r.height(), rtl),
                           readout(ceilingText(), rtl), studioFont(TextStyle::subheadline, QFont::DemiBold),
                           0.85, Qt::AlignLeading | Qt::AlignVCenter, b.layoutDirection());
        },
        QSize(200, 40), this);
    button_->setObjectName("truePeakMenuButton");
    connect(button_, &QAbstractButton::clicked, this, &TruePeakCeilingRow::openMenu);
    column->addWidget(button_);

    subtitle_ = new StudioLabel({}, studioFont(TextStyle::caption), LabelTone::secondary, this);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);
    // Comes last because setValue writes to both headerValue_ and button_, which must exist by
    // then.
    setValue(-1);
}

void TruePeakCeilingRow::setTexts(const QString& title, const QString& subtitle, const QString& help) {
    title_->setText(title);
    subtitle_->setText(subtitle);
    badge_->setHelpText(help);
    // The menu button only paints the ceiling: it is read as the row's title with the ceiling as detail.
    button_->setAccessibleName(title);
}

// The bare text of the ceiling. The header and the button pass it through readout with the
// direction, while the accessible description takes it as it is.
QString TruePeakCeilingRow::ceilingText() const {
    return QString::fromStdString(truePeakCeilingText(value_));
}

void TruePeakCeilingRow::changeEvent(QEvent* event) {
    // The header's text was built for the old direction, so setting the same value again rebuilds
    // it for the new one.
    if (event->type() == QEvent::LayoutDirectionChange) setValue(value_);
    QWidget::changeEvent(event);
}

void TruePeakCeilingRow::setValue(double value) {
    // The shown texts are compared, not the numbers: a value that reads the same as the last
    // causes no repaint, though value_ still takes it. The old text must be fetched before the
    // label is changed.
    const QString before = headerValue_->text();
    value_ = value;
    headerValue_->setText(readout(ceilingText(), isRightToLeft()));
    button_->setAccessibleDescription(ceilingText());
    // Set at every refresh of the studio: the menu button repaints when what it shows changed.
    if (headerValue_->text() != before) button_->update();
}

QMenu* TruePeakCeilingRow::buildMenu() {
    // The menu is made anew at each opening, since its marks, icon colours and texts are fixed
    // when it is built. The old one is deleted here and not when it closes, so a pointer returned
    // earlier is dead after the next call.
    delete menu_;
    menu_ = new QMenu(this);
    const Appearance look = appearanceOf(this);
    const QColor iconColour = SystemColor::primaryLabel.resolve(look);
    for (double ceiling : allowedTruePeakValues) {
        const bool checked = isCeilingChecked(value_, ceiling);
        QAction* action =
            menu_->addAction(QIcon(iconPixmap(checked ? "checkmark" : "circle", 16, iconColour)),
                             readout(qs(truePeakCeilingText(ceiling)), isRightToLeft()));
        // The action is not a checkable one; the mark is only an icon. The ceiling and the checked
        // state are stored on the action so that code can read them without looking at the
        // picture.
        action->setData(ceiling);
        action->setProperty("checkedMark", checked);
        // The ceiling is captured by value because the loop variable is gone when the action
        // fires. value_ stays as it is until the owner calls setValue.
        connect(action, &QAction::triggered, this, [this, ceiling] {
            if (onChosen_) onChosen_(ceiling);
        });
    }
    menu_->addSeparator();
    QAction* reset =
        menu_->addAction(QIcon(iconPixmap("arrow.counterclockwise", 16, iconColour)), qtText("common.reset"));
    reset->setObjectName("resetAction");
    // Reset takes the same way out as a chosen ceiling, with resetValue_ read at the moment of the
    // click.
    connect(reset, &QAction::triggered, this, [this] {
        if (onChosen_) onChosen_(resetValue_);
    });
    return menu_;
}

void TruePeakCeilingRow::openMenu() {
    if (!isEnabled()) return;
    QMenu* menu = buildMenu();
    menu->setLayoutDirection(layoutDirection());
    // popup returns at once, unlike exec, so the menu has to live on in menu_ after this function
    // ends. It opens at the button's lower left corner.
    menu->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}

// --- Settings toolbar ----------------------------------------------------------------------------------

namespace {
constexpr int kToolbarSpacing = 7;
constexpr int kToolbarButtonHeight = 38;
constexpr int kToolbarCaptionGap = 5;
// The inset, the scale below and toolbarLabelFont serve both the measuring in buttonColumns and
// the painting of the labels. If the two used different values, a row of four could be chosen in
// which a label is cut.
constexpr double kToolbarLabelInset = 4;
constexpr double kToolbarLabelScale = 0.75;

QFont toolbarLabelFont() {
    return studioFont(TextStyle::caption2, QFont::Bold);
}
}  // namespace

ControlsUtilityToolbar::ControlsUtilityToolbar(QWidget* parent) : QWidget(parent) {
    // Not fixed: a layout holds a fixed widget to its size hint, and the height follows the width here.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    struct Item {
        const char* key;
        const char* symbol;
        std::function<void()> Actions::*action;
    };
    const Item items[] = {{"settings.copy", "doc.on.doc", &Actions::copy},
                          {"settings.paste", "doc.on.clipboard", &Actions::paste},
                          {"settings.save", "square.and.arrow.down", &Actions::save},
                          {"settings.open", "folder", &Actions::open}};
    for (const Item& item : items) {
        // The label and the symbol are copied into the paint callback, which lives longer than the
        // local items array.
        const QString label = qtText(item.key);
        const std::string symbol = item.symbol;
        auto* button = new PaintedButton(
            [label, symbol](QPainter& p, const QRectF& r, const PaintedButton& b) {
                const Appearance look = appearanceOf(&b);
                const ActionButtonLook l =
                    actionButtonLook(ActionButtonKind::compact, false, b.isEnabled(), b.isDown(), look);
                // Replaces the opacity that PaintedButton set before the callback, so here the
                // look alone decides how faint the button is.
                p.setOpacity(l.opacity);
                const QPainterPath shape =
                    continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), l.cornerRadius);
                p.fillPath(shape, l.fillStart.toQColor());
                if (l.stroke) {
                    p.setPen(QPen(l.stroke->toQColor(), 1));
                    p.drawPath(shape);
                }
                const QColor text = l.text.toQColor();
                // In the height of 38 the icon takes 6 to 18 and the label 21 to 34, which leaves
                // 4 below it.
                paintIcon(p, QRectF(r.center().x() - 6, r.top() + 6, 12, 12), symbol, text);
                p.setPen(text);
                drawFittedText(p,
                               QRectF(r.left() + kToolbarLabelInset, r.top() + 21,
                                      r.width() - 2 * kToolbarLabelInset, 13),
                               label, toolbarLabelFont(), kToolbarLabelScale,
                               Qt::AlignHCenter | Qt::AlignVCenter, b.layoutDirection());
            },
            QSize(60, kToolbarButtonHeight), this);
        button->setAccessibleName(label);
        button->setObjectName(item.key);
        // Names the slot within Actions, not the function in it. The click looks the function up
        // in actions_, so an action set or replaced after construction is the one that runs, and
        // an empty one does nothing.
        auto member = item.action;
        connect(button, &QAbstractButton::clicked, this, [this, member] {
            if (actions_.*member) (actions_.*member)();
        });
        // buttons_ follows the order of items, which resizeEvent turns into places in the grid.
        // labels_ holds the same texts for buttonColumns to measure, since the buttons only paint
        // them.
        buttons_.push_back(button);
        labels_.push_back(label);
    }
    caption_ = new StudioLabel(qtText("settings.scope.caption"),
                               studioFont(TextStyle::caption2, QFont::Medium), LabelTone::secondary, this);
    caption_->setMinimumScale(0.82);
    caption_->setWrapWhenCut(true);
}

// Gives four columns when every label fits whole at the smallest scale, else two; three would
// leave one button alone in its row. At a width of 280 a button gets (280 - 21) / 4 = 64.75 and
// its label 64.75 - 8 = 56.75.
int ControlsUtilityToolbar::buttonColumns(int width) const {
    const QFont font = toolbarLabelFont();
    const double buttonWidth = (width - 3.0 * kToolbarSpacing) / 4;
    const double room = buttonWidth - 2 * kToolbarLabelInset;
    for (const QString& label : labels_) {
        const QFont fitted = fittedFont(font, label, room, kToolbarLabelScale);
        // elidedText returns the text unchanged when it fits, so any difference means the label
        // would be cut. One such label is enough to move all of them to two rows.
        if (QFontMetricsF(fitted).elidedText(label, Qt::ElideRight, room) != label) return 2;
    }
    return 4;
}

// Must use the same sums as resizeEvent, or the caption ends up outside the widget. One row needs
// 38 + 5 = 43 plus the caption; two rows need 2 * 38 + 7 + 5 = 88 plus the caption.
int ControlsUtilityToolbar::heightForWidth(int width) const {
    const int rows = buttonColumns(width) == 4 ? 1 : 2;
    return rows * kToolbarButtonHeight + (rows - 1) * kToolbarSpacing + kToolbarCaptionGap +
           caption_->heightForWidth(width);
}

QSize ControlsUtilityToolbar::sizeHint() const {
    return QSize(280, heightForWidth(280));
}

QSize ControlsUtilityToolbar::minimumSizeHint() const {
    // Counts a single row of buttons; the second row needed at narrow widths is asked for through
    // heightForWidth.
    return QSize(120, kToolbarButtonHeight + kToolbarCaptionGap + caption_->minimumSizeHint().height());
}

// Places the children by hand, as the toolbar has no layout object. With two columns the third
// button, i = 2, goes to column 0 of row 1.
void ControlsUtilityToolbar::resizeEvent(QResizeEvent*) {
    const int columns = buttonColumns(width());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double buttonWidth = (width() - (columns - 1.0) * kToolbarSpacing) / columns;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        const QRectF r =
            leadingRect(QRectF(rect()), column * (buttonWidth + kToolbarSpacing), buttonWidth,
                        row * (kToolbarButtonHeight + kToolbarSpacing), kToolbarButtonHeight, rtl);
        // toAlignedRect rounds outwards to whole pixels: a button from 71.75 to 136.5 becomes 71
        // to 137. The intersection keeps the outer buttons from reaching past the toolbar through
        // that rounding.
        buttons_[i]->setGeometry(r.toAlignedRect().intersected(rect()));
    }
    const int rows = columns == 4 ? 1 : 2;
    const int top = rows * kToolbarButtonHeight + (rows - 1) * kToolbarSpacing + kToolbarCaptionGap;
    caption_->setGeometry(0, top, width(), caption_->heightForWidth(width()));
}

// --- Peak pills ----------------------------------------------------------------------------------------

namespace {

constexpr double kPillGap = 8;
// The middle 15 is the dot of 7 and a gap of 8. paintEvent uses the same 11 and 15, so a change
// there has to be made here too, or isStacked measures the wrong room.
constexpr double kPillTextInset = 11 + 15 + 11;  // leading inset and dot, trailing inset

QString pillText(const PeakPillPresentation& pill) {
    // Title, separator and value as one run so the shaping engine orders them for the language.
    return qs(pill.title) + QStringLiteral(" | ") + qs(pill.valueLabel);
}

// Rounded up to whole pixels, with 16 shared between top and bottom: a font 15.2 high gives a row
// of 32.
double pillRowHeight() {
    return std::ceil(QFontMetricsF(studioFont(TextStyle::caption, QFont::DemiBold)).height()) + 16;
}

}  // namespace

PeakPillsView::PeakPillsView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Fills pills_ from zero readings, so there are pills to paint before the first real reading
    // arrives.
    setReadings(0, 0);
}

void PeakPillsView::setReadings(double clipperShaveDb, double limiterGainReductionDb) {
    auto next = peakPills(clipperShaveDb, limiterGainReductionDb);
    // Compares the finished presentations instead of the readings, so a change in level that shows
    // nowhere in a pill costs no repaint.
    if (next == pills_) return;
    pills_ = std::move(next);
    // Reads from pills_ because `next` has been moved from at this point.
    setAccessibleName(qs(pills_[0].accessibilityLabel) + "; " + qs(pills_[1].accessibilityLabel));
    update();
}

bool PeakPillsView::isStacked(int width) const {
    // Measured with the widest readings the meters show, so the layout does not jump while playing.
    const QFontMetricsF metrics(studioFont(TextStyle::caption, QFont::DemiBold));
    // At a width of 280 each pill gets 136, and 136 - 37 = 99 is left for its text. Since the text
    // counts at 0.9 of its natural width, one up to 110 wide stays side by side. Painting could
    // shrink it down to 0.75, but the pills are stacked before it gets that small.
    const double pillWidth = (width - kPillGap) / 2.0;
    for (const PeakPillPresentation& pill : peakPills(88.8, 88.8))
        if (metrics.horizontalAdvance(pillText(pill)) * 0.9 > pillWidth - kPillTextInset) return true;
    return false;
}

int PeakPillsView::heightForWidth(int width) const {
    const double row = pillRowHeight();
    // With a row of 32 this is 32 side by side and 2 * 32 + 8 = 72 stacked.
    return int(isStacked(width) ? 2 * row + kPillGap : row);
}

QSize PeakPillsView::sizeHint() const {
    return QSize(280, heightForWidth(280));
}

QSize PeakPillsView::minimumSizeHint() const {
    return QSize(120, int(pillRowHeight()));
}

void PeakPillsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Appearance look = appearanceOf(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The same test as in heightForWidth, so the rows painted match the height the layout was
    // asked for.
    const bool stacked = isStacked(width());
    const double rowHeight = pillRowHeight();
    const double pillWidth = stacked ? width() : (width() - kPillGap) / 2.0;
    const QFont font = studioFont(TextStyle::caption, QFont::DemiBold);
    for (int i = 0; i < 2; ++i) {
        const PeakPillPresentation& pill = pills_[i];
        // A stacked pill fills the whole width and needs no mirroring. Side by side, the first
        // pill stands at the leading edge, which is the right one in right-to-left languages.
        const QRectF r =
            (stacked ? QRectF(0, i * (rowHeight + kPillGap), pillWidth, rowHeight)
                     : leadingRect(QRectF(rect()), i * (pillWidth + kPillGap), pillWidth, 0, rowHeight, rtl))
                .adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath capsule = continuousRoundedRect(r, r.height() / 2);
        if (pill.isActive) {
            p.fillPath(capsule, srgb(0.08, 0.64, 0.72, 0.16));
            p.setPen(QPen(srgb(0.20, 0.86, 0.92, 0.3), 1));
        } else {
            p.fillPath(capsule, StudioPalette::disabledControlFill.resolve(look));
            p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
        }
        // The first pill's dot leaves its brush on the painter; without this line drawPath would
        // fill the second capsule with that colour over its background.
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule);
        const QColor tint = pill.isLimiter ? srgb(0.16, 0.86, 0.90) : srgb(0.42, 0.90, 0.62);
        const QColor dot = pill.isActive ? tint : withAlpha(SystemColor::primaryLabel.resolve(look), 0.34);
        const QRectF inner = r.adjusted(11, 0, -11, 0);
        const QRectF dotRect = leadingRect(inner, 0, 7, r.center().y() - 3.5, 7, rtl);
        // Painted before the dot so that the glow lies beneath it.
        if (pill.isActive) paintShadow(p, dotRect, 3.5, ShadowSpec{withAlpha(dot, 0.45), 6, QPointF(0, 0)});
        p.setBrush(dot);
        p.setPen(Qt::NoPen);
        p.drawEllipse(dotRect);
        const QColor textColour =
            pill.isActive ? srgb(0.16, 0.72, 0.86) : SystemColor::secondaryLabel.resolve(look);
        p.setPen(textColour);
        drawFittedText(p, leadingRect(inner, 15, inner.width() - 15, r.top(), r.height(), rtl),
                       pillText(pill), font, 0.75, Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
    }
}

// --- Master-version picker ----------------------------------------------------------------------------

DynamicsStylePickerView::DynamicsStylePickerView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    title_ = new StudioLabel(qtText("controls.masterVersion"), studioFont(TextStyle::headline),
                             LabelTone::primary, this);
    column->addWidget(title_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    int index = 0;
    for (DynamicsStyle style : allDynamicsStyles) {
        // The callback asks for the presentation at each paint, so it shows the values_ of that
        // moment and the button keeps no state of its own besides enabled and opacity.
        auto* button = new PaintedButton(
            [this, style](QPainter& p, const QRectF& r, const PaintedButton& b) {
                const Appearance look = appearanceOf(&b);
                const VersionButtonPresentation v = presentation(style);
                const QPainterPath shape = continuousRoundedRect(r, 16);
                p.fillPath(shape,
                           (v.isSelected ? StudioPalette::controlSelectedFill : StudioPalette::controlFill)
                               .resolve(look));
                // Chosen but not heard yet: outlined where the highlight will go, as the source picker does;
                // the highlight stays on the version that plays.
                if (v.isPending) {
                    p.setPen(QPen(StudioPalette::controlSelectedFill.resolve(look), 2, Qt::DashLine));
                    p.setBrush(Qt::NoBrush);
                    p.drawPath(continuousRoundedRect(r.adjusted(2, 2, -2, -2), 14));
                }
                const QString name = QString::fromStdString(displayName(style));
                const QFont font = studioFont(TextStyle::subheadline, QFont::DemiBold);
                const QColor text =
                    (v.isPending ? SystemColor::secondaryLabel : SystemColor::primaryLabel).resolve(look);
                const QRectF inner = r.adjusted(12, 0, -12, 0);
                const bool rtl = b.layoutDirection() == Qt::RightToLeft;
                // The room reserved after the name. For loading it is a gap of 7, the spinner and
                // its gap, which bring the percent text to 7 + 16 = 23, and then the text with 1
                // to spare. A failed version needs 7 + 13 = 20 for its triangle, a pending one 7 +
                // 11 = 18 for its spinner. These sums have to follow the drawing code below.
                double loadingWidth = 0;
                QString percent;
                QFont percentFont = studioFont(TextStyle::caption2, QFont::Bold);
                if (v.isLoading) {
                    percent = qs(v.percentText);
                    loadingWidth = 12 + 5 + QFontMetricsF(percentFont).horizontalAdvance(percent) + 7;
                } else if (v.isFailed) {
                    loadingWidth = 7 + 13;
                } else if (v.isPending) {
                    loadingWidth = 7 + 11;
                }
                // The name takes its natural width plus 1 against rounding, but no more than the
                // marks leave, and at least 10 in a very narrow button. drawFittedText then
                // shrinks or elides it to that width.
                const double nameWidth = std::min(QFontMetricsF(font).horizontalAdvance(name) + 1,
                                                  std::max(10.0, inner.width() - loadingWidth));
                const double total = nameWidth + loadingWidth;
                // Centres the name and its marks as one group. With 126 inside, a name of 60 and a
                // spinner's 18 make 78, so the group starts at (126 - 78) / 2 = 24. The maximum
                // keeps a group that is too wide from starting outside.
                const double start = std::max(0.0, (inner.width() - total) / 2);
                p.setPen(text);
                drawFittedText(p, leadingRect(inner, start, nameWidth, r.top(), r.height(), rtl), name, font,
                               0.8, Qt::AlignLeading | Qt::AlignVCenter, b.layoutDirection());
                if (v.isFailed)
                    paintIcon(p, leadingRect(inner, start + nameWidth + 7, 13, r.center().y() - 6.5, 13, rtl),
                              "exclamationmark.triangle.fill", SystemColor::orange.resolve(look));
                if (v.isPending)
                    StudioSpinner::paintSpinner(
                        p, leadingRect(inner, start + nameWidth + 7, 11, r.center().y() - 5.5, 11, rtl),
                        SystemColor::secondaryLabel.resolve(look), spinnerPhase_);
                if (v.isLoading) {
                    const QColor secondary = SystemColor::secondaryLabel.resolve(look);
                    const double x = start + nameWidth + 7;
                    StudioSpinner::paintSpinner(p, leadingRect(inner, x, 11, r.center().y() - 5.5, 11, rtl),
                                                secondary, spinnerPhase_);
                    p.setPen(secondary);
                    // drawFittedText left the name's font on the painter, so the percent font,
                    // with which the room was measured, is set here.
                    p.setFont(percentFont);
                    p.drawText(leadingRect(inner, x + 16, loadingWidth - 16, r.top(), r.height(), rtl),
                               int(QStyle::visualAlignment(b.layoutDirection(),
                                                           Qt::AlignLeading | Qt::AlignVCenter)),
                               percent);
                }
            },
            QSize(120, int(std::ceil(QFontMetricsF(studioFont(TextStyle::subheadline)).height())) + 20),
            this);
        // The length is passed along with the data, so the identifier need not end in a null
        // character.
        button->setObjectName(QString::fromUtf8(identifier(style).data(), int(identifier(style).size())));
        connect(button, &QAbstractButton::clicked, this, [this, style] {
            // The state is asked for again at the click, so a version that cannot be selected at
            // that moment is not reported.
            if (presentation(style).isSelectable && onSelect_) onSelect_(style);
        });
        // Two buttons to a row: index 2 goes to row 1, column 0. QGridLayout mirrors the columns
        // itself in right-to-left layouts, so no leadingRect is needed.
        grid->addWidget(button, index / 2, index % 2);
        buttons_[style] = button;
        ++index;
    }
    column->addLayout(grid);
}

// Painting, clicks, setValues and the timer all derive a version's state here from values_, so
// they agree with each other.
VersionButtonPresentation DynamicsStylePickerView::presentation(DynamicsStyle style) const {
    return versionButtonPresentation(style, values_);
}

void DynamicsStylePickerView::setValues(VersionPickerValues values) {
    // Has to come first, because every call of presentation below reads values_.
    values_ = std::move(values);
    title_->setTextOpacity(values_.isEnabled ? 1 : 0.48);
    title_->setText(qtText("controls.masterVersion"));
    bool anyLoading = false;
    for (auto& [style, button] : buttons_) {
        const auto v = presentation(style);
        button->setEnabled(v.isSelectable);
        button->opacity = v.opacity;
        button->setAccessibleName(QString::fromStdString(displayName(style)) +
                                  (v.isLoading ? " " + qs(v.percentText) : QString()));
        // A version that could not be rendered says so (a plain unavailable one has no help text).
        const QString failure =
            v.isFailed ? qtText("error.masterVersionCreateFailed", {{"version", displayName(style)}})
                       : QString();
        // A switch still being read says it is on its way, the version heard stays the one selected.
        const QString pending =
            v.isPending ? qtText("previewSource.pending", {{"source", displayName(style)}}) : QString();
        // When the version is neither failed nor pending both texts are empty, which clears the
        // help left from an earlier state. Failure goes before pending.
        button->setToolTip(v.isFailed ? failure : pending);
        button->setAccessibleDescription(v.isFailed ? failure : pending);
        anyLoading |= v.isLoading || v.isPending;
        // The binding sets the values at every refresh of the studio, many a second while a song renders.
        if (auto it = shown_.find(style); it == shown_.end() || !(it->second == v)) {
            // A version without an entry in shown_ counts as changed, so the first call repaints
            // every button.
            shown_[style] = v;
            button->update();
        }
    }
    // Each turn repaints the loading buttons (and a scrim above them, when one covers the picker).
    const bool spin = anyLoading && !values_.isCovered;
    // Zero means that no timer runs, so repeated calls do not start a second one. At 80 ms a step,
    // the 12 phases make a turn in 960 ms.
    if (spin && !spinnerTimer_) spinnerTimer_ = startTimer(80);
    if (!spin && spinnerTimer_) {
        killTimer(spinnerTimer_);
        // Without the reset the next loading version would find a timer id already set and its
        // spinner would stand still.
        spinnerTimer_ = 0;
    }
}

void DynamicsStylePickerView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinnerTimer_) return;
    // The phase runs from 0 to 11 and then starts over. It is shared, so all spinners in the
    // picker turn together.
    spinnerPhase_ = (spinnerPhase_ + 1) % 12;
    for (auto& [style, button] : buttons_)
        if (const auto v = presentation(style); v.isLoading || v.isPending) button->update();
}

// --- Delivery presets ----------------------------------------------------------------------------------

DeliveryPresetGridView::DeliveryPresetGridView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new StudioLabel(qtText("controls.deliveryPreset.title"), studioFont(TextStyle::headline),
                                  LabelTone::primary, this);
    headerValue_ =
        new StudioLabel({}, studioFont(TextStyle::subheadline, QFont::DemiBold), LabelTone::secondary, this);
    headerValue_->setMinimumScale(0.8);
    header->addWidget(title);
    header->addStretch(1);
    header->addSpacing(8);
    header->addWidget(headerValue_);
    column->addLayout(header);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (MasteringDeliveryPreset preset : allMasteringDeliveryPresets) {
        auto* button = new PaintedButton(
            [this, preset](QPainter& p, const QRectF& r, const PaintedButton& b) {
                const Appearance look = appearanceOf(&b);
                // An empty selected_ highlights no preset; the optional is tested before it is
                // read.
                const bool selected = selected_ && *selected_ == preset;
                const bool rtl = b.layoutDirection() == Qt::RightToLeft;
                const QPainterPath shape = continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 14);
                p.fillPath(shape, (selected ? StudioPalette::controlSelectedFill : StudioPalette::controlFill)
                                      .resolve(look));
                p.setPen(QPen(selected ? withAlpha(SystemColor::cyan.resolve(look), 0.42)
                                       : StudioPalette::controlStroke.resolve(look),
                              1));
                p.drawPath(shape);
                const QRectF inner = r.adjusted(8, 0, -8, 0);
                const QFont titleFont = studioFont(TextStyle::caption, QFont::Bold);
                const QFont targetFont = studioFont(TextStyle::caption2, QFont::DemiBold);
                const double h1 = QFontMetricsF(titleFont).height();
                const double h2 = QFontMetricsF(targetFont).height();
                // Centres the two lines and the gap of 3 as a block. With lines of 15 and 13 in a
                // height of 42 the block is 31 high, so it starts at 21 - 15.5 = 5.5 and the
                // second line at 23.5.
                const double top = r.center().y() - (h1 + 3 + h2) / 2;
                p.setPen(SystemColor::primaryLabel.resolve(look));
                drawFittedText(p, QRectF(inner.left(), top, inner.width(), h1),
                               qs(viewText(titleKey(preset))), titleFont, 0.78,
                               Qt::AlignHCenter | Qt::AlignVCenter, b.layoutDirection());
                p.setPen(SystemColor::secondaryLabel.resolve(look));
                drawFittedText(p, QRectF(inner.left(), top + h1 + 3, inner.width(), h2),
                               readout(qs(deliveryPresetTargetText(preset, rtl)), rtl), targetFont, 0.75,
                               Qt::AlignHCenter | Qt::AlignVCenter, b.layoutDirection());
            },
            QSize(120, 42), this);
        button->setObjectName(QString::fromUtf8(rawValue(preset).data(), int(rawValue(preset).size())));
        button->setAccessibleName(qs(viewText(titleKey(preset))));
        // Only reports the choice; the highlight moves when the owner calls setSelected.
        connect(button, &QAbstractButton::clicked, this, [this, preset] {
            if (onSelect_) onSelect_(preset);
        });
        grid->addWidget(button, index / 2, index % 2);
        buttons_[preset] = button;
        ++index;
    }
    column->addLayout(grid);
    setSelected(std::nullopt);
}

void DeliveryPresetGridView::setSelected(std::optional<MasteringDeliveryPreset> preset) {
    // Set before the early return, so the header is refreshed even when the selection stays the
    // same.
    headerValue_->setText(qs(deliveryPresetHeaderText(preset)));
    if (selectionShown_ && preset == selected_) return;  // set at every refresh of the studio
    selected_ = preset;
    // Tells "nothing selected" from "nothing shown yet": the constructor's call with an empty
    // preset can equal the initial selected_ and would otherwise return early.
    selectionShown_ = true;
    // All buttons repaint, since both the one losing the highlight and the one gaining it change.
    for (auto& [p, button] : buttons_) button->update();
}

}  // namespace zantoro::views
