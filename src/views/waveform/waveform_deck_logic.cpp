/*
 * Maps plain deck and player values to what the deck shows: a content case, progress fractions,
 * texts, tints and lane padding. Nothing is kept between calls; wording comes from the shared
 * localization and colours from the palette for the given appearance.
 */
#include "views/waveform/waveform_deck_logic.h"

#include <algorithm>
#include <cmath>

#include "localization/app_localization.h"
#include "model/display_formatting.h"
#include "views/waveform/waveform_canvas_logic.h"

namespace zantoro::views {

// The first matching test wins, so the order is the priority: a busy track that is also loading
// and has no original audio still shows waveformMastering.
DeckContent deckContent(const WaveformDeckState& state) {
    if (!state.track) return DeckContent::emptyDropZone;
    if (state.track->isBusy) return DeckContent::waveformMastering;
    if (state.isWaveformLoading) return DeckContent::waveformLoading;
    if (!state.track->hasOriginalAudio) return DeckContent::waveformMissingSource;
    return DeckContent::waveform;
}

bool deckShowsLoopLane(const WaveformDeckState& state) {
    return state.track && state.player.loopRange;
}

std::optional<double> deckReturnAnchorProgress(const DeckPlayerValues& player) {
    if (!player.returnToStartOnStop || !player.returnTargetTime) return std::nullopt;
    // The negated comparison refuses a NaN duration along with zero and negative ones. A target of
    // 30 in a duration of 120 gives 0.25.
    if (!(player.duration > 0)) return std::nullopt;
    return clamp01(*player.returnTargetTime / player.duration);
}

double deckCanvasProgress(const DeckPlayerValues& player) {
    return player.duration > 0 ? clamp01(player.playbackProgress) : 0;
}

double masteringProgressValue(double progress) {
    return clamp01(progress);
}

std::string masteringPercentText(double progress) {
    int percent = 100;
    // Finite progress from 1 up skips this branch and keeps 100. Infinity counts as 0, like NaN,
    // so the cast below gets a finite number. 0.125 shows 13%, and 0.996 already rounds to 100%.
    if (!std::isfinite(progress) || progress < 1) {
        const double p = std::isfinite(progress) ? std::max(progress, 0.0) : 0.0;
        percent = static_cast<int>(std::round(p * 100));
    }
    return std::to_string(percent) + "%";
}

std::string loopLabelText(const PreviewLoopRange& range) {
    return formatTimestamp(range.start) + " -> " + formatTimestamp(range.end);
}

const char* missingSourceMessageKey(PreviewSource source) {
    return source == PreviewSource::mastered ? "waveform.noSourceAudio.mastered"
                                             : "waveform.noSourceAudio.original";
}

std::string masteringSubtitle(const DeckTrack& track) {
    return track.lastRenderNote.empty() ? AppLocalization::shared().text("waveform.buildingLocalMaster")
                                        : track.lastRenderNote;
}

DeckCanvasTints deckCanvasTints(PreviewSource source, Appearance look) {
    if (source == PreviewSource::mastered) {
        QColor cyan = SystemColor::cyan.resolve(look);
        QColor subdued = cyan;
        subdued.setAlphaF(0.34);
        return {cyan, subdued};
    }
    QColor primary = SystemColor::primaryLabel.resolve(look);
    // Scales the alpha the label colour already has, whereas the cyan branch sets an absolute one.
    primary.setAlphaF(primary.alphaF() * 0.22);
    return {SystemColor::mint.resolve(look), primary};
}

double deckLaneLeadingPadding(double waveformInset, double handleWidth) {
    return std::max(0.0, kCanvasRulerWidth + waveformInset + kCanvasRulerSpacing - handleWidth / 2);
}

double deckLaneTrailingPadding(double waveformInset, double handleWidth) {
    // A handle's centre lies half its width inside the lane's end, hence the subtraction: the
    // defaults give 22 - 6.5 = 15.5. Handles wider than twice the inset stop at 0.
    return std::max(0.0, waveformInset - handleWidth / 2);
}

}  // namespace zantoro::views
