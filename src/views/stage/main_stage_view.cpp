/*
 * Stacks the hero card above the deck card in a scrolling column and sizes that column itself. The
 * deck's values from setValues are kept in deckValues_, so the per-tick setPlayerValues can
 * replace just the transport and deck parts and hand the whole set on again. fitContent runs when
 * the viewport is resized and when the hero card appears or goes.
 */
#include "views/stage/main_stage_view.h"

#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "views/controls/gallery_host.h"
#include "views/look/slim_scroll_bar.h"

namespace zantoro::views {

MainStageView::MainStageView(QWidget* parent) : QWidget(parent) {
    setObjectName("mainStage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Content taller than the column scrolls, and the bar shows that there is more below.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimVerticalScrollBar(scroll_);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->installEventFilter(this);
    layout->addWidget(scroll_);
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    // Room around the cards for their shadows; 4 pt below the deck card as the stage asks.
    column->setContentsMargins(4, 4, 4, 24);
    column->setSpacing(22);
    hero_ = new HeroTrackCard(content_);
    deck_ = new DeckCard(content_);
    column->addWidget(hero_);
    column->addWidget(deck_);
    column->addStretch(1);
    scroll_->setWidget(content_);
    // setWidget takes ownership of content_ and turns its background filling on, so the fill can
    // only be switched off after that call.
    content_->setAutoFillBackground(false);
    hero_->hide();
}

void MainStageView::setActions(HeroCardActions hero, DeckCardActions deck) {
    hero_->setActions(std::move(hero));
    deck_->setActions(std::move(deck));
}

void MainStageView::setValues(const std::optional<HeroCardValues>& hero, const DeckCardValues& deck) {
    if (hero) hero_->setValues(*hero);
    // isVisibleTo tells whether the card would show once its parents do; isVisible would be false
    // as long as the window is hidden, and each call would then fit the content again.
    if (hero.has_value() != hero_->isVisibleTo(content_)) {
        hero_->setVisible(hero.has_value());
        fitContent();
    }
    deckValues_ = deck;
    deck_->setValues(deck);
}

void MainStageView::setPlayerValues(const PlaybackLevelMeters& meters, const TransportState& transport,
                                    const WaveformDeckState& deck) {
    hero_->setMeters(meters);
    deckValues_.transport = transport;
    deckValues_.deck = deck;
    deck_->setValues(deckValues_);
}

bool MainStageView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitContent();
    return QWidget::eventFilter(watched, event);
}

void MainStageView::fitContent() {
    const int width = scroll_->viewport()->width();
    QLayout* layout = content_->layout();
    layout->invalidate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // The tallest of three wins: content of 500 in a viewport of 700 gets 700, the spare 200 going
    // to the stretch under the deck, while content of 900 keeps its height and scrolls by 200.
    content_->resize(width,
                     std::max({height, layout->totalMinimumSize().height(), scroll_->viewport()->height()}));
}

}  // namespace zantoro::views
