/*
 * Builds the two cards of the stage and the export button, and renders sample pictures of them for
 * the gallery. Values flow down: a card's setValues spreads one plain struct over its child
 * widgets, and the hero card's setMeters refreshes the meters alone. User actions flow up through
 * the functions given to setActions. The export button keeps its own state and runs a timer only
 * while an export is shown and its spinner is wanted. The shot functions at the end fill the same
 * widgets with fixed data.
 */
#include "views/stage/stage_cards.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

#include "model/display_formatting.h"
#include "views/controls/gallery_host.h"
#include "views/controls/studio_label.h"
#include "views/look/action_buttons.h"
#include "views/look/artwork_tile.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/typography.h"
#include "views/stage/track_notes.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

// A caption with a 12 pt symbol at its leading edge; the text shrinks to 0.86 before it is cut. The hero
// card's facts (durations, formats, sizes) read left to right in every language; a sentence, such as the
// note that a master could not reach its loudness target, reads in the window's own direction.
class SymbolLabel : public StudioLabel {
public:
    // Governs the text only. The symbol moves to the window's leading edge in both cases.
    enum class Text { leftToRight, windowDirection };

    SymbolLabel(std::string symbol, const AdaptiveColor& symbolColour, Text text, QWidget* parent)
        : StudioLabel({}, studioFont(TextStyle::caption, QFont::Medium), LabelTone::secondary, parent),
          symbol_(std::move(symbol)),
          symbolColour_(symbolColour),
          text_(text) {
        setMinimumScale(0.86);
        setIndent(0);
        // Reads text_, so it has to wait until the members are set; later changes of direction
        // arrive through changeEvent.
        applyDirection();
    }
    // The 16 is the symbol's 12 plus a gap of 4, the same width that applyDirection reserves as a
    // margin.
    QSize sizeHint() const override { return StudioLabel::sizeHint() + QSize(16, 0); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutDirectionChange) applyDirection();
        StudioLabel::changeEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        StudioLabel::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the symbol's 12 is 6, so in a label 20 high it starts at 4 and ends at 16. In a
        // right-to-left label 200 wide, x is 188, within the right margin of 16 that the text
        // stays out of.
        const double y = height() / 2.0 - 6;
        const double x = layoutDirection() == Qt::RightToLeft ? width() - 12 : 0;
        paintIcon(p, QRectF(x, y, 12, 12), symbol_, symbolColour_.resolve(appearanceOf(this)));
    }

private:
    void applyDirection() {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        setContentsMargins(rtl ? 0 : 16, 0, rtl ? 16 : 0, 0);
        // The ?: binds last: the text runs right to left only if it follows the window and the
        // window is right to left. Every other combination gives left to right.
        setTextDirection(text_ == Text::windowDirection && rtl ? Qt::RightToLeft : Qt::LeftToRight);
    }

    std::string symbol_;
    AdaptiveColor symbolColour_;
    Text text_;
};

}  // namespace

std::string loudnessShortfallText(const MasterLoudnessShortfall& shortfall, bool rightToLeft) {
    // Rounds to one decimal, so -8.04 reads -8.0. In a right-to-left sentence the number is
    // isolated as well, or its minus sign could be moved to the other side of the digits.
    auto number = [rightToLeft](double value) {
        const std::string text = formatNumber(value, 1);
        return rightToLeft ? leftToRightIsolated(text) : text;
    };
    return viewText("hero.loudnessTargetOutOfReach",
                    {{"achieved", number(shortfall.achievedLufs)}, {"target", number(shortfall.targetLufs)}});
}

ExportActionButton::ExportActionButton(QWidget* parent)
    : StudioActionButton(ActionButtonKind::primary, qtText("export.export"), parent) {
    setIconName("arrow.down.circle.fill");
    setMinimumWidth(102);
    setObjectName("export");
}

