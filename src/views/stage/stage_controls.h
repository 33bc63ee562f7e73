#pragma once

// Small controls of the main stage: the live level meters, the original/mastered preview picker, the
// loudness-match switch and the transport bar with its round buttons.
#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "model/preview_source.h"
#include "preview/preview_loop_range.h"
#include "views/stage/stage_presentation.h"

namespace zantoro::views {

// Peak and RMS rows, -60...0 dBFS. Meters read left to right in every language.
class LiveLevelMeterView : public QWidget {
    Q_OBJECT
public:
    explicit LiveLevelMeterView(QWidget* parent = nullptr);
    void setMeters(const PlaybackLevelMeters& meters);
    const PlaybackLevelMeters& meters() const { return meters_; }
    // Width of each row's coloured bar at the current size (peak, rms).
    std::pair<double, double> barWidths() const;
    QSize sizeHint() const override { return QSize(260, 24); }
    QSize minimumSizeHint() const override { return QSize(120, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double barTrackWidth() const;
    PlaybackLevelMeters meters_;
    std::string shown_;  // the bars (quarter points) and readouts last asked to paint
};

// Two segments over a sliding highlight, 430 x 54.
class PreviewSourcePicker : public QWidget {
    Q_OBJECT
public:
    explicit PreviewSourcePicker(QWidget* parent = nullptr);
    void setSelected(PreviewSource source);
    // A switch to `chosen` whose audio is still being read: the selected segment stays on what is heard,
    // and the chosen one says it is on its way. None: no switch waits.
    void setPending(std::optional<PreviewSource> chosen);
    std::optional<PreviewSource> pending() const { return pending_; }
    void setMasteredAvailable(bool available);
    void setOnSelect(std::function<void(PreviewSource)> action) { onSelect_ = std::move(action); }
    PreviewSource selected() const { return selected_; }
    bool masteredAvailable() const { return masteredAvailable_; }
    // Centre of a segment, for clicks in tests.
    QPointF segmentCenter(PreviewSource source) const;
    QSize sizeHint() const override { return QSize(430, 54); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRectF segmentRect(PreviewSource source) const;
    void updateAccessibleValue();
    PreviewSource selected_ = PreviewSource::original;
    std::optional<PreviewSource> pending_;
    bool masteredAvailable_ = false;
    double highlight_ = 0;  // 0: original, 1: mastered
    QVariantAnimation slide_;
    std::function<void(PreviewSource)> onSelect_;
};

// A cyan switch with a label and symbol (the loudness match).
class StudioSwitch : public QAbstractButton {
    Q_OBJECT
public:
    StudioSwitch(const QString& text, std::string symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

class TransportButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TransportButton(QWidget* parent = nullptr);
    void setPresentation(const TransportButtonPresentation& presentation);
    const TransportButtonPresentation& presentation() const { return presentation_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    TransportButtonPresentation presentation_;
    bool presented_ = false;
    int spinnerTimer_ = 0;
    int phase_ = 0;
};

struct TransportActions {
    std::function<void()> playPause, back, forward, loop, returnToStart;
};

class TransportBar : public QWidget {
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);
    void setState(const TransportState& state);
    void setActions(TransportActions actions) { actions_ = std::move(actions); }
    TransportButton* button(TransportButtonKind kind) const { return buttons_[int(kind)]; }
    QString statusText() const;
    QString progressText() const;
    QSize sizeHint() const override { return QSize(520, 66); }
    QSize minimumSizeHint() const override { return QSize(330, 66); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TransportState state_;
    TransportActions actions_;
    TransportButton* buttons_[5] = {};
    QWidget* buttonRow_ = nullptr;
    class StudioLabel* status_ = nullptr;
    class StudioLabel* progress_ = nullptr;
};

}  // namespace zantoro::views
