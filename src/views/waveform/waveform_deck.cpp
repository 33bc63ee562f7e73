/*
 * Builds the waveform deck widget: a rounded area holding the waveform canvas, a drop zone or a
 * status panel, with a loop lane sliding in above it and a time row below. Data enters through
 * setState, which stores the new state and runs apply; that pushes values to the children, lays
 * them out and repaints what changed. The children draw from the deck's state by pointer and hold
 * no copy of it. Clicks, drags and drops leave through the callbacks, so their effects show only
 * once the owner sends a new state.
 */
#include "views/waveform/waveform_deck.h"

#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>
#include <map>
#include <tuple>

#include "localization/app_localization.h"
#include "model/display_formatting.h"
#include "views/controls/accessible_control.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/typography.h"
#include "views/qt/dropped_files.h"
#include "views/waveform/loop_selection_lane.h"

namespace zantoro::views {

namespace {

// Scales the colour's existing alpha instead of replacing it: a colour already at 0.5 asked for
// 0.4 ends at 0.2. Palette colours that are translucent to begin with therefore stay
// proportionally lighter.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(std::clamp(c.alphaF() * a, 0.0, 1.0));
    return c;
}

QString localized(const char* key) {
    return QString::fromStdString(AppLocalization::shared().text(key));
}

// Local files only, by the drop's own rule: a drop never hands a remote URL to the decoders.
std::vector<std::string> localFilePaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    for (const auto& file : droppedLocalFiles(mime)) paths.push_back(file.string());
    return paths;
}

// Height of wrapped text in a width (Qt's text layout: every script shapes and breaks properly).
// The panel is sized at every refresh while its song is mastered (many a second) and measuring shapes the
// whole text; the same few texts come back at the same widths, so their sizes are kept.
QRectF wrappedBounds(const QFont& font, const QString& text, double width) {
    // The key holds everything the result depends on: font, text and width. A change of language
    // or font therefore misses the cache by itself and needs no explicit reset. The map has no
    // lock, so call this from the GUI thread only.
    static std::map<std::tuple<QString, QString, double>, QRectF> measured;
    auto key = std::make_tuple(font.key(), text, width);
    if (const auto it = measured.find(key); it != measured.end()) return it->second;
    // Dropping everything at 64 entries bounds the map while the deck is being resized, when each
    // new width adds entries. The few texts in use are measured again on their next request.
    if (measured.size() >= 64) measured.clear();
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 10000),
                                                           Qt::AlignHCenter | Qt::TextWordWrap, text);
    measured.emplace(std::move(key), bounds);
    return bounds;
}

// Uses the same wrapping and horizontal alignment as wrappedBounds, so text breaks here as it was
// measured, provided the rectangle has the measured width. Change the flags in both places
// together.
void drawWrapped(QPainter& p, const QRectF& rect, const QFont& font, const QColor& colour,
                 const QString& text) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

