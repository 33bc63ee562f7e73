#pragma once

// The generated cover art of a track: a rounded square with a gradient chosen from the track's id and
// seed and a miniature of its waveform over it. No image files; the same track always looks the same.
//
//   auto* tile = new ArtworkTile(parent);
//   tile->setTrack(id, seed, peakValues, rmsValues);
//   tile->setFixedSize(56, 56);   // 64 × 64 on the hero card
//
// paintArtworkTile draws the same into any painter (library rows drawn by their own widget).
#include <QWidget>

#include <cstdint>
#include <vector>

#include "platform/uuid.h"

namespace zantoro::views {

inline constexpr int kArtworkBarCount = 28;

// 28 levels in 0.12…0.92 from a value list (downsampled to 28), or from the placeholder shape of
// round(layerConstant × 1000) when the list is empty.
std::vector<double> miniArtworkBars(const std::vector<double>& values, double layerConstant);
std::vector<double> miniArtworkPlaceholderLevels(int64_t seed, int count);

void paintArtworkTile(QPainter& painter, const QRectF& rect, const Uuid& id, int64_t seed,
                      const std::vector<double>& values, const std::vector<double>& rmsValues);

class ArtworkTile : public QWidget {
    Q_OBJECT
public:
    explicit ArtworkTile(QWidget* parent = nullptr);
    void setTrack(const Uuid& id, int64_t seed, std::vector<double> values, std::vector<double> rmsValues);
    QSize sizeHint() const override { return QSize(56, 56); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Uuid id_;
    int64_t seed_ = 0;
    std::vector<double> values_;
    std::vector<double> rmsValues_;
};

}  // namespace zantoro::views
