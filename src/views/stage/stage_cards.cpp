#include "views/stage/stage_cards.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "model/display_formatting.h"
#include "views/controls/gallery_host.h"
#include "views/controls/studio_label.h"
#include "views/look/action_buttons.h"
#include "views/look/artwork_tile.h"
#include "views/look/icons.h"
#include "views/look/typography.h"
#include "views/stage/track_notes.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

// A fact of the hero card: a symbol and a text that shrinks to 0.86 before it is cut.
class FactLabel : public StudioLabel {
public:
    FactLabel(std::string symbol, QWidget* parent)
        : StudioLabel({}, studioFont(TextStyle::caption, QFont::Medium), LabelTone::secondary, parent),
          symbol_(std::move(symbol)) {
        setMinimumScale(0.86);
        setIndent(0);
        setContentsMargins(layoutDirection() == Qt::RightToLeft ? 0 : 16, 0,
                           layoutDirection() == Qt::RightToLeft ? 16 : 0, 0);
    }
    QSize sizeHint() const override { return StudioLabel::sizeHint() + QSize(16, 0); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutDirectionChange)
            setContentsMargins(layoutDirection() == Qt::RightToLeft ? 0 : 16, 0,
                               layoutDirection() == Qt::RightToLeft ? 16 : 0, 0);
        StudioLabel::changeEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        StudioLabel::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double y = height() / 2.0 - 6;
        const double x = layoutDirection() == Qt::RightToLeft ? width() - 12 : 0;
        paintIcon(p, QRectF(x, y, 12, 12), symbol_, SystemColor::secondaryLabel.resolve(appearanceOf(this)));
    }

private:
    std::string symbol_;
};

}  // namespace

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
    name_->setObjectName("trackName");
    nameColumn->addWidget(name_);
    notes_ = new TrackNotesButton(this);
    nameColumn->addWidget(notes_);
    titleRow->addLayout(nameColumn, 1);
    titleRow->addSpacing(8);
    export_ = new StudioActionButton(ActionButtonKind::primary, qtText("export.export"), this);
    export_->setIconName("arrow.down.circle.fill");
    export_->setMinimumWidth(102);
    export_->setObjectName("export");
    exportSpinner_ = new StudioSpinner(14, export_);
    exportSpinner_->setColour(AdaptiveColor{{1, 1, 1, 1}, {1, 1, 1, 1}});
    exportSpinner_->hide();
    titleRow->addWidget(export_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(10);
    const char* symbols[] = {"clock.fill", "waveform", "externaldrive.fill"};
    for (int i = 0; i < 3; ++i) {
        facts_[i] = new FactLabel(symbols[i], this);
        facts->addWidget(facts_[i], i == 1 ? 1 : 0);
    }
    column->addLayout(facts);
    meters_ = new LiveLevelMeterView(this);
    column->addWidget(meters_);
    row->addLayout(column, 1);

    connect(export_, &QAbstractButton::clicked, this, [this] {
        if (actions_.download) actions_.download();
    });
}

void HeroTrackCard::setActions(HeroCardActions actions) {
    actions_ = std::move(actions);
    notes_->setOnSave([this](const std::string& text, const Uuid& id) {
        if (actions_.saveNotes) actions_.saveNotes(text, id);
    });
}

void HeroTrackCard::setValues(const HeroCardValues& v) {
    artwork_->setTrack(v.track.id, v.track.waveformSeed, v.track.waveformValues, v.track.rmsWaveformValues);
    name_->setText(QString::fromStdString(v.track.name));
    notes_->setTrack(v.track.id, v.track.name, v.track.notes);
    facts_[0]->setText(QString::fromStdString(formatDuration(v.track.duration)));
    facts_[1]->setText(QString::fromStdString(formatFactText(v.track.fileTypeLabel, v.playbackFormatLabel)));
    facts_[2]->setText(QString::fromStdString(v.track.fileSize));
    export_->setEnabled(v.canDownload);
    if (v.isExporting) {
        export_->setIconName("");
        export_->setText(QStringLiteral("     ") + qtText("export.exporting"));
        exportSpinner_->move(14, (export_->sizeHint().height() - 14) / 2);
        exportSpinner_->show();
    } else {
        export_->setIconName("arrow.down.circle.fill");
        export_->setText(qtText("export.export"));
        exportSpinner_->hide();
    }
    setMeters(v.levelMeters);
}