// One panel over the canvas (mastering, loading or missing source). It sizes itself to its content and
// the deck centres it.
class DeckPanel : public QWidget {
public:
    explicit DeckPanel(WaveformDeck* deck, QWidget* parent) : QWidget(parent), deck_(deck) {
        // Eight phases of 80 ms make one turn of the spinner take 640 ms.
        spinner_.setInterval(80);
        QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
            phase_ = (phase_ + 1) % 8;
            update();
        });
    }

    void setContent(DeckContent content) {
        const bool spinning = content == DeckContent::waveformLoading;
        // The timer is settled before the early return below, and started only when idle. Starting
        // a running QTimer restarts its interval, so frequent calls from apply could otherwise
        // keep pushing the next tick away.
        if (spinning && !spinner_.isActive()) spinner_.start();
        if (!spinning) spinner_.stop();
        if (content == content_) return;
        content_ = content;
        updateGeometry();
        update();
    }

    // The panel's size for the space it may use.
    QSizeF panelSize(double maxWidth) const {
        // The sums in each case mirror the offsets paintEvent steps through for the same content.
        // A gap, icon size or margin changed in one must be changed in the other, or the text is
        // clipped or sits off centre.
        const DeckTrack track = deck_->state().track.value_or(DeckTrack{});
        switch (content_) {
            case DeckContent::waveformMastering: {
                // Text may use the space left after 28 of padding on each side, kept between 60
                // and 420. A maxWidth of 584 leaves 528 and is cut to 420; a maxWidth of 300 gives
                // 244.
                const double textWidth = std::min(420.0, std::max(60.0, maxWidth - 56));
                const QRectF title = wrappedBounds(studioFont(TextStyle::headline),
                                                   localized("waveform.masteringTrack"), textWidth);
                const QRectF subtitle =
                    wrappedBounds(studioFont(TextStyle::subheadline),
                                  QString::fromStdString(masteringSubtitle(track)), textWidth);
                const double content =
                    std::max({title.width(), subtitle.width(), std::min(260.0, textWidth)});
                // In painting order: ring, gap, title, gap, subtitle, gap, bar, gap, percentage.
                // With text heights of 20, 16 and 13 the sum is 135, and the 24 above and below
                // added on return make 183.
                const double height = 32 + 14 + title.height() + 6 + subtitle.height() + 14 + 6 + 14 +
                                      QFontMetricsF(studioFont(TextStyle::caption)).height();
                return {content + 56, height + 48};
            }
            case DeckContent::waveformLoading: {
                const QFont font = studioFont(TextStyle::subheadline, QFont::DemiBold);
                const double text = QFontMetricsF(font).horizontalAdvance(localized("waveform.loading"));
                // Spinner 16, gap 10 and 18 of padding on each side. A text of 80 gives 142, from
                // which paintEvent takes 62 away again and has exactly 80 left. When maxWidth cuts
                // this short, the text is elided instead of wrapped.
                return {std::min(maxWidth, 16 + 10 + text + 36),
                        std::max(16.0, QFontMetricsF(font).height()) + 24};
            }
            case DeckContent::waveformMissingSource: {
                const double textWidth = std::min(420.0, std::max(60.0, maxWidth - 44));
                const QRectF title = wrappedBounds(studioFont(TextStyle::headline),
                                                   localized("waveform.noSourceAudio.title"), textWidth);
                const QRectF message = wrappedBounds(
                    studioFont(TextStyle::subheadline),
                    localized(missingSourceMessageKey(deck_->state().previewSource)), textWidth);
                const double content = std::max({title.width(), message.width(), 24.0});
                // The 44 is 22 of padding on opposite sides, in both directions. The first 24 is
                // the icon, which is also the least content width.
                return {content + 44, 24 + 12 + title.height() + 12 + message.height() + 44};
            }
            default:
                return {0, 0};
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        const QColor cyan = SystemColor::cyan.resolve(look);
        const QColor primary = SystemColor::primaryLabel.resolve(look);
        const QColor secondary = SystemColor::secondaryLabel.resolve(look);
        // Half a pixel inwards on every side, so the one-pixel outline runs along pixel centres
        // and is not cut off at the widget's edge.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const DeckTrack track = deck_->state().track.value_or(DeckTrack{});
        switch (content_) {
            case DeckContent::waveformMastering: {
                const QPainterPath shape = continuousRoundedRect(bounds, 24);
                p.fillPath(shape, StudioPalette::deckMasteringPanelFill.resolve(look));
                p.setPen(QPen(withAlpha(cyan, 0.18), 1));
                p.drawPath(shape);
                const double value = masteringProgressValue(track.progress);
                const double cx = width() / 2.0;
                double y = 24;
                // Circular progress, large.
                const QRectF ring(cx - 14, y + 2, 28, 28);
                // The 4-wide pen straddles the 28 circle, so the ring's outer size is 32, the same
                // 32 that y advances by below.
                p.setPen(QPen(withAlpha(secondary, 0.35), 4));
                p.drawEllipse(ring);
                if (value > 0) {
                    QPen arc(cyan, 4, Qt::SolidLine, Qt::RoundCap);
                    p.setPen(arc);
                    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three
                    // o'clock. Starting at 90 * 16 puts the beginning at the top and the negative
                    // span runs clockwise: a value of 0.25 gives -1440, a quarter turn to the
                    // right.
                    p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(value * 360 * 16)));
                }
                y += 32 + 14;
                const double textWidth = width() - 56;
                const QFont headline = studioFont(TextStyle::headline);
                const QString title = localized("waveform.masteringTrack");
                const double titleHeight = wrappedBounds(headline, title, textWidth).height();
                drawWrapped(p, QRectF(28, y, textWidth, titleHeight), headline, primary, title);
                y += titleHeight + 6;
                const QFont sub = studioFont(TextStyle::subheadline);
                const QString subtitle = QString::fromStdString(masteringSubtitle(track));
                const double subHeight = wrappedBounds(sub, subtitle, textWidth).height();
                drawWrapped(p, QRectF(28, y, textWidth, subHeight), sub, secondary, subtitle);
                y += subHeight + 14;
                // Linear progress, 260 wide (narrower when the panel is).
                const double barWidth = std::min(260.0, textWidth);
                const QRectF bar(cx - barWidth / 2, y, barWidth, 6);
                p.fillPath(continuousRoundedRect(bar, 3), StudioPalette::barTrackFill.resolve(look));
                // The layout direction goes in with the bar, so the fill can follow the reading
                // direction, unlike the ring, which runs clockwise in every language.
                const QRectF done = progressFillRect(bar, value, layoutDirection());
                if (done.width() > 0) p.fillPath(continuousRoundedRect(done, 3), cyan);
                y += 6 + 14;
                const QFont caption = studioFont(TextStyle::caption, QFont::DemiBold);
                p.setFont(caption);
                p.setPen(withAlpha(cyan, 0.95));
                p.drawText(QRectF(28, y, textWidth, QFontMetricsF(caption).height()), Qt::AlignCenter,
                           QString::fromStdString(masteringPercentText(track.progress)));
                break;
            }
            case DeckContent::waveformLoading: {
                const QPainterPath shape = continuousRoundedRect(bounds, 18);
                p.fillPath(shape, StudioPalette::deckStatePanelFill.resolve(look));
                p.setPen(QPen(StudioPalette::deckStatePanelStroke.resolve(look), 1));
                p.drawPath(shape);
                const bool rtl = isRightToLeft();
                const double cy = height() / 2.0;
                const QPointF centre(rtl ? width() - 18 - 8 : 18 + 8, cy);
                for (int i = 0; i < 8; ++i) {
                    const double angle = (i * 45.0) * M_PI / 180.0;
                    // The spoke at phase_ gets full strength and the others fade with their
                    // distance clockwise from it. At phase 3, spoke 3 has 1.0, spoke 4 about 0.91
                    // and spoke 2 about 0.34. Adding 8 keeps the left operand positive, since % in
                    // C++ keeps the sign.
                    const double fade = ((i - phase_ + 8) % 8) / 8.0;
                    p.setPen(
                        QPen(withAlpha(cyan, 0.25 + 0.75 * (1 - fade)), 1.8, Qt::SolidLine, Qt::RoundCap));
                    // Sine and negated cosine measure the angle clockwise from the top, because y
                    // grows downwards: spoke 2, at 90 degrees, points right. With its round cap a
                    // spoke reaches 7.9 from the centre, just inside the 16 reserved for the
                    // spinner.
                    p.drawLine(centre + QPointF(std::sin(angle), -std::cos(angle)) * 3.5,
                               centre + QPointF(std::sin(angle), -std::cos(angle)) * 7);
                }
                const QFont font = studioFont(TextStyle::subheadline, QFont::DemiBold);
                p.setFont(font);
                p.setPen(primary);
                // The spinner stands on the leading side, so right-to-left text starts at the
                // plain padding of 18 and ends before the spinner. The width is the same in both
                // directions.
                const QRectF textRect = rtl ? QRectF(18, 0, width() - 18 - 16 - 10 - 18, height())
                                            : QRectF(18 + 16 + 10, 0, width() - 18 - 16 - 10 - 18, height());
                const QString text = elidedText(font, localized("waveform.loading"), textRect.width());
                // The side is already chosen from rtl here; AlignAbsolute stops Qt from mirroring
                // it a second time in a right-to-left layout.
                p.drawText(textRect,
                           Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                           text);
                break;
            }
            case DeckContent::waveformMissingSource: {
                const QPainterPath shape = continuousRoundedRect(bounds, 24);
                p.fillPath(shape, StudioPalette::deckStatePanelFill.resolve(look));
                p.setPen(QPen(StudioPalette::deckStatePanelStroke.resolve(look), 1));
                p.drawPath(shape);
                double y = 22;
                paintIcon(p, QRectF(width() / 2.0 - 12, y, 24, 24), "sparkles.tv", primary);
                y += 24 + 12;
                const double textWidth = width() - 44;
                const QFont headline = studioFont(TextStyle::headline);
                const QString title = localized("waveform.noSourceAudio.title");
                const double titleHeight = wrappedBounds(headline, title, textWidth).height();
                drawWrapped(p, QRectF(22, y, textWidth, titleHeight), headline, primary, title);
                y += titleHeight + 12;
                const QFont sub = studioFont(TextStyle::subheadline);
                const QString message = localized(missingSourceMessageKey(deck_->state().previewSource));
                // The message takes whatever height remains above the bottom padding, because
                // layoutChildren may have capped the panel below the height panelSize asked for.
                drawWrapped(p, QRectF(22, y, textWidth, height() - y - 22), sub, secondary, message);
                break;
            }
            default:
                break;
        }
    }