void ExportActionButton::setExporting(bool exporting) {
    // Called with every refresh of the card, so an unchanged state returns at once. An empty text
    // still goes through, to be filled in.
    if (exporting == exporting_ && !text().isEmpty()) return;
    exporting_ = exporting;
    setText(qtText(exporting ? "export.exporting" : "export.export"));
    applySpinner();
    // The two texts differ in length, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

// Only records the wish; applySpinner combines it with exporting_. Asking for a turning spinner
// while no export runs therefore starts no timer, but takes effect when setExporting(true)
// follows.
void ExportActionButton::setSpinnerRunning(bool running) {
    spinnerWanted_ = running;
    applySpinner();
}

void ExportActionButton::applySpinner() {
    // Each turn repaints the button and, above it, the overlay's translucent scrim.
    const bool run = exporting_ && spinnerWanted_;
    // A timer already running is left alone. Refreshes can come 20 a second, 50 ms apart, and
    // restarting an 80 ms timer each time would keep it from ever firing.
    if (run && !spinnerTimer_) spinnerTimer_ = startTimer(80);
    if (!run && spinnerTimer_) {
        killTimer(spinnerTimer_);
        // Zero stands for no timer, which is what isSpinnerRunning tests; Qt's timer ids are never
        // zero.
        spinnerTimer_ = 0;
    }
}

void ExportActionButton::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinnerTimer_) return;
    // Twelve steps of 80 ms make a cycle of 960 ms. The phase is kept when the timer stops, so the
    // spinner stands where it was and goes on from there.
    phase_ = (phase_ + 1) % 12;
    update();
}