void HeroTrackCard::setMeters(const PlaybackLevelMeters& meters) {
    meters_->setMeters(meters);
}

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
    deck_ = new QWidget(this);
    deck_->setFixedHeight(240);
    column->addWidget(deck_);
    transport_ = new TransportBar(this);
    column->addWidget(transport_);
    picker_->setOnSelect([this](PreviewSource s) {
        if (actions_.selectPreviewSource) actions_.selectPreviewSource(s);
    });
    connect(loudnessMatch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (actions_.setLoudnessMatch) actions_.setLoudnessMatch(on);
    });
}

void DeckCard::setActions(DeckCardActions actions) {
    actions_ = std::move(actions);
    transport_->setActions(actions_.transport);
}

void DeckCard::setDeck(QWidget* deck) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    const int index = column->indexOf(deck_);
    column->removeWidget(deck_);
    deck_->deleteLater();
    deck_ = deck;
    deck->setParent(this);
    column->insertWidget(index, deck);
}

void DeckCard::setValues(const DeckCardValues& v) {
    picker_->setSelected(v.previewSource);
    picker_->setMasteredAvailable(v.masteredAvailable);
    {
        const QSignalBlocker quiet(loudnessMatch_);  // showing the published value is not a change
        loudnessMatch_->setChecked(v.loudnessMatchEnabled);
    }
    transport_->setState(v.transport);
}

// --- Gallery -------------------------------------------------------------------------------------------

namespace {

MasterTrack shotTrack() {
    MasterTrack t;
    t.id = Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value_or(Uuid::random());
    t.name = "Midnight Drive (Final Mix, Extended Club Version)";
    t.duration = 245.6;
    t.fileSize = "43.2 MB";
    t.fileTypeLabel = "WAV";
    t.waveformSeed = 7;
    for (int i = 0; i < 120; ++i) {
        t.waveformValues.push_back(0.35 + 0.5 * std::abs(std::sin(i * 0.23)));
        t.rmsWaveformValues.push_back(0.2 + 0.3 * std::abs(std::sin(i * 0.23)));
    }
    t.notes = "Check the low end on the club system.";
    t.hasOriginalAudio = true;
    t.hasMasteredAudio = true;
    t.stage = RenderStage::ready;
    return t;
}

QImage heroShot(const gallery::ShotContext& context, bool exporting) {
    prepareShot(context);
    auto* card = new HeroTrackCard;
    HeroCardValues v;
    v.track = shotTrack();
    v.playbackFormatLabel = "44.1 kHz / 32-bit float";
    v.levelMeters = {-6.3, -14.8};
    v.canDownload = !exporting;
    v.isExporting = exporting;
    card->setValues(v);
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    layout->addStretch(1);
    return renderShot(context, host, QSize(720, 200), 20);
}

QImage deckShot(const gallery::ShotContext& context, bool playing) {
    prepareShot(context);
    auto* card = new DeckCard;
    DeckCardValues v;
    v.masteredAvailable = true;
    v.previewSource = playing ? PreviewSource::mastered : PreviewSource::original;
    v.loudnessMatchEnabled = playing;
    v.transport.isPlaying = playing;
    v.transport.isLooping = playing;
    v.transport.isLoopDisabled = false;
    v.transport.returnTargetTime = playing ? std::optional<double>(12) : std::nullopt;
    v.transport.playbackProgressText = playing ? "37%" : "0%";
    card->setValues(v);
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    layout->addStretch(1);
    return renderShot(context, host, QSize(720, 520), 20);
}

}  // namespace

ZANTORO_GALLERY_SHOT(heroCard, "stage-hero-card", [](const auto& c) { return heroShot(c, false); });
ZANTORO_GALLERY_SHOT(heroCardExporting, "stage-hero-card-exporting",
                     [](const auto& c) { return heroShot(c, true); });
ZANTORO_GALLERY_SHOT(deckCardIdle, "stage-deck-card", [](const auto& c) { return deckShot(c, false); });
ZANTORO_GALLERY_SHOT(deckCardPlaying, "stage-deck-card-playing-loop",
                     [](const auto& c) { return deckShot(c, true); });

}  // namespace zantoro::views
