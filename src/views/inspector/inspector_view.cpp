/*
 * Builds the mastering inspector's column once, then keeps it in step with plain values. Data
 * comes in through setValues, which stores it and hands each control its part; setPeakReadings is
 * the short way for the meters alone. Edits go out through the callbacks in actions_ and leave
 * values_ untouched until the next setValues. Sliders are matched to inspectorSliderRows() by
 * index, and the scroll position decides whether the reset row floats as a card. The gallery part
 * at the end renders the view in fixed states on a shared virtual clock.
 */
#include "views/inspector/inspector_view.h"

#include <QEvent>
#include <QVariantAnimation>

#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/inspector/studio_slider.h"
#include "views/look/action_buttons.h"
#include "views/look/colour_math.h"
#include "views/look/shapes.h"
#include "views/look/slim_scroll_bar.h"
#include "views/look/studio_look.h"
#include "views/view_text.h"

namespace zantoro::views {

// The reset button's row: no background at rest; a raised card with a shadow once the controls have
// scrolled under it.
class InspectorResetRow : public QWidget {
    // Height kept under the floating card. apply() adds it to the bottom margin and paintEvent()
    // takes it off the card, both scaled by amount_, so the button keeps the same distance to the
    // card's upper and lower edges.
    static constexpr double kShadowRoom = 12;

public:
    explicit InspectorResetRow(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        button_ = new StudioActionButton(ActionButtonKind::secondary,
                                         qtText("controls.resetMasteringOptions"), this);
        button_->setIconName("arrow.counterclockwise.circle");
        button_->setObjectName("resetControls");
        layout_->addWidget(button_);
        // The card and its insets ease in and out over 0.16 s.
        animation_.setDuration(160);
        animation_.setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(&animation_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) { apply(v.toDouble()); });
        // Puts the layout at its resting state; until margins are set, a QVBoxLayout uses the
        // style's own.
        apply(0);
    }
    // Turns the card on or off. A call with the present state does nothing, so a running animation
    // is not restarted by it.
    void setFloating(bool floating) {
        if (floating == floating_) return;
        floating_ = floating;
        animation_.stop();
        // A row that is not on screen takes its final look at once, with no animation to run
        // unseen.
        if (!isVisible()) {
            apply(floating ? 1 : 0);
            return;
        }
        // Starting from amount_ lets a change of direction halfway, say at 0.4, go on from there
        // without a jump. Both ends are doubles because QVariantAnimation interpolates between
        // values of one type.
        animation_.setStartValue(amount_);
        animation_.setEndValue(floating ? 1.0 : 0.0);
        animation_.start();
    }
    bool isFloating() const { return floating_; }
    // Jumps to the end state that floating_ already names, for callers that need a settled picture
    // without waiting. It does no harm when nothing is running.
    void finishAnimation() {
        animation_.stop();
        apply(floating_ ? 1 : 0);
    }
    StudioActionButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (amount_ <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One opacity for shadow, fill and outline, so the card fades in as a whole while its
        // margins grow.
        p.setOpacity(amount_);
        const Appearance look = appearanceOf(this);
        // The row keeps room below the card for its shadow (outside the row it would be clipped).
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadowRoom * amount_);
        QColor shadow = StudioPalette::cardShadow.resolve(look);
        shadow.setAlphaF(shadow.alphaF() * 0.45f);
        paintShadow(p, card, 16, ShadowSpec{shadow, 14, QPointF(0, 9)});
        const QPainterPath path = continuousRoundedRect(card, 16);
        p.fillPath(path, StudioPalette::raisedControlFill.resolve(look));
        p.setPen(QPen(StudioPalette::cardStroke.resolve(look), 1));
        p.drawPath(path);
    }

