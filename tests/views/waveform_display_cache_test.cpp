// Fingerprints, downsampling, cached display values and outlines, eviction, and the outline rasteriser.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

#include "views/waveform/waveform_display_cache.h"
#include "views/waveform/waveform_raster.h"

namespace zantoro::views {
namespace {

namespace cache = WaveformDisplayCache;
using Values = std::vector<double>;

TEST(WaveformFingerprintTest, KnownValuesAndLimits) {
    EXPECT_EQ(cache::fingerprint(Values{}), 0xaf63bd4c8601b7dfull);
    EXPECT_EQ(cache::fingerprint(Values{0.0}), 0x082f2207b4e88cc4ull);
    // The sign of zero reaches the hash: this value and the one for 0.0 differ only in their top
    // bit.
    EXPECT_EQ(cache::fingerprint(Values{-0.0}), 0x882f2207b4e88cc4ull);
    // NaN and infinity count as 0 before hashing. Infinity is not pulled to the upper limit, so it
    // matches 0.0 and not 8.0.
    EXPECT_EQ(cache::fingerprint(Values{std::nan("")}), cache::fingerprint(Values{0.0}));
    EXPECT_EQ(cache::fingerprint(Values{std::numeric_limits<double>::infinity()}),
              cache::fingerprint(Values{0.0}));
    // Finite values are limited to −8 … 8 before hashing, so 9 hashes like 8 and −30 like −8.
    // Inputs that differ only beyond those limits share a fingerprint.
    EXPECT_EQ(cache::fingerprint(Values{9.0}), cache::fingerprint(Values{8.0}));
    EXPECT_EQ(cache::fingerprint(Values{-30.0}), cache::fingerprint(Values{-8.0}));
    // The count is hashed first: a trailing zero changes the fingerprint.
    EXPECT_NE(cache::fingerprint(Values{0.5}), cache::fingerprint(Values{0.5, 0.0}));
    EXPECT_NE(cache::fingerprint(Values{0.25, 0.5}), cache::fingerprint(Values{0.5, 0.25}));
}

// One row of the table: `count` is the requested output length, which may be larger than the
// input, zero or negative.
struct DownsampleCase {
    const char* name;
    Values input;
    int count;
    Values expected;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const DownsampleCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveformDownsampleTest : public ::testing::TestWithParam<DownsampleCase> {};

// Shrinking keeps the maximum of each bucket, so short peaks survive. Cutting the seven values of
// SevenToThree after the second and the fourth gives the buckets {0.1, 0.5}, {0.2, 0.9} and {0.3,
// 0.4, 0.8}, hence 0.5, 0.9, 0.8. Growing repeats values and does not interpolate between them.
TEST_P(WaveformDownsampleTest, BucketsKeepTheirLargestValue) {
    EXPECT_EQ(cache::downsample(GetParam().input, GetParam().count), GetParam().expected);
}

// The output has exactly `count` values, zeros if there is no input, and none if the count is zero
// or negative. SameLengthUnchanged passes 1.7 and −2 through: limiting to the display range is the
// work of displaySamples, not of downsample.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveformDownsampleTest,
    ::testing::Values(DownsampleCase{"FiveToTwo", {0.1, 0.5, 0.2, 0.9, 0.3}, 2, {0.5, 0.9}},
                      DownsampleCase{"TwoToFourRepeats", {0.1, 0.5}, 4, {0.1, 0.1, 0.5, 0.5}},
                      DownsampleCase{"SevenToThree", {0.1, 0.5, 0.2, 0.9, 0.3, 0.4, 0.8}, 3, {0.5, 0.9, 0.8}},
                      DownsampleCase{"EmptyGivesZeros", {}, 3, {0, 0, 0}},
                      DownsampleCase{"ToZeroGivesNothing", {0.3, 0.4}, 0, {}},
                      DownsampleCase{"NegativeCount", {0.3}, -4, {}},
                      DownsampleCase{"SameLengthUnchanged", {0.3, 1.7, -2}, 3, {0.3, 1.7, -2}}),
    [](const ::testing::TestParamInfo<DownsampleCase>& info) { return std::string(info.param.name); });

TEST(WaveformDownsampleTest, ALaterNotANumberNeverReplacesANumber) {
    // The buckets are {0.4, NaN} and {0.2, 0.1}. A comparison with NaN is false, so a maximum that
    // starts from 0.4 keeps it.
    const Values out = cache::downsample(Values{0.4, std::nan(""), 0.2, 0.1}, 2);
    EXPECT_DOUBLE_EQ(out[0], 0.4);
    EXPECT_DOUBLE_EQ(out[1], 0.2);
}

TEST(WaveformDisplaySamplesTest, KeysLimitsAndReuse) {
    // The caches are shared by all tests in the process, so entries left by another test could
    // otherwise answer the requests below.
    cache::clear();
    // The last part of the key is the fingerprint in decimal, the same number that
    // KnownValuesAndLimits expects in hexadecimal for a single 0.0.
    EXPECT_EQ(cache::sampleKey(512, 1, cache::fingerprint(Values{0.0})), "display:512:1:589727492704079044");
    const auto zeros = cache::displaySamples(Values{0.0}, 512);
    EXPECT_EQ(zeros.values, Values(512, 0.0));
    // The returned fingerprint describes the 512 output values, not the single input value. Since
    // the count is hashed, the two differ.
    EXPECT_EQ(zeros.fingerprint, cache::fingerprint(zeros.values));

    // Display values are limited to 0 … 1, a narrower range than the −8 … 8 used for fingerprints.
    const auto limitedValues = cache::displaySamples(Values{1.4, -0.2}, 2);
    EXPECT_EQ(limitedValues.values, (Values{1.0, 0.0}));
    // Infinity becomes 0 here too, not the upper limit 1.
    const auto nonFinite = cache::displaySamples(Values{std::nan(""), INFINITY, 0.5}, 3);
    EXPECT_EQ(nonFinite.values, (Values{0.0, 0.0, 0.5}));

    const auto empty = cache::displaySamples(Values{0.3}, 0);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(empty.fingerprint, cache::kEmptyFingerprint);

    Values music(5000);
    for (size_t i = 0; i < music.size(); ++i) music[i] = std::fabs(std::sin(static_cast<double>(i) * 0.01));
    // Statistics are compared with a reading taken just before, so the test holds whatever the
    // counter stood at.
    const int64_t before = cache::statistics().downsamples;
    const auto first = cache::displaySamples(music, 512);
    const auto second = cache::displaySamples(music, 512);
    EXPECT_EQ(cache::statistics().downsamples, before + 1);  // the second request is served from the cache
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.values.size(), 512u);
    // Only the last of 5000 values changes, which shows that the fingerprint covers the input to
    // its end.
    music[4999] = 0.123;  // any change of the input is a new entry
    cache::displaySamples(music, 512);
    EXPECT_EQ(cache::statistics().downsamples, before + 2);
}

TEST(WaveformPathTest, KeysSnapToHalfPoints) {
    // Coordinates enter the key as rounded counts of half points: 100.25 · 2 = 200.5 becomes 201,
    // while 100.2 · 2 = 200.4 becomes 200, the same as 100.0.
    EXPECT_EQ(cache::pathKey(7, 512, QRectF(0, 0, 100.25, 50)), "path:7:512:0:0:201:100");
    EXPECT_EQ(cache::pathKey(7, 512, QRectF(0, 0, 100.2, 50)),
              cache::pathKey(7, 512, QRectF(0, 0, 100.0, 50)));
    EXPECT_EQ(cache::pathKey(7, 512, QRectF(-0.25, 0, 1, 1)), "path:7:512:-1:0:2:2");  // half away from zero
    // A NaN coordinate is written as 0. Converting NaN to an integer directly would be undefined
    // behaviour.
    EXPECT_EQ(cache::pathKey(7, 1, QRectF(NAN, 0, 1, 1)), "path:7:1:0:0:2:2");
}

TEST(WaveformPathTest, OutlineGeometry) {
    // 10 high: the inset is 5 on each side, so every amplitude lies on the centre line.
    const QRectF flat = cache::makeFillPath(Values{1, 1, 1}, QRectF(0, 0, 100, 10)).boundingRect();
    EXPECT_NEAR(flat.height(), 0, 1e-9);
    EXPECT_NEAR(flat.center().y(), 5, 1e-9);
    // 40 high: amplitude 1 spans 8 … 32.
    const QRectF full = cache::makeFillPath(Values{1, 1}, QRectF(0, 0, 100, 40)).boundingRect();
    // The centre is at 20 and the inset is 8, which leaves 12 points for amplitude 1 on each side:
    // 20 − 12 = 8 and 20 + 12 = 32.
    EXPECT_NEAR(full.top(), 8, 1e-9);
    EXPECT_NEAR(full.bottom(), 32, 1e-9);
    // One value: a rectangle across the width.
    const QPainterPath single = cache::makeFillPath(Values{0.5}, QRectF(0, 0, 100, 40));
    // Amplitude 0.5 takes half of the 12 points on each side of the centre, so the rectangle runs
    // from 14 to 26.
    EXPECT_EQ(single.boundingRect(), QRectF(0, 14, 100, 12));
    EXPECT_EQ(single.elementCount(), 5);  // move, three lines, close back to the start
    EXPECT_TRUE(cache::makeFillPath(Values{}, QRectF(0, 0, 100, 40)).isEmpty());
}

TEST(WaveformPathTest, TwoValuesMakeOneCubicEachWayWithControlsAtASixth) {
    // The outline follows the top from left to right, drops to the mirrored bottom point and
    // returns along the bottom. At x = 60 amplitude 1 gives 8 on top and 32 below.
    const QPainterPath p = cache::makeFillPath(Values{0.5, 1.0}, QRectF(0, 0, 60, 40));
    // move, cubic (3 elements), line, cubic (3 elements), closing line.
    ASSERT_GE(p.elementCount(), 9);
    const QPointF start = p.elementAt(0);
    // QPainterPath stores a cubic as three elements, the two control points and then the end
    // point.
    const QPointF c1 = p.elementAt(1), c2 = p.elementAt(2), end = p.elementAt(3);
    EXPECT_EQ(start, QPointF(0, 14));
    EXPECT_EQ(end, QPointF(60, 8));
    // With the end points repeated, c1 = p1 + (p2 − p1)/6 and c2 = p2 − (p2 − p1)/6.
    EXPECT_NEAR(c1.x(), 10, 1e-9);
    // From (0, 14) to (60, 8) a sixth of the step is (10, −1), so the controls are (10, 13) and
    // (50, 9).
    EXPECT_NEAR(c1.y(), 13, 1e-9);
    EXPECT_NEAR(c2.x(), 50, 1e-9);
    EXPECT_NEAR(c2.y(), 9, 1e-9);
    EXPECT_EQ(QPointF(p.elementAt(4)), QPointF(60, 32));  // the line to the last bottom point
}

TEST(WaveformPathTest, ControlPointsStayInsideTheRect) {
    const Values spiky{0, 1, 0, 1, 0, 1, 0};
    const QRectF rect(10, 10, 70, 40);
    const QPainterPath p = cache::makeFillPath(spiky, rect);
    // The elements include the control points. A cubic stays inside the hull of its four points,
    // so checking the elements bounds the whole curve, not just its ends.
    for (int i = 0; i < p.elementCount(); ++i) {
        const QPointF e = p.elementAt(i);
        EXPECT_GE(e.x(), rect.left());
        EXPECT_LE(e.x(), rect.right());
        EXPECT_GE(e.y(), rect.top());
        EXPECT_LE(e.y(), rect.bottom());
    }
}

TEST(WaveformPathTest, PathsAreBuiltOncePerFingerprintCountAndSnappedRect) {
    cache::clear();
    const auto samples = cache::displaySamples(Values{0.2, 0.8, 0.4, 0.6}, 64);
    const int64_t before = cache::statistics().pathBuilds;
    // Widths 100.0 and 100.2 both snap to 200 half points and share one entry; 100.5 snaps to 201
    // and needs a build of its own.
    const QPainterPath a = cache::path(samples, QRectF(0, 0, 100.0, 50));
    const QPainterPath b = cache::path(samples, QRectF(0, 0, 100.2, 50));
    EXPECT_EQ(cache::statistics().pathBuilds, before + 1);
    EXPECT_EQ(a, b);
    cache::path(samples, QRectF(0, 0, 100.5, 50));
    EXPECT_EQ(cache::statistics().pathBuilds, before + 2);
    EXPECT_TRUE(cache::path(WaveformDisplaySamples{}, QRectF(0, 0, 10, 10)).isEmpty());
}

TEST(WaveformCacheEvictionTest, EachCacheKeepsItsCountLimitAndRecomputesEvictedEntries) {
    cache::clear();
    const Values first{0.5, 0.25};
    cache::displaySamples(first, 4);
    // Each value is different and so gets its own key. Together with `first` that is one entry
    // more than the cache holds, and `first` is the oldest.
    for (int i = 0; i < cache::kSampleCacheCapacity; ++i) cache::displaySamples(Values{i * 1e-4}, 2);
    EXPECT_EQ(cache::statistics().sampleEntries, cache::kSampleCacheCapacity);
    const int64_t before = cache::statistics().downsamples;
    EXPECT_EQ(cache::displaySamples(first, 4).values,
              (Values{0.5, 0.5, 0.25, 0.25}));  // evicted: computed again
    EXPECT_EQ(cache::statistics().downsamples, before + 1);

    const auto samples = cache::displaySamples(Values{0.3, 0.9}, 2);
    // The widths are a whole point apart, so no two snap to the same key, and the last five go
    // beyond the capacity.
    for (int i = 0; i < cache::kPathCacheCapacity + 5; ++i) cache::path(samples, QRectF(0, 0, 10 + i, 20));
    EXPECT_EQ(cache::statistics().pathEntries, cache::kPathCacheCapacity);
    cache::clear();
}

}  // namespace
}  // namespace zantoro::views

