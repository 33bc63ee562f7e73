/*
 * Paints a track's artwork tile: a two-colour gradient chosen by id and seed, with a peak and an
 * RMS waveform over it. Input values are reduced to a fixed number of bars, turned into paths by
 * WaveformDisplayCache and filled in order: shadow, peak, RMS. The painting function keeps no
 * state of its own, so other widgets can call it; ArtworkTile only holds the last track and
 * repaints when it changes.
 */
#include "views/look/artwork_tile.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

#include "model/artwork_colors.h"
#include "views/look/shapes.h"
#include "views/waveform/waveform_display_cache.h"

namespace zantoro::views {

// Two sines of different pace make an uneven but repeatable shape: the same seed gives the same
// levels. The sum stays within 0.85 either way, so levels lie between 0.18 and 0.588. A count of
// zero or less gives none.
std::vector<double> miniArtworkPlaceholderLevels(int64_t seed, int count) {
    std::vector<double> levels;
    if (count <= 0) return levels;
    levels.reserve(static_cast<size_t>(count));
    // Converted before the multiplication by 3 below, which could overflow as an integer for a
    // large seed.
    const double s = static_cast<double>(seed);
    for (int i = 0; i < count; ++i) {
        const double v = 0.55 * std::sin(0.73 * (s + i)) + 0.3 * std::sin(0.31 * (3 * s + i));
        levels.push_back(std::fabs(v) * 0.48 + 0.18);
    }
    return levels;
}

// layerConstant matters only without values: 0.34 gives placeholder seed 340 and 0.2 gives 200, so
// the two layers differ.
std::vector<double> miniArtworkBars(const std::vector<double>& values, double layerConstant) {
    const std::vector<double> source =
        values.empty() ? miniArtworkPlaceholderLevels(static_cast<int64_t>(std::round(layerConstant * 1000)),
                                                      kArtworkBarCount)
                       : WaveformDisplayCache::downsample(values, kArtworkBarCount);
    std::vector<double> levels;
    levels.reserve(source.size());
    for (double a : source) {
        // NaN would pass through the clamps below and reach the path; infinities take the floor
        // too.
        if (!std::isfinite(a)) {
            levels.push_back(0.12);
            continue;
        }
        const double v = std::min(std::max(a, 0.0), 1.0);
        // The exponent below 1 lifts quiet bars, 0.25 becoming about 0.37, while silence stays
        // visible at 0.12 and full level stops at 0.92.
        levels.push_back(std::clamp(std::pow(v, 0.72), 0.12, 0.92));
    }
    return levels;
}

namespace {
// Clamped because Qt returns an invalid colour for components out of range.
QColor fromHsb(const HSBColor& c) {
    return QColor::fromHsvF(static_cast<float>(std::clamp(c.hue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.saturation, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.brightness, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.opacity, 0.0, 1.0)));
}
QColor white(double a) {
    return QColor::fromRgbF(1, 1, 1, a);
}
}  // namespace

void paintArtworkTile(QPainter& p, const QRectF& rect, const Uuid& id, int64_t seed,
                      const std::vector<double>& values, const std::vector<double>& rmsValues) {
    if (rect.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const auto colours = artworkColors(id, seed);
    const bool rtl = p.layoutDirection() == Qt::RightToLeft;
    QLinearGradient gradient(rtl ? rect.topRight() : rect.topLeft(),
                             rtl ? rect.bottomLeft() : rect.bottomRight());
    gradient.setColorAt(0, fromHsb(colours[0]));
    gradient.setColorAt(1, fromHsb(colours[1]));
    p.fillPath(continuousRoundedRect(rect, 18), gradient);

    // A tile 16 or less wide or high has no room left and shows only the gradient.
    const QRectF wave = rect.adjusted(8, 8, -8, -8);
    if (!wave.isEmpty()) {
        const QColor accent = fromHsb(colours[1]);
        WaveformDisplaySamples peak{miniArtworkBars(values, 0.34), 0};
        peak.fingerprint = WaveformDisplayCache::fingerprint(peak.values);
        // Without RMS values the peak values stand in, so both layers have the same bars.
        WaveformDisplaySamples rms{miniArtworkBars(rmsValues.empty() ? values : rmsValues, 0.2), 0};
        rms.fingerprint = WaveformDisplayCache::fingerprint(rms.values);
        const QPainterPath peakPath = WaveformDisplayCache::path(peak, wave);
        const QPainterPath rmsPath = WaveformDisplayCache::path(rms, wave);
        const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
        const double margin = shadowMargin(4);
        // The image is larger than the waveform by the margin on each side, hence the offset. Both
        // calls must get the same radius of 4, or the shadow slips away from its bars.
        drawScaledImage(p, wave.topLeft() - QPointF(margin, margin),
                        pathShadowImage(peakPath, wave, white(0.24), 4, dpr));
        QLinearGradient peakFill(wave.topLeft(), wave.bottomLeft());
        peakFill.setColorAt(0, white(0.76));
        peakFill.setColorAt(1, white(0.34));
        p.fillPath(peakPath, peakFill);
        QColor accentFaded = accent;
        accentFaded.setAlphaF(accent.alphaF() * 0.36);
        QLinearGradient rmsFill(wave.topLeft(), wave.bottomLeft());
        rmsFill.setColorAt(0, white(0.32));
        rmsFill.setColorAt(1, accentFaded);
        p.fillPath(rmsPath, rmsFill);
    }
    p.restore();
}

ArtworkTile::ArtworkTile(QWidget* parent) : QWidget(parent) {
    // The owner receives clicks and hovers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ArtworkTile::setTrack(const Uuid& id, int64_t seed, std::vector<double> values,
                           std::vector<double> rmsValues) {
    // Setting the same track again costs a comparison but no repaint.
    if (id == id_ && seed == seed_ && values == values_ && rmsValues == rmsValues_) return;
    id_ = id;
    seed_ = seed;
    values_ = std::move(values);
    rmsValues_ = std::move(rmsValues);
    update();
}

void ArtworkTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintArtworkTile(p, QRectF(rect()), id_, seed_, values_, rmsValues_);
}

}  // namespace zantoro::views