private:
    // Applies one step of the transition, from 0 at rest to 1 floating. At 0.5 the insets are 8
    // and the bottom margin 14; at 1 they are 16 and 28, which makes the row 44 taller than at
    // rest.
    void apply(double amount) {
        amount_ = amount;
        const int inset = static_cast<int>(std::lround(16 * amount));
        const int below = static_cast<int>(std::lround((16 + kShadowRoom) * amount));
        layout_->setContentsMargins(inset, inset, inset, below);
        updateGeometry();  // the column gives the row its new height
        update();
    }
    QVBoxLayout* layout_;
    StudioActionButton* button_;
    QVariantAnimation animation_;
    bool floating_ = false;
    double amount_ = 0;
};

// Shows the control rows faded to 48 % while they cannot be edited: what lies under the rows (the card over
// its shadow and the window's background) is laid over them at 52 %. Painted over the rows instead of an
// opacity effect on them, which renders the whole column offscreen and blends it back at every repaint
// inside it (a busy track's readings and an export's progress repaint it many times a second); this way a
// repaint inside the rows costs one fill of the repainted part.
class ControlRowsDim : public QWidget {
public:
    // The veil's alpha is the rest, 0.52, so a pixel ends up as 0.48 of the row and 0.52 of the
    // card colour, as real opacity would give. versionButtonPresentation uses the same 0.48 for a
    // disabled picker; keep the two alike if they are to match.
    static constexpr double kRowsOpacity = 0.48;

    // The veil is a child of the rows' widget but stands in no layout, so it follows that widget's
    // size through the event filter. Mouse events pass through to whatever lies below, and it
    // starts hidden until setValues decides.
    explicit ControlRowsDim(QWidget* rows) : QWidget(rows) {
        setObjectName("controlRowsDim");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        rows->installEventFilter(this);
        setGeometry(rows->rect());
        hide();
    }

    // The card's colour where the rows stand, as a person sees it (the background's glows are faint enough
    // under the card to leave out).
    static QColor underRows(Appearance look) {
        // Composited from the back to the front: window, then shadow, then card fill. Another
        // order would give another colour wherever the upper layers are translucent.
        const Rgba window = StudioPalette::backgroundGradientMid.rgba(look);
        const Rgba shadowed = compositeOver(StudioPalette::cardShadow.rgba(look), window);
        return compositeOver(StudioPalette::cardFill.rgba(look), shadowed).toQColor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a resize matters: as a child at the origin, the veil moves along with its parent by
        // itself. The base class's result lets the event go on to the rows.
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent* event) override {
        QColor veil = underRows(appearanceOf(this));
        veil.setAlphaF(static_cast<float>(1 - kRowsOpacity));
        QPainter p(this);
        // Fills only the part being repainted, which keeps frequent small updates cheap.
        p.fillRect(event->rect(), veil);
    }
};