private:
    WaveformDeck* deck_;
    // The plain waveform value stands for no panel: it has size zero, paints nothing and keeps the
    // spinner stopped.
    DeckContent content_ = DeckContent::waveform;
    QTimer spinner_;
    int phase_ = 0;
};

// The time row: current time, the loop label while there is a loop, the duration.
class DeckTimeRow : public QWidget {
public:
    explicit DeckTimeRow(WaveformDeck* deck, QWidget* parent) : QWidget(parent), deck_(deck) {
        // Elapsed time stays on the left and the duration on the right in every language, matching
        // the waveform, which keeps left-to-right geometry too.
        setLayoutDirection(Qt::LeftToRight);
    }
    static int rowHeight() {
        return static_cast<int>(
            std::ceil(QFontMetricsF(studioFont(TextStyle::caption, QFont::DemiBold)).height()));
    }

    // Playing changes the elapsed time (shown to the millisecond) with every tick and nothing else in the
    // row: repaint the part of the row the old and the new time cover, not the row and the deck behind it.
    void updateElapsed(const std::string& before, const std::string& after) {
        // Must be the font paintEvent uses for the elapsed time. The wider of the two texts
        // decides, so a shorter new time also erases the end of the old one: widths of 52.3 and
        // 54.1 repaint 55 + 2 pixels.
        const QFontMetricsF metrics(studioFont(TextStyle::caption, QFont::Medium));
        const double reach = std::max(metrics.horizontalAdvance(QString::fromStdString(before)),
                                      metrics.horizontalAdvance(QString::fromStdString(after)));
        update(QRect(0, 0, static_cast<int>(std::ceil(reach)) + 2, height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A painter starts in the application's direction, not the row's: the loop label "start -> end"
        // would read "end <- start" in a right-to-left window.
        p.setLayoutDirection(layoutDirection());
        const WaveformDeckState& s = deck_->state();
        const Appearance look = appearanceOf(this);
        const QColor secondary = SystemColor::secondaryLabel.resolve(look);
        const QFont medium = studioFont(TextStyle::caption, QFont::Medium);
        p.setFont(medium);
        p.setPen(secondary);
        p.drawText(rect(), Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(formatTimestamp(s.player.currentTime)));
        // The track's own duration wins over the player's, which serves only while there is no
        // track. apply and updateAccessibility choose the same way, and the three have to agree
        // for the row to repaint and be read out correctly.
        const double total = s.track ? s.track->duration : s.player.duration;
        p.drawText(rect(), Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(formatTimestamp(total)));
        if (s.player.loopRange) {
            p.setFont(studioFont(TextStyle::caption, QFont::DemiBold));
            // The label stays for as long as a range exists; the cyan shows that looping is
            // switched on.
            p.setPen(s.player.isLooping ? withAlpha(SystemColor::cyan.resolve(look), 0.95) : secondary);
            p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(loopLabelText(*s.player.loopRange)));
        }
    }

private:
    WaveformDeck* deck_;
};

}  // namespace

