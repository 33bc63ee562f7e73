#pragma once

// The waveform area of the deck card: the loop lane (while a track is shown and the player has a loop),
// the 240-point deck area (an empty drop zone, or the canvas with at most one state panel on top) and a
// time row. It paints the plain values of WaveformDeckState and reports through callbacks; a later
// evaluation simply calls setState again (on every player tick while playing).
//
//   auto* deck = new WaveformDeck(parent);
//   deck->setCallbacks({...});
//   deck->setState(state);
//
// The deck is also a drop target for local files and, while no track is shown, a button that asks for
// one. Right to left, the panels' texts follow the language; the lane, waveform and time row do not.
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "views/waveform/waveform_canvas.h"
#include "views/waveform/waveform_deck_logic.h"

namespace zantoro::views {

class LoopSelectionLane;

struct WaveformDeckCallbacks {
    std::function<void(double)> onSeek;
    std::function<void(std::optional<double>)> onHoverSeek;
    std::function<void(std::optional<PreviewLoopRange>, bool enableLooping, bool isFinal)> onLoopRangeChange;
    std::function<void()> onSelectTrack;
    // Local file paths of a drop, in order; returns whether the drop was taken.
    std::function<bool(const std::vector<std::string>&)> onDropFiles;
    // The drop highlight: true while a drag with local files hovers over the deck area.
    std::function<void(bool)> onDropTargetedChange;
    // A lane drag runs (the studio mutes rendering meanwhile).
    std::function<void(bool)> onLoopEditingChange;
};

class WaveformDeck : public QWidget {
    Q_OBJECT
public:
    explicit WaveformDeck(QWidget* parent = nullptr);
    // Ends a running lane drag while the callbacks still exist, so the player is unmuted.
    ~WaveformDeck() override;

    void setState(const WaveformDeckState& state);
    const WaveformDeckState& state() const { return state_; }
    void setCallbacks(WaveformDeckCallbacks callbacks);
    void setWaveformHorizontalInset(double inset);
    void setLoopHandleWidth(double width);

    // Parts, for tests and for the stage's layout.
    WaveformCanvas* canvas() const { return canvas_; }
    LoopSelectionLane* lane() const { return lane_; }
    QWidget* deckArea() const { return area_; }
    QWidget* statePanel() const { return panel_; }
    QWidget* timeRow() const { return timeRow_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class DeckArea;
    void apply();
    void layoutChildren();
    int contentHeight() const;
    void updateAccessibility(DeckContent content);
    int laneRowHeight() const;
    void setLaneAmount(double amount);

    WaveformDeckState state_;
    WaveformDeckCallbacks callbacks_;
    double waveformInset_ = kDeckWaveformInset;
    double handleWidth_ = kDeckLoopHandleWidth;
    LoopSelectionLane* lane_ = nullptr;
    QWidget* area_ = nullptr;
    WaveformCanvas* canvas_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* timeRow_ = nullptr;
    int areaLook_ = -1;
    // What the panel and the time row last showed, to repaint them only when that changes.
    std::string panelLook_ = "?";
    std::string timeRowLook_ = "?";  // all but the elapsed time, which changes with every tick
    std::string elapsedShown_;
    bool laneWanted_ = false;
    double laneAmount_ = 0;  // 0 hidden … 1 fully in its row
    QVariantAnimation* laneReveal_ = nullptr;
};

}  // namespace zantoro::views