InspectorView::InspectorView(const Clock& clock, Scheduler& scheduler, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    picker_ = new DynamicsStylePickerView(this);
    auto* pickerBox = new QVBoxLayout;
    pickerBox->setContentsMargins(4, 4, 4, 0);
    pickerBox->addWidget(picker_);
    column->addLayout(pickerBox);
    // This callback and the ones below look into actions_ when they run, not when they are
    // connected. Actions set or replaced after construction therefore take effect, and one that is
    // not set is passed over.
    picker_->setOnSelect([this](DynamicsStyle s) {
        if (actions_.selectMasterVersion) actions_.selectMasterVersion(s);
    });

    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(4, 0, 4, 0);
    dividerBox->addWidget(new StudioDivider(this));
    column->addLayout(dividerBox);

    resetRow_ = new InspectorResetRow(this);
    column->addWidget(resetRow_);
    applyResetRowInset();
    connect(resetRow_->button(), &QAbstractButton::clicked, this, [this] {
        if (actions_.resetControls) actions_.resetControls();
    });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("inspectorScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Content taller than the column scrolls, and the bar shows that there is more below.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimVerticalScrollBar(scroll_);
    // The content's height follows its width (wrapping subtitles), which a resizable scroll area does
    // not ask for; the view sizes it itself.
    scroll_->setWidgetResizable(false);
    // A new viewport width changes how the texts wrap, so the view has to hear of each viewport
    // resize to size the content again.
    scroll_->viewport()->installEventFilter(this);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* contentBox = new QVBoxLayout(content);
    contentBox->setContentsMargins(4, 4, 4, 24);  // room for the card's shadow
    auto* card = new StudioCard(30, content);
    contentBox->addWidget(card);
    contentBox->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the window background shows through
    content_ = content;

    auto* cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(20, 20, 20, 20);
    cardBox->setSpacing(20);
    toolbar_ = new ControlsUtilityToolbar(card);
    // The order must be copy, paste, save, open, as in ControlsUtilityToolbar::Actions. All four
    // have the same type, so swapped entries would still compile.
    toolbar_->setActions({[this] {
                              if (actions_.copySettings) actions_.copySettings();
                          },
                          [this] {
                              if (actions_.pasteSettings) actions_.pasteSettings();
                          },
                          [this] {
                              if (actions_.savePreset) actions_.savePreset();
                          },
                          [this] {
                              if (actions_.openPreset) actions_.openPreset();
                          }});
    cardBox->addWidget(toolbar_);
    cardBox->addWidget(new StudioDivider(card));

    // Parent of all that is locked together: disabling this one widget disables the presets,
    // sliders and ceiling row inside it, and the veil covers exactly its area. The toolbar stands
    // outside and is enabled separately.
    group_ = new QWidget(card);
    group_->setObjectName("controlRows");
    auto* rows = new QVBoxLayout(group_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(20);
    cardBox->addWidget(group_);

    presets_ = new DeliveryPresetGridView(group_);
    presets_->setOnSelect([this](MasteringDeliveryPreset p) {
        if (actions_.applyDeliveryPreset) actions_.applyDeliveryPreset(p);
    });
    rows->addWidget(presets_);

    // Each row must add exactly one slider to sliders_, in table order, because slider() and
    // setValues() use the same index for both. Skipping a row here would shift all the later ones.
    for (const InspectorSliderRow& row : inspectorSliderRows()) {
        if (row.dividerBefore) rows->addWidget(new StudioDivider(group_));
        auto* slider = new StudioSlider(clock, scheduler, group_);
        slider->setTitle(qtText(row.titleKey));
        slider->setSubtitle(qtText(row.subtitleKey));
        if (!row.helpKey.empty()) slider->setHelpText(qtText(row.helpKey));
        slider->setRange(row.lower, row.upper, row.step);
        slider->setCommitInterval(StudioSliderModel::kInspectorCommitInterval);
        const SliderValueText kind = row.valueText;
        // The strength text needs the reference and the layout direction, and both are read at
        // each call. With a reference of 1, a slider at 1.5 reads as stronger by +0.5, and after a
        // new render the same position can read differently.
        slider->setFormat([this, kind](double v) {
            return sliderValueText(kind, v, values_.resetOptions.masteringStrength, isRightToLeft());
        });
        const auto field = row.field;
        const bool ambience = row.isAmbience;
        slider->setOnValueWritten([this, field, ambience](double v) {
            // An ambience value goes to setAmbienceDepth or nowhere: if that action is not set, it
            // does not fall back to a plain field write.
            if (ambience) {
                if (actions_.setAmbienceDepth) actions_.setAmbienceDepth(v);
            } else if (actions_.setMasteringOption) {
                actions_.setMasteringOption(field, v);
            }
        });
        slider->setOnEditingEnded([this] {
            if (actions_.commitMasteringControlChange) actions_.commitMasteringControlChange();
        });
        // The title key doubles as a name to find the slider by, for example controls.air.title.
        // The length is passed along because a string_view need not end in a null character.
        slider->setObjectName(QString::fromUtf8(row.titleKey.data(), int(row.titleKey.size())));
        rows->addWidget(slider);
        sliders_.push_back(slider);
        // The ceiling row and the pills belong right under the loudness slider. They are created
        // nowhere else, and setValues() uses both without a check, so the table must keep its
        // loudness row.
        if (row.field == &MasteringOptions::loudness) {
            truePeak_ = new TruePeakCeilingRow(group_);
            truePeak_->setTexts(qtText("controls.truePeak.title"), qtText("controls.truePeak.subtitle"),
                                qtText("help.truePeakPlatform"));
            truePeak_->setOnValueChosen([this](double v) {
                if (actions_.setMasteringOption)
                    actions_.setMasteringOption(&MasteringOptions::truePeakDbTP, v);
            });
            rows->addWidget(truePeak_);
            pills_ = new PeakPillsView(group_);
            rows->addWidget(pills_);
        }
    }

    dim_ = new ControlRowsDim(group_);
    // Qt stacks a new child above its siblings, so a widget added to group_ after this would show
    // undimmed unless the veil is raised again.
    dim_->raise();  // above every row

    // Scrolled means more than 8 pixels down: at offset 8 the row still rests, at 9 it floats. The
    // small slack keeps the card from appearing at the slightest movement.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int offset) { setScrolled(-offset < -8); });
    // Must come last, since setValues() reaches into every control made above. It brings them all
    // to the state of the initial values_.
    setValues(values_);
}

bool InspectorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitContent();
    return QWidget::eventFilter(watched, event);
}

// Gives the content the viewport's width and the height its layout needs at that width, but never
// less than the layout's minimum. The cached sizes are dropped first so that changed texts are
// measured again. Resizing the content also makes the scroll area renew its scroll range.
void InspectorView::fitContent() {
    const int width = scroll_->viewport()->width();
    QLayout* layout = content_->layout();
    layout->invalidate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    content_->resize(width, std::max(height, layout->totalMinimumSize().height()));
}

void InspectorView::finishAnimations() {
    resetRow_->finishAnimation();
}

QAbstractButton* InspectorView::resetButton() const {
    return resetRow_->button();
}

// Finds the slider by the option it edits. An option without a slider, such as truePeakDbTP, gives
// null.
StudioSlider* InspectorView::slider(double MasteringOptions::*field) const {
    const auto& rows = inspectorSliderRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].field == field) return sliders_[i];
    return nullptr;
}