// The 240-point area: background, the empty drop zone, taps and drops.
class DeckArea : public QWidget {
public:
    explicit DeckArea(WaveformDeck* deck) : QWidget(deck), deck_(deck) {
        setAcceptDrops(true);
        setAttribute(Qt::WA_Hover);
    }

protected:
    // Serves as the painted outline and as the hit area for clicks and drags, so the cut-off
    // corners do not react.
    QPainterPath shape() const { return continuousRoundedRect(QRectF(rect()), 28); }

    void paintEvent(QPaintEvent* event) override {
        const Appearance look = appearanceOf(this);
        const bool rtl = isRightToLeft();
        const double dpr = devicePixelRatioF();
        // The rounded gradient is drawn once per size and look: the canvas above it repaints on every tick.
        const QString key = QStringLiteral("%1x%2@%3:%4:%5")
                                .arg(width())
                                .arg(height())
                                .arg(dpr)
                                .arg(look == Appearance::dark)
                                .arg(rtl);
        // The image is held in device pixels, which is why the scale is part of the key along with
        // size, appearance and direction. Anything else that comes to affect the background has to
        // join the key, or a stale image stays on screen.
        if (key != backgroundKey_) {
            background_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            background_.setDevicePixelRatio(dpr);
            background_.fill(Qt::transparent);
            QPainter b(&background_);
            b.setRenderHint(QPainter::Antialiasing);
            const QRectF bounds = QRectF(rect());
            // The gradient runs from the leading top corner to the opposite bottom corner, so it
            // is mirrored for right-to-left layouts.
            QLinearGradient gradient(rtl ? bounds.topRight() : bounds.topLeft(),
                                     rtl ? bounds.bottomLeft() : bounds.bottomRight());
            gradient.setColorAt(0, StudioPalette::deckGradientStart.resolve(look));
            gradient.setColorAt(1, StudioPalette::deckGradientEnd.resolve(look));
            b.fillPath(shape(), gradient);
            backgroundKey_ = key;
        }
        QPainter p(this);
        const QRect area = event->rect();
        // Copies just the exposed part. The source rectangle counts image pixels and must be
        // scaled: at a ratio of 2, an exposed 100 x 30 at (10, 20) reads 200 x 60 from (20, 40).
        p.drawImage(area, background_, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
        if (deckContent(deck_->state()) == DeckContent::emptyDropZone) {
            p.setRenderHint(QPainter::Antialiasing);
            paintDropZone(p, look);
        }
    }

    void paintDropZone(QPainter& p, Appearance look) {
        const bool targeted = deck_->state().isDropTargeted;
        const QColor cyan = SystemColor::cyan.resolve(look);
        const QColor secondary = SystemColor::secondaryLabel.resolve(look);
        const QFont headline = studioFont(TextStyle::headline);
        const QFont sub = studioFont(TextStyle::subheadline);
        const QString title = localized("waveform.dropOrSelect");
        const QString detail = localized("waveform.addLocalAudio");
        // Leaves room for the zone's padding of 36 on each side and 24 more for the area around
        // it. In a deck 640 wide the text may take 544, so the zone is at most 616 wide and keeps
        // 12 free on both sides.
        const double maxText = std::max(60.0, width() - 2 * 36.0 - 24);
        const QRectF titleBounds = wrappedBounds(headline, title, maxText);
        const QRectF detailBounds = wrappedBounds(sub, detail, maxText);
        const double contentWidth = std::max({56.0, titleBounds.width(), detailBounds.width()});
        const double contentHeight = 46 + 14 + titleBounds.height() + 6 + detailBounds.height();
        // The zone hugs its content, with 36 of padding at the sides and 28 above and below. The
        // content is never narrower than the 56 of the icon tile.
        const QRectF zone(QPointF((width() - contentWidth) / 2 - 36, (height() - contentHeight) / 2 - 28),
                          QSizeF(contentWidth + 72, contentHeight + 56));
        const QPainterPath zoneShape = continuousRoundedRect(zone, 24);
        p.fillPath(zoneShape, StudioPalette::deckDropZoneFill.resolve(look));
        QPen dashed(withAlpha(cyan, targeted ? 0.9 : 0.42), targeted ? 2.3 : 1.5);
        // Dividing by the width keeps dashes of 9 and gaps of 7 whether or not a drag is over the
        // zone: at 1.5 the dash is 6 pen widths, at 2.3 about 3.9.
        dashed.setDashPattern({9 / dashed.widthF(), 7 / dashed.widthF()});  // Qt dashes count in pen widths
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawPath(zoneShape);

        double y = zone.top() + 28;
        const QRectF tile(width() / 2.0 - 28, y, 56, 46);
        p.fillPath(continuousRoundedRect(tile, 14), withAlpha(cyan, targeted ? 0.18 : 0.1));
        paintIcon(p, QRectF(tile.center().x() - 13, tile.center().y() - 13, 26, 26),
                  "tray.and.arrow.down.fill", cyan);
        y += 46 + 14;
        // The lines are drawn in the full maxText width they were measured with, not in the
        // narrower zone, so they wrap at the same places; centring puts them in the middle of the
        // zone.
        const double textLeft = (width() - maxText) / 2;
        // Both lines in the secondary style: the zone invites, it does not shout.
        drawWrapped(p, QRectF(textLeft, y, maxText, titleBounds.height()), headline, secondary, title);
        y += titleBounds.height() + 6;
        drawWrapped(p, QRectF(textLeft, y, maxText, detailBounds.height()), sub, secondary, detail);
    }

    // Acts on release and only without a track, so a press that is dragged off the rounded shape
    // before letting go opens nothing. Once a track is loaded, clicks on the area do nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && !deck_->state().track &&
            shape().contains(event->position()) && deck_->callbacks_.onSelectTrack) {
            deck_->callbacks_.onSelectTrack();
        }
    }

    // Decides by the payload alone. Ignoring the event here makes Qt leave this widget out of the
    // rest of the drag, so dragMoveEvent can check the position without looking at the files
    // again.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (localFilePaths(event->mimeData()).empty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        setTargeted(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        // Over a cut-off corner the drop is refused and the highlight goes out; both come back
        // when the pointer returns inside the shape.
        if (!shape().contains(event->position())) {
            event->ignore();
            setTargeted(false);
            return;
        }
        event->acceptProposedAction();
        setTargeted(true);
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setTargeted(false); }
    void dropEvent(QDropEvent* event) override {
        // A drop ends the drag without a leave event, so the highlight has to be cleared here.
        // This comes before the files are handed over, so the owner hears of the end of the drag
        // first.
        setTargeted(false);
        const std::vector<std::string> paths = localFilePaths(event->mimeData());
        // The drop counts as taken only when there are local files, a handler is set and the
        // handler returns true. Otherwise the event is ignored, which tells the drag source that
        // nothing was accepted.
        const bool taken =
            !paths.empty() && deck_->callbacks_.onDropFiles && deck_->callbacks_.onDropFiles(paths);
        if (taken) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

private:
    // Move events arrive continuously, so only changes are reported. targeted_ is just the last
    // value reported; the highlight itself is drawn from isDropTargeted in the deck's state, which
    // the owner has to send back.
    void setTargeted(bool targeted) {
        if (targeted == targeted_) return;
        targeted_ = targeted;
        if (deck_->callbacks_.onDropTargetedChange) deck_->callbacks_.onDropTargetedChange(targeted);
    }

    WaveformDeck* deck_;
    bool targeted_ = false;
    QImage background_;
    QString backgroundKey_;
};

