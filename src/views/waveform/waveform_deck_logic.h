#pragma once

// The waveform deck's decisions as plain functions: which content it shows, where the return anchor
// stands, the mastering percentage, the loop label, the canvas tints and the lane's padding.
#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/preview_source.h"
#include "preview/preview_loop_range.h"
#include "views/look/studio_palette.h"

namespace zantoro::views {

inline constexpr double kDeckAreaHeight = 240;
inline constexpr double kDeckCanvasHeight = 210;
inline constexpr double kDeckRowSpacing = 18;
inline constexpr double kDeckWaveformInset = 22;
inline constexpr double kDeckLoopHandleWidth = 13;
inline constexpr double kDeckHandleHitWidth = 44;
inline constexpr double kDeckBusyCanvasOpacity = 0.18;

// The selected track as the deck sees it.
struct DeckTrack {
    double duration = 0;
    bool isBusy = false;  // uploading, analysing, mastering or encoding
    double progress = 0;  // render progress 0…1
    std::string lastRenderNote;
    bool hasOriginalAudio = true;
    int64_t waveformSeed = 0;
    bool operator==(const DeckTrack&) const = default;
};

// The player's published values the deck reads.
struct DeckPlayerValues {
    double currentTime = 0;
    double duration = 0;
    bool isLooping = false;
    std::optional<PreviewLoopRange> loopRange;
    bool returnToStartOnStop = false;
    std::optional<double> returnTargetTime;
    double playbackProgress = 0;
    bool operator==(const DeckPlayerValues&) const = default;
};

struct WaveformDeckState {
    std::optional<DeckTrack> track;
    std::vector<double> waveformValues;
    std::vector<double> rmsWaveformValues;
    PreviewSource previewSource = PreviewSource::mastered;
    DeckPlayerValues player;
    bool isDropTargeted = false;
    bool isWaveformLoading = false;
    bool operator==(const WaveformDeckState&) const = default;
};

enum class DeckContent { emptyDropZone, waveform, waveformMastering, waveformLoading, waveformMissingSource };

DeckContent deckContent(const WaveformDeckState& state);
bool deckShowsLoopLane(const WaveformDeckState& state);
std::optional<double> deckReturnAnchorProgress(const DeckPlayerValues& player);
double deckCanvasProgress(const DeckPlayerValues& player);

// "42%": half away from zero below 1, 100 from 1 on, 0 for negative or not-a-number progress.
std::string masteringPercentText(double progress);
double masteringProgressValue(double progress);  // for the bars: limited to 0…1

// "1:02.500 -> 1:10.000".
std::string loopLabelText(const PreviewLoopRange& range);

// Keys of the missing-source panel's message and of the mastering panel's subtitle.
const char* missingSourceMessageKey(PreviewSource source);
std::string masteringSubtitle(const DeckTrack& track);  // the note, or the text of the default key

struct DeckCanvasTints {
    QColor active;
    QColor subdued;
};
DeckCanvasTints deckCanvasTints(PreviewSource source, Appearance look);

// The lane's padding so the centres of its handles at fractions 0 and 1 stand over the plot's edges.
double deckLaneLeadingPadding(double waveformInset, double handleWidth);
double deckLaneTrailingPadding(double waveformInset, double handleWidth);

}  // namespace zantoro::views