// The column rasteriser draws the same outline as the path.
namespace zantoro::views {
namespace {

// Mean absolute difference per pixel between the rasteriser's mask and the antialiased path fill,
// from 0 for equal images to 1 for opposite ones.
double meanCoverageDifference(const std::vector<double>& values, const QRectF& rect, double dpr) {
    const double padding = 4;
    const QImage mask = waveformCoverageMask(values, rect, dpr, padding);
    QImage reference(mask.size(), QImage::Format_Alpha8);
    // A new QImage has uninitialised pixels, so it must be cleared before painting.
    reference.fill(0);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        // The translation is set last and so applies first: a point is moved in logical units and
        // then scaled. With left 3.5, padding 4 and ratio 1.5, the rect's left edge lands on pixel
        // 4 · 1.5 = 6.
        p.scale(dpr, dpr);
        p.translate(padding - rect.left(), padding - rect.top());
        p.fillPath(WaveformDisplayCache::makeFillPath(values, rect), Qt::black);
    }
    double difference = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            difference += std::abs(int(mask.constScanLine(y)[x]) - int(reference.constScanLine(y)[x]));
    return difference / (255.0 * mask.width() * mask.height());
}

TEST(WaveformRasterTest, CoverageMatchesThePathOutline) {
    // Dense values, 300 over 400 points, test columns in which the outline turns steeply; the
    // calls below add scaling, a single value and a fractional origin.
    std::vector<double> music(300);
    for (size_t i = 0; i < music.size(); ++i) music[i] = 0.5 + 0.45 * std::sin(static_cast<double>(i) * 0.9);
    EXPECT_LT(meanCoverageDifference(music, QRectF(10, 5, 400, 120), 1), 0.01);
    EXPECT_LT(meanCoverageDifference(music, QRectF(10, 5, 400, 120), 2), 0.01);
    EXPECT_LT(meanCoverageDifference({0.5}, QRectF(0, 0, 100, 40), 1), 0.005);
    EXPECT_LT(meanCoverageDifference({0.2, 1.0, 0.0, 0.7}, QRectF(3.5, 2.25, 77, 30), 1.5), 0.01);
    // Without values the mask still has the full size of the rect, with zero coverage.
    const QImage empty = waveformCoverageMask({}, QRectF(0, 0, 50, 20), 1, 0);
    EXPECT_EQ(empty.size(), QSize(50, 20));
    EXPECT_EQ(empty.constScanLine(10)[25], 0);
}

TEST(WaveformRasterTest, MaskedFillIsTheGradientTimesTheCoverage) {
    QImage mask(4, 2, QImage::Format_Alpha8);
    mask.fill(255);
    mask.scanLine(0)[1] = 0;
    mask.scanLine(1)[2] = 128;
    const QImage out = fillMaskedVertical(mask, QColor(255, 0, 0, 255), QColor(0, 0, 255, 255), 0, 2);
    EXPECT_EQ(out.pixel(1, 0), qRgba(0, 0, 0, 0));
    EXPECT_GT(qRed(out.pixel(0, 0)), qBlue(out.pixel(0, 0)));  // near the top: red
    EXPECT_GT(qBlue(out.pixel(0, 1)), qRed(out.pixel(0, 1)));  // near the bottom: blue
    // Both gradient colours are opaque, so the alpha is the mask value 128 alone; the tolerance of
    // 1 allows for rounding.
    EXPECT_NEAR(qAlpha(out.pixelColor(2, 1).rgba()), 128, 1);
}

}  // namespace
}  // namespace zantoro::views