// The lane and the time row are children of the deck, while the canvas and the panel are children
// of the area and are placed in its coordinates. setCallbacks and apply come last because they
// reach into all of these children.
WaveformDeck::WaveformDeck(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lane_ = new LoopSelectionLane(this);
    setAccessibleRole(lane_, QAccessible::Slider);
    lane_->setHandleHitWidth(kDeckHandleHitWidth);
    lane_->hide();
    area_ = new DeckArea(this);
    canvas_ = new WaveformCanvas(area_);
    canvas_->setClipRadius(24);
    setAccessibleRole(canvas_, QAccessible::Slider);
    panel_ = new DeckPanel(this, area_);
    panel_->hide();
    timeRow_ = new DeckTimeRow(this, this);
    laneReveal_ = new QVariantAnimation(this);
    laneReveal_->setDuration(300);
    laneReveal_->setEasingCurve(QEasingCurve::OutCubic);
    connect(laneReveal_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setLaneAmount(value.toDouble()); });
    setCallbacks({});
    apply();
}

WaveformDeck::~WaveformDeck() {
    // Ends an open drag while callbacks_ still exists. The lane is a child widget and is destroyed
    // only in the QWidget destructor, after the deck's own members are gone, and its callbacks
    // reach through this deck.
    lane_->cancelDrag();
}

