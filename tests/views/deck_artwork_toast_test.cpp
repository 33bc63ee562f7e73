// The deck's decisions, the artwork levels and the toast's size rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <cmath>

#include "localization/app_localization.h"
#include "views/look/artwork_tile.h"
#include "views/look/toast_banner.h"
#include "views/waveform/waveform_deck_logic.h"
#include "views/waveform/waveform_display_cache.h"

namespace zantoro::views {
namespace {

// One state is carried through the whole test and no condition is cleared, so each expectation
// shows the newest condition outranking those set before it. From strongest to weakest: busy,
// loading, missing source, plain waveform. Without a track, the drop zone shows.
TEST(WaveformDeckLogicTest, ContentFollowsTheTrackInThisOrder) {
    WaveformDeckState s;
    EXPECT_EQ(deckContent(s), DeckContent::emptyDropZone);
    s.track = DeckTrack{};
    EXPECT_EQ(deckContent(s), DeckContent::waveform);
    s.track->hasOriginalAudio = false;
    EXPECT_EQ(deckContent(s), DeckContent::waveformMissingSource);
    s.isWaveformLoading = true;
    EXPECT_EQ(deckContent(s), DeckContent::waveformLoading);
    s.track->isBusy = true;  // busy and loading: only the mastering panel
    EXPECT_EQ(deckContent(s), DeckContent::waveformMastering);
}

// The range is set before any track exists, so the first check shows that a loop alone does not
// bring up the lane. The same range counts as soon as a track arrives.
TEST(WaveformDeckLogicTest, TheLaneNeedsATrackAndALoop) {
    WaveformDeckState s;
    s.player.loopRange = PreviewLoopRange{1, 2};
    EXPECT_FALSE(deckShowsLoopLane(s));
    s.track = DeckTrack{};
    EXPECT_TRUE(deckShowsLoopLane(s));
    s.player.loopRange.reset();
    EXPECT_FALSE(deckShowsLoopLane(s));
}

// The result is target time over duration, held to 0...1: 30 / 120 = 0.25, while 500 / 120 ends at
// 1. It is empty when the option is off, the target is unset or the duration is 0.
TEST(WaveformDeckLogicTest, ReturnAnchorProgress) {
    DeckPlayerValues p;
    p.duration = 120;
    p.returnTargetTime = 30;
    EXPECT_FALSE(deckReturnAnchorProgress(p));  // return to start is off
    p.returnToStartOnStop = true;
    EXPECT_DOUBLE_EQ(*deckReturnAnchorProgress(p), 0.25);
    p.returnTargetTime = 500;
    EXPECT_DOUBLE_EQ(*deckReturnAnchorProgress(p), 1.0);
    p.returnTargetTime = -3;
    EXPECT_DOUBLE_EQ(*deckReturnAnchorProgress(p), 0.0);
    // NaN gives the start of the track, not an empty result. Ordinary clamping would let it
    // through, because every ordering comparison with NaN is false.
    p.returnTargetTime = std::nan("");
    EXPECT_DOUBLE_EQ(*deckReturnAnchorProgress(p), 0.0);
    p.returnTargetTime.reset();
    EXPECT_FALSE(deckReturnAnchorProgress(p));
    p.returnTargetTime = 30;
    p.duration = 0;
    EXPECT_FALSE(deckReturnAnchorProgress(p));
    p.playbackProgress = 0.7;
    EXPECT_DOUBLE_EQ(deckCanvasProgress(p), 0);  // no duration: progress 0
}

TEST(WaveformDeckLogicTest, MasteringPercentageAndBars) {
    EXPECT_EQ(masteringPercentText(0.424), "42%");
    EXPECT_EQ(masteringPercentText(0.995), "100%");
    EXPECT_EQ(masteringPercentText(1.2), "100%");
    EXPECT_EQ(masteringPercentText(-0.1), "0%");
    // Rounding half to even would turn 0.5 into 0, so this value tells the two rules apart; 99.5
    // above becomes 100 under either.
    EXPECT_EQ(masteringPercentText(0.005), "1%");  // half away from zero
    EXPECT_EQ(masteringPercentText(std::nan("")), "0%");
    EXPECT_DOUBLE_EQ(masteringProgressValue(1.2), 1);
    EXPECT_DOUBLE_EQ(masteringProgressValue(0.424), 0.424);
}

TEST(WaveformDeckLogicTest, TextsTintsAndLanePadding) {
    EXPECT_EQ(loopLabelText({62.5, 104}), "1:02.500 -> 1:44.000");
    EXPECT_STREQ(missingSourceMessageKey(PreviewSource::mastered), "waveform.noSourceAudio.mastered");
    EXPECT_STREQ(missingSourceMessageKey(PreviewSource::original), "waveform.noSourceAudio.original");
    DeckTrack track;
    EXPECT_EQ(masteringSubtitle(track), AppLocalization::shared().text("waveform.buildingLocalMaster"));
    track.lastRenderNote = "Limiting";
    EXPECT_EQ(masteringSubtitle(track), "Limiting");
    // The trailing figures equal the first argument less half the second: 22 - 6.5 = 15.5, and 4 -
    // 6.5 = -2.5 is held at 0.
    EXPECT_DOUBLE_EQ(deckLaneLeadingPadding(22, 13), 65.5);
    EXPECT_DOUBLE_EQ(deckLaneTrailingPadding(22, 13), 15.5);
    EXPECT_DOUBLE_EQ(deckLaneTrailingPadding(4, 13), 0);
    const auto mastered = deckCanvasTints(PreviewSource::mastered, Appearance::dark);
    EXPECT_EQ(mastered.active, SystemColor::cyan.resolve(Appearance::dark));
    // The tolerance is tighter than 8-bit alpha allows: 0.34 stored as 87/255 is about 0.3412 and
    // would fail.
    EXPECT_NEAR(mastered.subdued.alphaF(), 0.34, 1e-3);
    const auto original = deckCanvasTints(PreviewSource::original, Appearance::light);
    EXPECT_EQ(original.active, SystemColor::mint.resolve(Appearance::light));
    EXPECT_NEAR(original.subdued.alphaF(), 0.847 * 0.22, 1e-3);
}

TEST(ArtworkLevelsTest, PlaceholdersShapingAndDownsampling) {
    const std::vector<double> placeholder = miniArtworkPlaceholderLevels(340, 28);
    ASSERT_EQ(placeholder.size(), 28u);
    EXPECT_NEAR(placeholder[0],
                std::fabs(0.55 * std::sin(0.73 * 340) + 0.3 * std::sin(0.31 * 1020)) * 0.48 + 0.18, 1e-12);
    for (double v : placeholder) {
        EXPECT_GE(v, 0.18);
        // The two sines add up to at most 0.55 + 0.3 = 0.85, and 0.85 * 0.48 + 0.18 = 0.588. The
        // absolute value keeps the lower end at 0.18.
        EXPECT_LE(v, 0.588 + 1e-12);
    }
    EXPECT_TRUE(miniArtworkPlaceholderLevels(340, 0).empty());

    // Empty overviews use the placeholder of round(c × 1000), shaped.
    const std::vector<double> emptyPeak = miniArtworkBars({}, 0.34);
    for (size_t i = 0; i < 28; ++i)
        EXPECT_NEAR(emptyPeak[i], std::clamp(std::pow(placeholder[i], 0.72), 0.12, 0.92), 1e-12);
    // 0.2 * 1000 gives seed 200. The right side passes those 28 levels in directly, so its 0.5
    // must have no effect: the second argument matters only when the overview is empty.
    EXPECT_EQ(miniArtworkBars({}, 0.2), miniArtworkBars(miniArtworkPlaceholderLevels(200, 28), 0.5));

    // Above 1 → 0.92; zero, negative and non-finite → 0.12; 28 values are used as they are.
    std::vector<double> exact(28, 0.5);
    exact[0] = 3;
    exact[1] = 0;
    exact[2] = -1;
    exact[3] = std::nan("");
    // Infinity goes to the floor with NaN, not to the ceiling as the finite 3 does, so finiteness
    // has to be tested before the upper limit.
    exact[4] = INFINITY;
    const std::vector<double> levels = miniArtworkBars(exact, 0.34);
    EXPECT_DOUBLE_EQ(levels[0], 0.92);
    EXPECT_DOUBLE_EQ(levels[1], 0.12);
    EXPECT_DOUBLE_EQ(levels[2], 0.12);
    EXPECT_DOUBLE_EQ(levels[3], 0.12);
    EXPECT_DOUBLE_EQ(levels[4], 0.12);
    EXPECT_NEAR(levels[5], std::pow(0.5, 0.72), 1e-12);
    // Any other length is reduced (or spread) to 28 bucket maxima.
    EXPECT_EQ(miniArtworkBars(std::vector<double>(1000, 0.25), 0.34).size(), 28u);
    EXPECT_EQ(miniArtworkBars({0.25}, 0.34).size(), 28u);
}

TEST(ArtworkTileTest, TheSameTrackAlwaysPaintsTheSameTile) {
    const Uuid id = *Uuid::parse("5B0C7E0A-2C1B-4E0F-9A51-0C8D7E1F2A3B");
    auto paint = [&](int64_t seed) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels. Without this fill, two equal paintings could
        // compare as different and the corner's alpha would mean nothing.
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintArtworkTile(p, QRectF(0, 0, 64, 64), id, seed, {0.2, 0.9, 0.4}, {});
        return image;
    };
    EXPECT_EQ(paint(4), paint(4));
    // Id, size and levels are the same in both calls, so the seed alone must change the picture.
    EXPECT_NE(paint(4), paint(5));
    EXPECT_EQ(qAlpha(paint(4).pixel(0, 0)), 0);  // the rounded corner is cut
}

TEST(ToastBannerTest, LongTextsWrapInsideTheMaximumWidth) {
    ToastBanner toast;
    toast.setMessage(QStringLiteral("Notes saved"), "note.text");
    const QSize small = toast.sizeForAvailableWidth(1000);
    EXPECT_LT(small.width(), 520);
    toast.setMessage(
        QString(QStringLiteral("A much longer notice that cannot fit on a single line of the banner. "))
            .repeated(3),
        "hourglass");
    // The same banner is measured again after its message changes, so the size must follow the new
    // text. The 1000 on offer does not lift the 520 limit.
    const QSize wide = toast.sizeForAvailableWidth(1000);
    EXPECT_LE(wide.width(), 520);
    EXPECT_GT(wide.height(), small.height() + 10);  // wrapped: the capsule grows
    // Below 520 the available width becomes the limit, and the same text needs more lines, hence
    // the greater height.
    const QSize narrow = toast.sizeForAvailableWidth(300);
    EXPECT_LE(narrow.width(), 300);
    EXPECT_GT(narrow.height(), wide.height());
}

}  // namespace
}  // namespace zantoro::views
