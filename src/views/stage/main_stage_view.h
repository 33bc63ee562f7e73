#pragma once

// The centre column: a vertically scrolling stage with the hero card of the selected track (only while a
// track is selected) above the deck card.
#include <QWidget>

#include <optional>

#include "views/stage/stage_cards.h"

class QScrollArea;

namespace zantoro::views {

class MainStageView : public QWidget {
    Q_OBJECT
public:
    explicit MainStageView(QWidget* parent = nullptr);
    // No hero values: nothing is selected and the hero card is not shown.
    void setValues(const std::optional<HeroCardValues>& hero, const DeckCardValues& deck);
    // The per-tick part: meters, transport and deck follow the player.
    void setPlayerValues(const PlaybackLevelMeters& meters, const TransportState& transport,
                         const WaveformDeckState& deck);
    void setActions(HeroCardActions hero, DeckCardActions deck);

    HeroTrackCard* hero() const { return hero_; }
    DeckCard* deckCard() const { return deck_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitContent();
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    HeroTrackCard* hero_ = nullptr;
    DeckCard* deck_ = nullptr;
    DeckCardValues deckValues_;
};

}  // namespace zantoro::views