void WaveformDeck::setCallbacks(WaveformDeckCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    // The canvas receives copies of the functions, so replacing callbacks_ without coming through
    // here would leave it calling the old ones. The lane's lambdas and the area look callbacks_ up
    // at the moment of the call and check for an empty function first.
    canvas_->setCallbacks({callbacks_.onSeek, callbacks_.onLoopRangeChange, callbacks_.onHoverSeek});
    lane_->setCallbacks({[this](bool editing) {
                             if (callbacks_.onLoopEditingChange) callbacks_.onLoopEditingChange(editing);
                         },
                         [this](PreviewLoopRange range) {
                             if (callbacks_.onLoopRangeChange)
                                 callbacks_.onLoopRangeChange(range, true, false);
                         }});
}

void WaveformDeck::setWaveformHorizontalInset(double inset) {
    // The inset moves both the canvas edges and the lane's padding, which keeps the loop handles
    // lined up with the waveform below.
    waveformInset_ = inset;
    layoutChildren();
}

void WaveformDeck::setLoopHandleWidth(double width) {
    handleWidth_ = width;
    lane_->setHandleWidth(width);
    layoutChildren();
}

void WaveformDeck::setState(const WaveformDeckState& state) {
    // An equal state costs nothing here. Changes outside the state, such as palette or language,
    // therefore have to call apply directly, as changeEvent does.
    if (state == state_) return;
    state_ = state;
    apply();
}

