// Gallery shots of the waveform deck in each of its states, the toast banner and artwork tiles.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "localization/app_localization.h"
#include "views/controls/gallery_host.h"
#include "views/gallery/gallery.h"
#include "views/look/artwork_tile.h"
#include "views/look/studio_look.h"
#include "views/look/toast_banner.h"
#include "views/waveform/waveform_deck.h"

namespace zantoro::views {
namespace {

// A song-like overview: verses, a louder chorus, a breakdown and a fade, with beat-rate detail.
std::vector<double> songOverview(int count, bool rms) {
    std::vector<double> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Position in the song, from 0 to just below 1.
        const double t = static_cast<double>(i) / count;
        // The level between the named sections. The tests below are strict and leave gaps, so t =
        // 0.89 falls back to 0.55 before the fade begins.
        double section = 0.55;
        if (t > 0.25 && t < 0.45) section = 0.85;
        if (t > 0.55 && t < 0.62) section = 0.3;
        if (t > 0.62 && t < 0.88) section = 0.9;
        // Linear fade to silence: t = 0.95 gives 0.9 * (1 - 0.5) = 0.45.
        if (t > 0.9) section = 0.9 * (1 - (t - 0.9) / 0.1);
        // Short rise from zero over the first 2 percent; t = 0.01 halves 0.55 to 0.275.
        if (t < 0.02) section *= t / 0.02;
        // Two sines of unrelated rates keep the bars uneven. The factor stays between 0.67 and
        // 1.08, so the loudest section reaches at most 0.9 * 1.08 = 0.972.
        const double beat = 0.75 + 0.25 * std::fabs(std::sin(i * 0.37)) + 0.08 * std::sin(i * 2.1);
        // The RMS curve is the peak curve scaled by 0.52, so it never rises above it: a peak of
        // 0.9 goes with an RMS of 0.468.
        v[static_cast<size_t>(i)] = std::clamp(section * beat * (rms ? 0.52 : 1.0), 0.0, 1.0);
    }
    return v;
}

// The base for the other shots with a song, which copy it and change a few fields. It uses no
// clock or random source, so repeated calls give the same state.
WaveformDeckState playingState() {
    WaveformDeckState s;
    s.track = DeckTrack{214.6, false, 1, "", true, 7};
    s.waveformValues = songOverview(2048, false);
    s.rmsWaveformValues = songOverview(2048, true);
    s.previewSource = PreviewSource::mastered;
    s.player.duration = 214.6;
    s.player.currentTime = 91.25;
    // Progress is stored beside the time and not derived from it, so a shot that changes one must
    // change the other. Here it is about 0.425.
    s.player.playbackProgress = 91.25 / 214.6;
    // The playhead at 91.25 lies inside this loop, and the return target below is the loop's
    // start.
    s.player.loopRange = PreviewLoopRange{62.5, 104.0};
    s.player.isLooping = true;
    s.player.returnToStartOnStop = true;
    s.player.returnTargetTime = 62.5;
    return s;
}

// Puts a deck in a card and renders it. As in the other shots, prepareShot() runs before any
// widget is made. The optional settle step lets a shot act on the finished deck.
QImage renderDeck(const gallery::ShotContext& context, const WaveformDeckState& state,
                  const std::function<void(WaveformDeck*)>& settle = {}) {
    prepareShot(context);
    auto* card = new StudioCard(34);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* deck = new WaveformDeck(card);
    layout->addWidget(deck);
    deck->setState(state);
    // Read after the first setState(), so a size hint that depends on the state is measured with
    // the right one. 48 is the card's top and bottom margins of 24 each.
    const int height = deck->sizeHint().height() + 48 + 60;
    // State and settle are captured by value, so the callback does not depend on the caller's
    // temporaries.
    return renderShot(context, card, QSize(980, height), 24, [deck, state, settle](QWidget*) {
        deck->setState(state);  // again, now that the appearance is known
        // Runs after the last setState(), so a simulated hover is applied to the final state.
        if (settle) settle(deck);
    });
}

// Simulates the pointer resting at a fraction of the plot's width, halfway up. No button is
// pressed, so it reads as a hover and not a drag.
void hover(WaveformCanvas* canvas, double fraction) {
    const QRectF plot = canvas->plotRect();
    const QPointF at(plot.left() + plot.width() * fraction, plot.center().y());
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack.
    QApplication::sendEvent(canvas, &move);
}

QImage deckEmpty(const gallery::ShotContext& c) {
    return renderDeck(c, WaveformDeckState{});
}

QImage deckEmptyTargeted(const gallery::ShotContext& c) {
    WaveformDeckState s;
    s.isDropTargeted = true;
    return renderDeck(c, s);
}

QImage deckPlaying(const gallery::ShotContext& c) {
    return renderDeck(c, playingState(), [](WaveformDeck* deck) { hover(deck->canvas(), 0.71); });
}

QImage deckOriginal(const gallery::ShotContext& c) {
    WaveformDeckState s = playingState();
    s.previewSource = PreviewSource::original;
    // The loop range stays set, so this shows a range that exists while looping is off.
    s.player.isLooping = false;
    s.player.returnToStartOnStop = false;
    s.player.currentTime = 30.4;
    // Recomputed for the new time: 30.4 / 214.6 is about 0.142.
    s.player.playbackProgress = 30.4 / 214.6;
    return renderDeck(c, s);
}

QImage deckMastering(const gallery::ShotContext& c) {
    WaveformDeckState s = playingState();
    // playingState() always fills in the track, so it can be dereferenced here.
    s.track->isBusy = true;
    s.track->progress = 0.424;
    s.track->lastRenderNote = "Shaping the low end and the stereo image";
    s.player.loopRange.reset();
    return renderDeck(c, s);
}

QImage deckLoading(const gallery::ShotContext& c) {
    WaveformDeckState s = playingState();
    // Both curves go together with the loading flag, and the playhead returns to zero, so nothing
    // of the playing state remains on the timeline.
    s.waveformValues.clear();
    s.rmsWaveformValues.clear();
    s.isWaveformLoading = true;
    s.player.loopRange.reset();
    s.player.currentTime = 0;
    s.player.playbackProgress = 0;
    return renderDeck(c, s);
}

QImage deckMissingSource(const gallery::ShotContext& c) {
    WaveformDeckState s = playingState();
    // The waveform values and the mastered preview stay; only the original audio is marked as
    // gone.
    s.track->hasOriginalAudio = false;
    s.player.loopRange.reset();
    return renderDeck(c, s);
}

class ToastStage : public QWidget {
public:
    ToastStage(const QString& shortText, const QString& longText) {
        shortToast_ = new ToastBanner(this);
        shortToast_->setMessage(shortText, "checkmark.circle.fill");
        longToast_ = new ToastBanner(this);
        longToast_->setMessage(longText, "hourglass");
        setMinimumHeight(260);
    }

protected:
    // Places the toasts by hand whenever the size changes, since there is no layout. Each is
    // measured for the width less 24 points a side, so a long message can wrap, and the next one
    // starts 50 points below it.
    void resizeEvent(QResizeEvent*) override {
        int y = 30;
        for (ToastBanner* toast : {shortToast_, longToast_}) {
            const QSize size = toast->sizeForAvailableWidth(width() - 48);
            // Centred: in a stage 720 wide, a toast 300 wide starts at x = 210.
            toast->setGeometry(QRect(QPoint((width() - size.width()) / 2, y), size));
            y += size.height() + 50;
        }
    }

private:
    ToastBanner* shortToast_;
    ToastBanner* longToast_;
};

QImage toast(const gallery::ShotContext& c) {
    prepareShot(c);
    auto& texts = AppLocalization::shared();
    const QString saved = QString::fromStdString(texts.text("banner.notesSaved"));
    // Three localised strings are joined to give the second banner a long message.
    const QString loading =
        QString::fromStdString(texts.text("banner.loadingTrackFromLibrary")) + QStringLiteral(" — ") +
        QString::fromStdString(texts.text("waveform.addLocalAudio")) + QStringLiteral(" ") +
        QString::fromStdString(texts.text("waveform.noSourceAudio.original"));
    return renderShot(c, new ToastStage(saved, loading), QSize(720, 300), 0);
}

class ArtworkSheet : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Fixed ids and seeds make the tiles the same on each run. The parse results are
        // dereferenced directly, so the strings must stay valid UUIDs.
        const Uuid ids[] = {*Uuid::parse("5B0C7E0A-2C1B-4E0F-9A51-0C8D7E1F2A3B"),
                            *Uuid::parse("0F1E2D3C-4B5A-4697-8899-AABBCCDDEEFF"),
                            *Uuid::parse("C0FFEE00-1234-4ABC-8DEF-0123456789AB"),
                            *Uuid::parse("DEADBEEF-FEED-4BAD-9ACE-ABCDEFABCDEF")};
        double x = 16;
        int seed = 3;
        for (const Uuid& id : ids) {
            paintArtworkTile(p, QRectF(x, 16, 64, 64), id, seed, songOverview(2048, false),
                             songOverview(2048, true));
            // The lower row shows the same ids and seeds without waveform values. Its 56-point
            // tiles are shifted by 4 to sit centred under the 64-point ones.
            paintArtworkTile(p, QRectF(x + 4, 96, 56, 56), id, seed, {}, {});
            // Columns start at 16, 104, 192 and 280, so the last ends at 344 within the 400-point
            // sheet.
            x += 88;
            seed += 11;
        }
    }
};

QImage artwork(const gallery::ShotContext& c) {
    prepareShot(c);
    return renderShot(c, new ArtworkSheet, QSize(400, 200), 0);
}

// Each entry ties a shot name to its render function; a new shot needs both.
ZANTORO_GALLERY_SHOT(deckEmptyShot, "deck-empty", deckEmpty);
ZANTORO_GALLERY_SHOT(deckEmptyTargetedShot, "deck-empty-drop-targeted", deckEmptyTargeted);
ZANTORO_GALLERY_SHOT(deckPlayingShot, "deck-waveform-looping-hover", deckPlaying);
ZANTORO_GALLERY_SHOT(deckOriginalShot, "deck-waveform-original", deckOriginal);
ZANTORO_GALLERY_SHOT(deckMasteringShot, "deck-mastering", deckMastering);
ZANTORO_GALLERY_SHOT(deckLoadingShot, "deck-loading", deckLoading);
ZANTORO_GALLERY_SHOT(deckMissingShot, "deck-missing-source", deckMissingSource);
ZANTORO_GALLERY_SHOT(toastShot, "toast", toast);
ZANTORO_GALLERY_SHOT(artworkShot, "artwork-tiles", artwork);

}  // namespace
}  // namespace zantoro::views