void ExportActionButton::paintEvent(QPaintEvent* event) {
    if (!exporting_) {
        StudioActionButton::paintEvent(event);
        return;
    }
    // The primary look with a small white spinner where the symbol stands.
    const ActionButtonLook look = currentLook();
    // From here the button is drawn whole without the base class, so fill, text and opacity all
    // have to come from the look for the button to match its idle state.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(look.opacity);
    const QRectF bounds(rect());
    const bool rtl = isRightToLeft();
    const QPainterPath shape =
        continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), look.cornerRadius);
    // The gradient runs from the leading top corner to the trailing bottom one, so it is mirrored
    // in a right-to-left window.
    QLinearGradient g(rtl ? bounds.topRight() : bounds.topLeft(),
                      rtl ? bounds.bottomLeft() : bounds.bottomRight());
    g.setColorAt(0, look.fillStart.toQColor());
    g.setColorAt(1, look.fillEnd.toQColor());
    p.fillPath(shape, g);
    const QFont font = studioFont(look.textStyle, look.weight);
    const QFontMetricsF metrics(font);
    const QRectF content = bounds.adjusted(look.paddingHorizontal, 0, -look.paddingHorizontal, 0);
    const double side = std::round(metrics.height() * 0.8);
    // What is left for the text after the spinner and a gap of 8. With a content width of 100 and
    // a spinner of 14 that is 78; a button too narrow for both gives 0, not a negative width.
    const double room = std::max(0.0, content.width() - side - 8);
    const QString shown = elidedText(font, text(), room);
    const double textWidth = std::min(room, metrics.horizontalAdvance(shown));
    // Spinner, gap and text are centred as one group: 14 + 8 + 60 is 82, so the group starts 41
    // left of the centre.
    const double x = content.center().x() - (side + 8 + textWidth) / 2;
    // Right to left, the text takes the start of the group and the spinner goes after it, beyond
    // the gap.
    const QRectF spinner(rtl ? x + textWidth + 8 : x, bounds.center().y() - side / 2, side, side);
    const QRectF label(rtl ? x : x + side + 8, bounds.top(), textWidth, bounds.height());
    StudioSpinner::paintSpinner(p, spinner, look.text.toQColor(), phase_);
    p.setFont(font);
    p.setPen(look.text.toQColor());
    // The label is exactly as wide as the measured text, a fraction of a pixel included; one more
    // pixel on each side keeps rounding from cutting the outer letters.
    p.drawText(label.adjusted(-1, 0, 1, 0), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

HeroTrackCard::HeroTrackCard(QWidget* parent) : StudioCard(34, parent) {
    setObjectName("heroCard");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(16);
    artwork_ = new ArtworkTile(this);
    artwork_->setFixedSize(64, 64);
    row->addWidget(artwork_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(9);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(6);
    name_ = new StudioLabel({}, studioFont(21, QFont::Bold), LabelTone::primary, this);
    name_->setMinimumScale(0.82);
    name_->setWholeTextOnHover(true);
    name_->setObjectName("trackName");
    nameColumn->addWidget(name_);
    notes_ = new TrackNotesButton(this);
    nameColumn->addWidget(notes_);
    titleRow->addLayout(nameColumn, 1);
    titleRow->addSpacing(8);
    export_ = new ExportActionButton(this);
    titleRow->addWidget(export_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(10);
    // The order fixes what an index into facts_ means: 0 is the duration, 1 the format and 2 the
    // file size, as setValues fills them and factText reads them.
    const char* symbols[] = {"clock.fill", "waveform", "externaldrive.fill"};
    // The three facts stay together at the leading edge; the format, the longest, gives way first.
    for (int i = 0; i < 3; ++i) {
        facts_[i] =
            new SymbolLabel(symbols[i], SystemColor::secondaryLabel, SymbolLabel::Text::leftToRight, this);
        facts->addWidget(facts_[i]);
    }
    // Preferred lets the format shrink below its size hint, while Fixed holds the duration and the
    // size at theirs. The stretch after them takes the spare width.
    facts_[1]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    facts_[0]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    facts_[2]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    facts->addStretch(1);
    column->addLayout(facts);
    loudnessNote_ = new SymbolLabel("exclamationmark.triangle.fill", SystemColor::orange,
                                    SymbolLabel::Text::windowDirection, this);
    loudnessNote_->setObjectName("loudnessShortfall");
    // Stays hidden until setValues brings a shortfall; a hidden widget takes no room in the
    // column.
    loudnessNote_->hide();
    column->addWidget(loudnessNote_);
    meters_ = new LiveLevelMeterView(this);
    column->addWidget(meters_);
    row->addLayout(column, 1);

    // actions_ is read at the click, not when connecting, so the connection can be made here
    // before setActions and need not be made again after it. Without a download function the click
    // does nothing.
    connect(export_, &QAbstractButton::clicked, this, [this] {
        if (actions_.download) actions_.download();
    });
}

void HeroTrackCard::setActions(HeroCardActions actions) {
    actions_ = std::move(actions);
    // The editor passes the id along with the text, so the note is saved to the song it names
    // rather than to whichever one the card shows by then.
    notes_->setOnSave([this](const std::string& text, const Uuid& id) {
        if (actions_.saveNotes) actions_.saveNotes(text, id);
    });
    notes_->setDraftStore(actions_.notesDrafts);
}

void HeroTrackCard::setValues(const HeroCardValues& v) {
    artwork_->setTrack(v.track.id, v.track.waveformSeed, v.track.waveformValues.toDoubles(),
                       v.track.rmsWaveformValues.toDoubles());
    const QString name = QString::fromStdString(v.track.name);
    // A name reads in its own script's direction (a Latin name in an Arabic window is cut at its end).
    const Qt::LayoutDirection nameDirection = name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    // Set with every refresh (20 a second while playing); setting it repaints the label.
    if (nameDirection != nameDirection_) {
        nameDirection_ = nameDirection;
        name_->setTextDirection(nameDirection);
    }
    name_->setText(name);
    notes_->setTrack(v.track.id, v.track.name, v.track.notes);
    facts_[0]->setText(QString::fromStdString(formatDuration(v.track.duration)));
    facts_[1]->setText(QString::fromStdString(formatFactText(v.track.fileTypeLabel, v.playbackFormatLabel)));
    facts_[2]->setText(QString::fromStdString(v.track.fileSize));
    // Without a shortfall the old sentence stays in the label, but the label is hidden below, so
    // it is not seen.
    if (v.loudnessShortfall) {
        const QString note =
            QString::fromStdString(loudnessShortfallText(*v.loudnessShortfall, isRightToLeft()));
        loudnessNote_->setText(note);
        loudnessNote_->setToolTip(note);  // the whole sentence where a narrow card shortens it
    }
    loudnessNote_->setVisible(v.loudnessShortfall.has_value());
    export_->setEnabled(v.canDownload);
    // If an export starts under its overlay, this call may start the timer and the next one stops
    // it. Both run before control returns to the event loop, so the spinner does not step in
    // between.
    export_->setExporting(v.isExporting);
    export_->setSpinnerRunning(!v.isUnderExportOverlay);
    setMeters(v.levelMeters);
}

void HeroTrackCard::setMeters(const PlaybackLevelMeters& meters) {
    meters_->setMeters(meters);
}

// The index must be 0, 1 or 2; it goes straight into the array.
QString HeroTrackCard::factText(int index) const {
    return facts_[index]->text();
}

DeckCard::DeckCard(QWidget* parent) : StudioCard(34, parent) {
    setObjectName("deckCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    picker_ = new PreviewSourcePicker(this);
    column->addWidget(picker_, 0, Qt::AlignHCenter);
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(14);
    loudnessMatch_ = new StudioSwitch(qtText("transport.loudnessMatch"), "speaker.wave.2.fill", this);
    loudnessMatch_->setObjectName("loudnessMatch");
    switchRow->addWidget(loudnessMatch_);
    switchRow->addStretch(1);
    column->addLayout(switchRow);
    deck_ = new WaveformDeck(this);
    deck_->setWaveformHorizontalInset(22);
    deck_->setLoopHandleWidth(13);
    column->addWidget(deck_);
    transport_ = new TransportBar(this);
    column->addWidget(transport_);
    // This handler and the switch's below look into actions_ when they fire, so they can be set up
    // before setActions has run. Until then a choice is simply dropped.
    picker_->setOnSelect([this](PreviewSource s) {
        if (actions_.selectPreviewSource) actions_.selectPreviewSource(s);
    });
    connect(loudnessMatch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (actions_.setLoudnessMatch) actions_.setLoudnessMatch(on);
    });
}

// The transport bar and the waveform deck are handed their functions here, unlike the picker and
// the switch, which go through actions_. They must be taken from actions_, because the parameter
// has been moved from by then.
void DeckCard::setActions(DeckCardActions actions) {
    actions_ = std::move(actions);
    transport_->setActions(actions_.transport);
    deck_->setCallbacks(actions_.deck);
}

void DeckCard::setValues(const DeckCardValues& v) {
    picker_->setSelected(v.previewSource);
    picker_->setPending(v.pendingPreviewSource);
    picker_->setMasteredAvailable(v.masteredAvailable);
    {
        // Otherwise setChecked would emit toggled whenever the value differs, and the handler from
        // the constructor would send it back through setLoudnessMatch as if the user had flipped
        // the switch. The blocking ends with the braces.
        const QSignalBlocker quiet(loudnessMatch_);  // showing the published value is not a change
        loudnessMatch_->setChecked(v.loudnessMatchEnabled);
    }
    transport_->setState(v.transport);
    deck_->setState(v.deck);
}

// --- Gallery -------------------------------------------------------------------------------------------

namespace {

// Fixed data, so that a shot looks the same from run to run. The long name is there to make the
// title shrink or be cut.
MasterTrack shotTrack() {
    MasterTrack t;
    t.id = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value_or(Uuid::random());
    t.name = "Midnight Drive (Final Mix, Extended Club Version)";
    t.duration = 245.6;
    t.fileSize = "43.2 MB";
    t.fileTypeLabel = "WAV";
    t.waveformSeed = 7;
    std::vector<double> peaks;
    std::vector<double> rms;
    // Both curves follow the same sine: peaks lie between 0.35 and 0.85, the RMS between 0.2 and
    // 0.5, and at each point the RMS stays at least 0.15 below its peak.
    for (int i = 0; i < 120; ++i) {
        peaks.push_back(0.35 + 0.5 * std::abs(std::sin(i * 0.23)));
        rms.push_back(0.2 + 0.3 * std::abs(std::sin(i * 0.23)));
    }
    t.waveformValues = peaks;
    t.rmsWaveformValues = rms;
    t.notes = "Check the low end on the club system.";
    t.hasOriginalAudio = true;
    t.hasMasteredAudio = true;
    t.stage = RenderStage::ready;
    return t;
}

// A card as the stage column holds it: at the top, its own height, the rest of the shot empty.
QWidget* cardAtTop(QWidget* card) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes host the card's parent, so the card is deleted along with it.
    layout->addWidget(card);
    layout->addStretch(1);
    return host;
}

QImage heroShot(const gallery::ShotContext& context, bool exporting, int width = 720,
                std::optional<MasterLoudnessShortfall> shortfall = std::nullopt) {
    prepareShot(context);
    auto* card = new HeroTrackCard;
    HeroCardValues v;
    v.track = shotTrack();
    v.loudnessShortfall = shortfall;
    v.playbackFormatLabel = "44.1 kHz / 32-bit float";
    v.levelMeters = {-6.3, -14.8};
    // While exporting, the button is shown disabled as well, so the shot has the exporting look
    // and the disabled one together.
    v.canDownload = !exporting;
    v.isExporting = exporting;
    card->setValues(v);
    QWidget* host = cardAtTop(card);
    return renderShot(context, host, QSize(width, 200), 20);
}

QImage deckShot(const gallery::ShotContext& context, bool playing, bool switching = false) {
    prepareShot(context);
    auto* card = new DeckCard;
    DeckCardValues v;
    v.masteredAvailable = true;
    v.previewSource = playing ? PreviewSource::mastered : PreviewSource::original;
    // The original asked for while the master plays on: its audio is still being read.
    if (switching) v.pendingPreviewSource = PreviewSource::original;
    v.loudnessMatchEnabled = playing;
    // The transport bar and the waveform deck get separate states, so playing, looping and the
    // return time of 62.5 are set in both and have to agree.
    v.transport.isPlaying = playing;
    v.transport.isLooping = playing;
    v.transport.isLoopDisabled = false;
    v.transport.returnTargetTime = playing ? std::optional<double>(62.5) : std::nullopt;
    v.transport.playbackProgressText = playing ? "42%" : "0%";
    v.deck.track = DeckTrack{214.6, false, 1, "", true, 7};
    for (int i = 0; i < 1024; ++i) {
        const double t = i / 1024.0;
        // The && binds before the ||, and the ?: comes last. At i = 300, t is about 0.29 and the
        // level 0.85; at i = 512, t is 0.5 and the level 0.5. The ripple below scales this by 0.75
        // to 1, so loud parts stay above 0.63 and quiet ones do not exceed 0.5.
        const double level = (t > 0.25 && t < 0.45) || t > 0.62 ? 0.85 : 0.5;
        v.deck.waveformValues.push_back(level * (0.75 + 0.25 * std::fabs(std::sin(i * 0.37))));
        v.deck.rmsWaveformValues.push_back(0.5 * v.deck.waveformValues.back());
    }
    v.deck.previewSource = v.previewSource;
    v.deck.player.duration = 214.6;
    if (playing) {
        v.deck.player.currentTime = 91.25;
        // About 0.425, which matches the 42% given to the transport bar. The position of 91.25
        // also lies inside the loop from 62.5 to 104.
        v.deck.player.playbackProgress = 91.25 / 214.6;
        v.deck.player.loopRange = PreviewLoopRange{62.5, 104.0};
        v.deck.player.isLooping = true;
        v.deck.player.returnToStartOnStop = true;
        v.deck.player.returnTargetTime = 62.5;
    }
    card->setValues(v);
    QWidget* host = cardAtTop(card);
    return renderShot(context, host, QSize(760, 620), 20);
}

// The hero card with the notes editor open under its notes button, as the user sees it: for a song without
// notes (the placeholder), and for one with notes being edited.
QImage notesShot(const gallery::ShotContext& context, bool withNotes) {
    prepareShot(context);
    auto* card = new HeroTrackCard;
    HeroCardValues v;
    v.track = shotTrack();
    // The written note opens with a looked-up text, so part of it changes with the language of the
    // shot.
    v.track.notes = withNotes ? viewText("trackNotes.title") + ": 2nd chorus 1 dB hot, try Open" : "";
    v.playbackFormatLabel = "44.1 kHz / 32-bit float";
    v.levelMeters = {-6.3, -14.8};
    v.canDownload = true;
    card->setValues(v);
    QWidget* host = cardAtTop(card);
    // The editor is a window of its own: its picture goes over the card's where it opened.
    QImage panel;
    QPoint at;
    // The callback fills panel and at while the card is on show; both are used only after
    // renderShot has returned.
    QImage image = renderShot(context, host, QSize(760, 560), 20, [&](QWidget* content) {
        TrackNotesButton* notes = card->notesButton();
        notes->open();
        // Lets the events queued by opening the editor run, so that it is laid out before it is
        // grabbed.
        QApplication::processEvents();
        QWidget* popover = notes->editor()->window();
        panel = popover->grab().toImage();
        // The difference of two screen positions gives the place within the card's window: an
        // editor at (140, 260) over a window at (100, 100) lands at (40, 160).
        at = popover->mapToGlobal(QPoint(0, 0)) - content->window()->mapToGlobal(QPoint(0, 0));
        // Comes last, since the grab and the position both need the editor still open.
        notes->cancel();
    });
    // A null image cannot be painted on, so it is passed back as it is.
    if (image.isNull()) return image;
    QPainter painter(&image);
    painter.drawImage(at, panel);
    return image;
}

// The transport bar at the width it has in the smallest window (the stage's floor of 520 less the deck
// card's margins), in each of its three states: the status text ("Paused", "Playing", "Loading…") is
// longest in French, German and Arabic.
QImage transportNarrowShot(const gallery::ShotContext& context) {
    prepareShot(context);
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // State 0 is paused, 1 playing and 2 preparing; neither flag is set for 0.
    for (int state = 0; state < 3; ++state) {
        auto* bar = new TransportBar;
        TransportState t;
        t.isPlaying = state == 1;
        t.isPreparingPlayback = state == 2;
        t.playbackProgressText = state == 1 ? "42%" : "0%";
        bar->setState(t);
        // 520 less the deck card's margin of 24 on both sides, so 472. It has to follow if the
        // margins in DeckCard's constructor change.
        bar->setFixedWidth(520 - 2 * 24);
        layout->addWidget(bar, 0, Qt::AlignLeading);
    }
    layout->addStretch(1);
    return renderShot(context, host, QSize(512, 280), 20);
}

}  // namespace

// The list needs its round brackets: the preprocessor does not treat braces as grouping, so a list
// of two, such as the one for the pending switch below, would be split at its comma.
ZANTORO_GALLERY_SHOT_IN(heroCard, "stage-hero-card", ({"de"}),
                        [](const auto& c) { return heroShot(c, false); });
// At 540 the card has 180 less than the default width, which shows how the name and the facts give
// way.
ZANTORO_GALLERY_SHOT_IN(heroCardNarrow, "stage-hero-card-narrow", ({"de"}),
                        [](const auto& c) { return heroShot(c, false, 540); });
ZANTORO_GALLERY_SHOT_IN(heroCardExporting, "stage-hero-card-exporting", ({"de"}),
                        [](const auto& c) { return heroShot(c, true); });
ZANTORO_GALLERY_SHOT_IN(heroCardOutOfReach, "stage-hero-card-target-out-of-reach", ({"de"}),
                        [](const auto& c) {
                            // Two decimals on purpose: the sentence shows -8.04 as -8.0, next to a
                            // target of -7.0.
                            return heroShot(c, false, 720, MasterLoudnessShortfall{-8.04, -7.0});
                        });
ZANTORO_GALLERY_SHOT_IN(notesEmpty, "stage-notes-editor-empty", ({"de"}),
                        [](const auto& c) { return notesShot(c, false); });
ZANTORO_GALLERY_SHOT_IN(notesWritten, "stage-notes-editor-with-notes", ({"de"}),
                        [](const auto& c) { return notesShot(c, true); });
ZANTORO_GALLERY_SHOT_IN(deckCardIdle, "stage-deck-card", ({"de"}),
                        [](const auto& c) { return deckShot(c, false); });
ZANTORO_GALLERY_SHOT_IN(deckCardPlaying, "stage-deck-card-playing-loop", ({"de"}),
                        [](const auto& c) { return deckShot(c, true); });
// Playing and switching together: the master is the source heard, and the original is marked as
// pending.
ZANTORO_GALLERY_SHOT_IN(deckCardSwitching, "stage-deck-card-switch-pending", ({"de", "ja"}),
                        [](const auto& c) { return deckShot(c, true, true); });

// Takes only the context, so the function is passed directly, without a lambda around it.
ZANTORO_GALLERY_SHOT_IN(transportNarrow, "transport-status-narrowest", ({"fr", "de"}), transportNarrowShot);

}  // namespace zantoro::views