// Brings every child in line with state_. Visibility is settled before layoutChildren runs, since
// that places the lane and the panel only when they are shown. Safe to repeat with the same state:
// the slide and the repaints requested here start only on a difference.
void WaveformDeck::apply() {
    const DeckContent content = deckContent(state_);
    const bool hasTrack = content != DeckContent::emptyDropZone;
    const bool busy = content == DeckContent::waveformMastering;
    const Appearance look = appearanceOf(this);

    canvas_->setVisible(hasTrack);
    if (hasTrack) {
        canvas_->setWaveform(state_.waveformValues, state_.rmsWaveformValues);
        const DeckCanvasTints tints = deckCanvasTints(state_.previewSource, look);
        canvas_->setState(WaveformCanvasState{
            deckCanvasProgress(state_.player), 1.0, state_.player.duration, state_.player.loopRange,
            state_.player.isLooping, deckReturnAnchorProgress(state_.player), tints.active, tints.subdued});
        canvas_->setContentOpacity(busy ? kDeckBusyCanvasOpacity : 1);
        // While mastering, the dimmed canvas lets the mouse through to the area behind it, so
        // seeking and loop editing on the waveform are off.
        canvas_->setAttribute(Qt::WA_TransparentForMouseEvents, busy);
    }
    area_->setCursor(hasTrack ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateAccessibility(content);

    auto* panel = static_cast<DeckPanel*>(panel_);
    const bool showsPanel = content == DeckContent::waveformMastering ||
                            content == DeckContent::waveformLoading ||
                            content == DeckContent::waveformMissingSource;
    panel->setContent(showsPanel ? content : DeckContent::waveform);
    panel_->setVisible(showsPanel);

    const bool laneShown = deckShowsLoopLane(state_);
    if (laneShown) {
        // Reads loopRange without a check, so deckShowsLoopLane must return true only when a range
        // is present. A lane on its way out is not updated and keeps showing its last loop.
        lane_->setState(LoopSelectionLaneState{*state_.player.loopRange, state_.player.isLooping,
                                               state_.player.duration});
    }
    // laneWanted_ is the goal and laneAmount_ the current position of the slide. Only a change of
    // goal starts a new slide, so ordinary ticks do not restart it. Reversing halfway continues
    // from the present position: a lane at 0.4 goes from 0.4 back to 0.
    if (laneShown != laneWanted_) {
        laneWanted_ = laneShown;
        if (!laneShown) lane_->cancelDrag();  // unmutes the player when the lane goes mid-drag
        // A lane that is leaving stays visible until setLaneAmount reaches zero, but stops taking
        // the mouse at once.
        lane_->setAttribute(Qt::WA_TransparentForMouseEvents, !laneShown);
        if (laneShown) lane_->show();
        // Slides in from the top and fades in (and leaves the same way) while the deck is on screen;
        // otherwise the change is immediate.
        laneReveal_->stop();
        if (isVisible()) {
            {
                // A stopped animation reports its value at its old time when its ends change: that value
                // belongs to the previous slide and would hide the lane while the waveform still sits
                // below its row.
                const QSignalBlocker quiet(laneReveal_);
                laneReveal_->setStartValue(laneAmount_);
                laneReveal_->setEndValue(laneShown ? 1.0 : 0.0);
            }
            laneReveal_->start();
        } else {
            setLaneAmount(laneShown ? 1.0 : 0.0);
        }
    }
    layoutChildren();
    // The canvas repaints itself when its values change; the area's own drawing changes only with the
    // content and the drop highlight; the panel and the time row only when what they show does (a tick
    // while playing changes the time row's text once a second, the panel's never).
    const int areaLook = static_cast<int>(content) * 2 + (state_.isDropTargeted ? 1 : 0);
    if (areaLook != areaLook_) {
        areaLook_ = areaLook;
        area_->update();
    }
    const DeckTrack track = state_.track.value_or(DeckTrack{});
    // Lists what the panel's painting depends on. Anything new drawn in the panel has to be added
    // here, or it will not repaint when that value changes. The text is empty while hidden, so
    // showing the panel again always counts as a change.
    const std::string panelLook = showsPanel
                                      ? std::to_string(static_cast<int>(content)) + "|" +
                                            std::to_string(track.progress) + "|" + masteringSubtitle(track) +
                                            "|" + std::to_string(static_cast<int>(state_.previewSource))
                                      : std::string();
    if (panelLook != panelLook_) {
        panelLook_ = panelLook;
        panel_->update();
    }
    const double total = state_.track ? state_.track->duration : state_.player.duration;
    const std::string elapsed = formatTimestamp(state_.player.currentTime);
    // The elapsed time is left out on purpose: with it, every tick would repaint the whole row
    // instead of taking the narrow path below. elapsedShown_ is set on both paths because
    // updateElapsed needs the text last put on screen.
    const std::string timeRowLook =
        formatTimestamp(total) + "|" +
        (state_.player.loopRange ? loopLabelText(*state_.player.loopRange) : std::string()) +
        (state_.player.isLooping ? "|looping" : "");
    if (timeRowLook != timeRowLook_) {
        timeRowLook_ = timeRowLook;
        elapsedShown_ = elapsed;
        timeRow_->update();
    } else if (elapsed != elapsedShown_) {
        static_cast<DeckTimeRow*>(timeRow_)->updateElapsed(elapsedShown_, elapsed);
        elapsedShown_ = elapsed;
    }
}

void WaveformDeck::updateAccessibility(DeckContent content) {
    // Without a track the area is the button that opens the import dialog; with one it stays a drop target
    // around the waveform, which seeks like a slider over the playback position.
    const bool hasTrack = content != DeckContent::emptyDropZone;
    setAccessibleRole(area_, hasTrack ? QAccessible::Grouping : QAccessible::Button);
    const QString areaName = localized(hasTrack ? "import.dropToImport" : "waveform.dropOrSelect");
    // This runs on every tick of playback. Comparing first avoids setting, and announcing to
    // assistive tools, a name that has not changed.
    if (area_->accessibleName() != areaName) area_->setAccessibleName(areaName);
    const QString areaDescription = hasTrack ? QString() : localized("waveform.addLocalAudio");
    if (area_->accessibleDescription() != areaDescription) area_->setAccessibleDescription(areaDescription);

    const QString source =
        localized(state_.previewSource == PreviewSource::original ? "previewSource.original"
                                                                  : "previewSource.mastered");
    if (canvas_->accessibleName() != source) canvas_->setAccessibleName(source);
    const double total = state_.track ? state_.track->duration : state_.player.duration;
    setAccessibleValue(canvas_, QString::fromStdString(formatTimestamp(state_.player.currentTime) + " / " +
                                                       formatTimestamp(total)));
    // What the panel over the waveform says, so a reader hears why the waveform is not there yet.
    QString status;
    // At most one of these matches. For a plain waveform the text stays empty, which clears the
    // description left by an earlier panel.
    if (content == DeckContent::waveformMastering) status = localized("waveform.masteringTrack");
    if (content == DeckContent::waveformLoading) status = localized("waveform.loading");
    if (content == DeckContent::waveformMissingSource) status = localized("waveform.noSourceAudio.title");
    if (canvas_->accessibleDescription() != status) canvas_->setAccessibleDescription(status);

    const QString loop = localized("transport.loop");
    if (lane_->accessibleName() != loop) lane_->setAccessibleName(loop);
    setAccessibleValue(lane_, state_.player.loopRange
                                  ? QString::fromStdString(loopLabelText(*state_.player.loopRange))
                                  : QString());
}

// Height the lane claims above the area, growing with the reveal. With a lane height of 40, an
// overflow of 4 and a spacing of 8 the full row is 44, and at 0.5 the area starts at 22. The
// overflow is left out because it may overlap the neighbouring row.
int WaveformDeck::laneRowHeight() const {
    return static_cast<int>(
        std::lround(laneAmount_ * (lane_->height() - kLoopLaneOverflow + kDeckRowSpacing)));
}

void WaveformDeck::setLaneAmount(double amount) {
    laneAmount_ = std::clamp(amount, 0.0, 1.0);
    lane_->setRevealOpacity(laneAmount_);
    // Both conditions matter: a slide in also begins at zero, and hiding the lane there would lose
    // it just after apply has shown it.
    if (laneAmount_ <= 0 && !laneWanted_) lane_->hide();
    // The size hints include the revealed row and the vertical policy is fixed, so the parent
    // layout has to be told at each step for the deck to grow and shrink with the slide.
    updateGeometry();
    layoutChildren();
}

int WaveformDeck::contentHeight() const {
    // Must add up to the same rows layoutChildren stacks: the revealed lane row, the area with its
    // spacing, then the time row.
    return static_cast<int>(kDeckAreaHeight + kDeckRowSpacing) + DeckTimeRow::rowHeight() + laneRowHeight();
}

QSize WaveformDeck::sizeHint() const {
    return QSize(640, contentHeight());
}
QSize WaveformDeck::minimumSizeHint() const {
    return QSize(200, contentHeight());
}

void WaveformDeck::layoutChildren() {
    const int w = width();
    int y = laneRowHeight();
    // isVisibleTo asks whether the lane would show once the deck does. Plain isVisible is false
    // before the deck is on screen, and the lane would then be left unplaced.
    if (lane_->isVisibleTo(this)) {
        const double leading = deckLaneLeadingPadding(waveformInset_, handleWidth_);
        const double trailing = deckLaneTrailingPadding(waveformInset_, handleWidth_);
        // The lane keeps left-to-right geometry in every language; the waveform below does too. While it
        // comes or goes it stands above its place by the part of its row not yet revealed.
        const int fullRow = lane_->height() - kLoopLaneOverflow + static_cast<int>(kDeckRowSpacing);
        // The widget reaches past its track by the overflow on both sides: at w 640, paddings of
        // 30 and an overflow of 4, it starts at 26 and is 588 wide. With a full row of 44, its top
        // is at -44 when hidden, -22 at half and 0 when fully revealed.
        const QRectF laneRect(leading - kLoopLaneOverflow, y - fullRow,
                              std::max(1.0, w - leading - trailing) + 2 * kLoopLaneOverflow, lane_->height());
        lane_->setGeometry(laneRect.toRect());
    }
    area_->setGeometry(0, y, w, static_cast<int>(kDeckAreaHeight));
    const int inset = static_cast<int>(std::lround(waveformInset_));
    // Centred vertically in the area, in the area's own coordinates, so the lane row does not
    // enter here. The width stays at least 1 even when the insets use up the deck.
    canvas_->setGeometry(inset, static_cast<int>((kDeckAreaHeight - kDeckCanvasHeight) / 2),
                         std::max(1, w - 2 * inset), static_cast<int>(kDeckCanvasHeight));
    if (panel_->isVisibleTo(this)) {
        // The panel may use the canvas width less 16: a deck of 640 with an inset of 20 offers
        // 584. Rounding the result up below keeps the painted text width from falling under the
        // measured one and breaking a line differently.
        const QSizeF size = static_cast<DeckPanel*>(panel_)->panelSize(w - 2.0 * inset - 16);
        // The height is capped at 8 less than the area, so a long wrapped text cannot push the
        // panel over the area's edge.
        const QSize s(
            static_cast<int>(std::ceil(size.width())),
            std::min(static_cast<int>(std::ceil(size.height())), static_cast<int>(kDeckAreaHeight) - 8));
        panel_->setGeometry(
            QRect(QPoint((w - s.width()) / 2, (static_cast<int>(kDeckAreaHeight) - s.height()) / 2), s));
        panel_->raise();
    }
    y += static_cast<int>(kDeckAreaHeight + kDeckRowSpacing);
    timeRow_->setGeometry(0, y, w, DeckTimeRow::rowHeight());
}

void WaveformDeck::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void WaveformDeck::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        // None of these values can come out of apply: the packed area number is not negative, a
        // panel text is empty or starts with a number, and a time row text contains a separator.
        // The apply below therefore repaints all three although the state is unchanged.
        areaLook_ = -1;
        panelLook_ = "?";
        timeRowLook_ = "?";
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        apply();
    }
    QWidget::changeEvent(event);
}

}  // namespace zantoro::views