// Called at every change of the scroll bar, so it leaves at once unless the threshold was crossed.
// scrolled_ has to be set before applyResetRowInset(), which reads it.
void InspectorView::setScrolled(bool scrolled) {
    if (scrolled == scrolled_) return;
    scrolled_ = scrolled;
    resetRow_->setFloating(scrolled);
    applyResetRowInset();
    resetRow_->raise();
}

void InspectorView::applyResetRowInset() {
    // At rest the button lines up with the picker and the divider (4 pt in); floating, the card's own
    // insets take over.
    const int side = scrolled_ ? 0 : 4;
    // These are the widget's own margins, which add to those of the row's layout: 4 + 0 at rest, 0
    // + 16 when fully floating. The card is painted from rect() and so ignores them.
    resetRow_->setContentsMargins(side, 0, side, 0);
}

// Updates the pills without touching any other control, as readings change far more often than
// settings. They are stored in values_ as well, so that it stays the full picture of what is
// shown.
void InspectorView::setPeakReadings(double clipperShaveDb, double limiterGainReductionDb) {
    values_.clipperShaveDb = clipperShaveDb;
    values_.limiterGainReductionDb = limiterGainReductionDb;
    pills_->setReadings(clipperShaveDb, limiterGainReductionDb);
}

void InspectorView::setValues(const InspectorValues& values) {
    // Stored before any control is updated, because the sliders' format callback reads the
    // reference strength from values_. The constructor passes values_ itself, which makes this a
    // self-assignment.
    values_ = values;
    const bool editable = values.canEditMasteringSettings;
    // The picker follows its own isEnabled in versions, not canEditMasteringSettings, so versions
    // can stay selectable while the rows are locked.
    picker_->setValues(values.versions);
    resetRow_->button()->setEnabled(editable && values.controlsDifferFromRenderedMaster);
    toolbar_->setEnabled(editable);
    group_->setEnabled(editable);
    dim_->setVisible(!editable);
    // The highlighted preset is worked out anew from loudness and ceiling, not remembered from the
    // last click. Moving either away from a preset's targets therefore clears it by itself.
    presets_->setSelected(matchingDeliveryPreset(values.options.loudness, values.options.truePeakDbTP));
    truePeak_->setValue(values.options.truePeakDbTP);
    truePeak_->setResetValue(values.resetOptions.truePeakDbTP);
    pills_->setReadings(values.clipperShaveDb, values.limiterGainReductionDb);
    const auto& rows = inspectorSliderRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Member access binds tighter than the pointer-to-member operator, so this reads the
        // option named by rows[i].field out of resetOptions. The next line does the same with the
        // current options.
        sliders_[i]->setResetValue(values.resetOptions.*rows[i].field);
        sliders_[i]->setValue(values.options.*rows[i].field);
    }
}

}  // namespace zantoro::views

// --- Gallery -------------------------------------------------------------------------------------------

#include <QApplication>
#include <QMenu>

#include "views/controls/gallery_host.h"
#include "views/controls/help_badge.h"

namespace zantoro::views {
namespace {

// One clock for all the shots. It is static because the inspectors are handed a reference to it,
// which a local clock would not outlive.
VirtualClock& shotClock() {
    static VirtualClock clock;
    return clock;
}

ManualScheduler& shotScheduler() {
    // Calling shotClock() here finishes the clock's construction first. Static objects are
    // destroyed in reverse order, so the clock also outlives the scheduler.
    static ManualScheduler scheduler(shotClock());
    return scheduler;
}

InspectorValues editableValues() {
    InspectorValues v;
    v.canEditMasteringSettings = true;
    v.versions.isEnabled = true;
    // Ready with progress 1.0 counts as done: versionButtonPresentation treats only progress below
    // 1 as loading.
    for (DynamicsStyle s : allDynamicsStyles)
        v.versions.buttonStates[s] = {MasterVersionAvailability::ready, 1.0};
    return v;
}

// The whole column in one image: the shot grows (or shrinks) until the card fits without scrolling, however
// long the language's texts make it.
void fitWholeColumn(QWidget* view) {
    auto* inspector = static_cast<InspectorView*>(view);
    QScrollArea* scroll = inspector->scrollArea();
    // Resizing can change the wrapping or hide the scroll bar, which changes the height again, so
    // it is measured anew up to four times. A negative difference shrinks the window.
    for (int pass = 0; pass < 4; ++pass) {
        const int extra = scroll->widget()->height() - scroll->viewport()->height();
        if (extra == 0 && !scroll->verticalScrollBar()->isVisible()) return;
        QWidget* host = inspector->window();
        host->resize(host->width(), host->height() + extra);
        host->layout()->activate();
        // Delivers the posted layout and resize events, so that the next pass measures the new
        // sizes and not the old ones.
        QApplication::processEvents();
    }
}

QImage renderInspector(const gallery::ShotContext& context, const InspectorValues& values) {
    // Runs before the inspector is built, because the constructor looks up its texts once and does
    // not ask for them again.
    prepareShot(context);
    auto* inspector = new InspectorView(shotClock(), shotScheduler());
    inspector->setValues(values);
    return renderShot(context, inspector, QSize(360, 2080), 16, fitWholeColumn);
}

QImage inspectorDefaults(const gallery::ShotContext& context) {
    return renderInspector(context, InspectorValues{});
}

QImage inspectorMoved(const gallery::ShotContext& context) {
    InspectorValues v = editableValues();
    MasteringOptions& o = v.options;
    o.loudness = -14;
    o.truePeakDbTP = -1;
    o.masteringStrength = 1.5;
    // Half a step on purpose visible in the rounding: percentValueText turns 42.5 into 43%.
    o.ambienceDepth = 42.5;
    o.toneTilt = -1.25;
    o.presence = 0.8;
    o.harshnessControl = 3.4;
    o.bassWeight = -0.5;
    o.bassTightness = 2;
    o.lowMidCleanup = 1.1;
    o.vocalFocus = -2.2;
    o.stereoWidth = -35;
    o.air = 2.05;
    o.warmth = 4.5;
    o.dynamics = DynamicsStyle::punchier;
    v.versions.selected = DynamicsStyle::punchier;
    v.controlsDifferFromRenderedMaster = true;
    v.limiterGainReductionDb = 2.4;
    // Below the 0.15 threshold, so the clipper pill is inactive beside the active limiter pill at
    // 2.4.
    v.clipperShaveDb = 0.1;
    return renderInspector(context, v);
}

QImage inspectorVersionsLoading(const gallery::ShotContext& context) {
    InspectorValues v = editableValues();
    v.versions.buttonStates[DynamicsStyle::neutral] = {MasterVersionAvailability::loading, 0.42};
    // Loading without any progress, and no loadingProgress callback to ask, reads 0%, next to the
    // 42% of the entry above. The unavailable version below dims to 0.42.
    v.versions.buttonStates[DynamicsStyle::punchier] = {MasterVersionAvailability::loading, std::nullopt};
    v.versions.buttonStates[DynamicsStyle::denser] = {MasterVersionAvailability::unavailable, std::nullopt};
    return renderInspector(context, v);
}

}  // namespace

ZANTORO_GALLERY_SHOT_IN(inspectorDefaults, "inspector-defaults", ({"de"}), inspectorDefaults);
ZANTORO_GALLERY_SHOT_IN(inspectorMoved, "inspector-controls-moved", ({"de"}), inspectorMoved);
QImage inspectorScrolled(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* inspector = new InspectorView(shotClock(), shotScheduler());
    InspectorValues v = editableValues();
    v.controlsDifferFromRenderedMaster = true;
    v.options.loudness = -9.5;
    inspector->setValues(v);
    return renderShot(context, inspector, QSize(360, 760), 16, [inspector](QWidget*) {
        // Well past the 8 pixels, so the reset row starts to float. The animation is then finished
        // by hand, because the image is to show the full card and not a frame on the way.
        inspector->scrollArea()->verticalScrollBar()->setValue(240);
        inspector->finishAnimations();
    });
}

ZANTORO_GALLERY_SHOT_IN(inspectorScrolled, "inspector-scrolled-reset-card", ({"de"}), inspectorScrolled);
ZANTORO_GALLERY_SHOT_IN(inspectorVersionsLoading, "inspector-versions-loading", ({"de"}),
                        inspectorVersionsLoading);

namespace {

// Dense chosen while Balanced plays: its audio is still being read, Punchy is still rendering.
QImage inspectorVersionSwitchPending(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* picker = new DynamicsStylePickerView;
    VersionPickerValues values;
    values.isEnabled = true;
    values.selected = DynamicsStyle::moreDynamic;
    values.pending = DynamicsStyle::denser;
    // Ready without progress, so the pending version is outlined and not shown as loading. Only
    // the version changed below gets a percentage.
    for (DynamicsStyle version : allDynamicsStyles)
        values.buttonStates[version] = {MasterVersionAvailability::ready, std::nullopt};
    values.buttonStates[DynamicsStyle::punchier] = {MasterVersionAvailability::loading, 0.42};
    picker->setValues(values);
    return renderShot(context, picker, QSize(328, 140), 16);
}

}  // namespace

ZANTORO_GALLERY_SHOT_IN(inspectorVersionSwitchPending, "inspector-version-switch-pending", ({"de", "ja"}),
                        inspectorVersionSwitchPending);

namespace {

// The ceiling menu open under its button and the help of the true-peak row open beside its badge, both
// floating over the column as they do on screen. They are windows of their own, so they are grabbed apart
// and laid over the image; the shot widens on the trailing side to hold the help.
QImage inspectorCeilingMenuAndHelp(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* inspector = new InspectorView(shotClock(), shotScheduler());
    InspectorValues v = editableValues();
    v.options.truePeakDbTP = -1;
    v.resetOptions.truePeakDbTP = -1;
    inspector->setValues(v);
    const Appearance look = context.dark ? Appearance::dark : Appearance::light;
    const bool rtl = context.rightToLeft;
    // A grabbed window and its place in the host's coordinates, kept until the column's own image
    // exists.
    struct Floating {
        QImage image;
        QRect rect;
    };
    std::vector<Floating> floating;
    const QImage column = renderShot(context, inspector, QSize(360, 1000), 16, [&](QWidget* view) {
        fitWholeColumn(view);
        TruePeakCeilingRow* row = static_cast<InspectorView*>(view)->truePeakRow();
        QWidget* host = view->window();
        // The menu is built but never shown. Polishing and adjusting the size by hand give it the
        // style and dimensions that showing it would, which the grab and the placement below rely
        // on.
        QMenu* menu = row->buildMenu();
        applyStudioAppearance(menu, look);
        menu->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        menu->ensurePolished();
        menu->adjustSize();
        auto* badge = row->findChild<PlatformHelpBadge*>();
        badge->click();
        StudioPopover* popover = badge->popover();
        // Without a popover only the help is left out; the menu is still placed and grabbed.
        if (popover) {
            applyStudioAppearance(popover, look);
            popover->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
            // Room for the help beyond the column's trailing edge.
            const int badgeTrailing = rtl ? badge->mapTo(host, QPoint(0, 0)).x()
                                          : host->width() - badge->mapTo(host, QPoint(badge->width(), 0)).x();
            // The help needs its width, a gap of 6 and a margin of 16. With a width of 280 and 60
            // already free, the window grows by 280 + 22 - 60 = 242; when there is room enough, it
            // stays as it is.
            const int extra = std::max(0, popover->width() + 6 + 16 - badgeTrailing);
            // Holds the column at its present width on the leading side. Otherwise the layout
            // would stretch it into the space just made for the help.
            view->setFixedWidth(view->width());
            host->layout()->setAlignment(view, Qt::AlignLeading);
            host->resize(host->width() + extra, host->height());
            host->layout()->activate();
            QApplication::processEvents();
            const QSize size = popover->size();
            // Beside the badge with a gap of 6, centred on its height. It is mapped to the host
            // only after the widening, since in right-to-left layouts that moves the column.
            const QPoint local = rtl ? QPoint(-size.width() - 6, badge->height() / 2 - size.height() / 2)
                                     : QPoint(badge->width() + 6, badge->height() / 2 - size.height() / 2);
            if (context.image)
                floating.push_back({popover->grab().toImage(), QRect(badge->mapTo(host, local), size)});
            popover->close();
        }
        QAbstractButton* button = row->menuButton();
        // Opens 4 below the button with their leading edges in line, so in right-to-left layouts
        // the right edges meet.
        const QPoint menuAt =
            button->mapTo(host, QPoint(rtl ? button->width() - menu->width() : 0, button->height() + 4));
        if (context.image) floating.push_back({menu->grab().toImage(), QRect(menuAt, menu->size())});
    });
    QImage image = column;
    // A null image is handed back as it is, since a QPainter cannot paint on it.
    if (image.isNull()) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted in the order of collection: the help first, then the menu, which would lie on top if
    // they overlapped.
    for (const Floating& f : floating) {
        paintShadow(p, QRectF(f.rect), 14, ShadowSpec{QColor(0, 0, 0, 60), 18, QPointF(0, 8)});
        p.drawImage(f.rect.topLeft(), f.image);
    }
    return image;
}

}  // namespace

ZANTORO_GALLERY_SHOT(inspectorCeilingMenuAndHelp, "inspector-ceiling-menu-and-help",
                     inspectorCeilingMenuAndHelp);

}  // namespace zantoro::views
