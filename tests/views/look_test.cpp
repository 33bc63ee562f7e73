// The palette, colour arithmetic, shapes, shadow cache, button looks and icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "studio/export/export_presentation.h"
#include "views/gallery/layout_check.h"
#include "views/look/action_buttons.h"
#include "views/look/colour_math.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/slim_scroll_bar.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"

namespace zantoro::views {
namespace {

// Compares the channels one by one within 1e-9, because sums such as 0.09 - 0.06 are not exact in
// binary. A NaN channel fails too. The checks are EXPECT, not ASSERT, so a wrong red does not hide
// a wrong alpha. Failures are reported at these lines, so a caller that loops needs a SCOPED_TRACE
// to say which row was meant.
void expectRgba(const Rgba& actual, const Rgba& expected) {
    EXPECT_NEAR(actual.r, expected.r, 1e-9);
    EXPECT_NEAR(actual.g, expected.g, 1e-9);
    EXPECT_NEAR(actual.b, expected.b, 1e-9);
    EXPECT_NEAR(actual.a, expected.a, 1e-9);
}

TEST(StudioPaletteTest, RolesResolveTheirLightAndDarkValues) {
    expectRgba(StudioPalette::controlFill.rgba(Appearance::dark), {1, 1, 1, 0.04});
    expectRgba(StudioPalette::controlFill.rgba(Appearance::light), {0.06, 0.09, 0.165, 0.04});
    expectRgba(StudioPalette::cardShadow.rgba(Appearance::dark), {0, 0, 0, 0.28});
    expectRgba(StudioPalette::cardStroke.rgba(Appearance::dark), {1, 1, 1, 0.08});
    expectRgba(StudioPalette::cardFill.rgba(Appearance::dark), {0.078, 0.109, 0.172, 0.78});
    expectRgba(StudioPalette::loopLaneFillBottom.rgba(Appearance::dark), {0, 0, 0, 0.12});
    // The bool overload takes true for dark: the expected 0.42 is the dark alpha of overlayShadow,
    // where the light one is 0.18.
    const QColor resolved = StudioPalette::overlayShadow.resolve(true);
    EXPECT_EQ(resolved, QColor::fromRgbF(0, 0, 0, 0.42));
}

// Every role of the palette, light and dark, as the studio's look defines them (slate is 0.06, 0.09, 0.165).
TEST(StudioPaletteTest, EveryRoleResolvesItsLightAndDarkValue) {
    // One row of the table: the role under test beside the two values written out by hand. The
    // name serves only the failure trace.
    struct Role {
        const char* name;
        AdaptiveColor colour;
        Rgba light;
        Rgba dark;
    };
    // The expected numbers are literals and not read back from the palette, so a changed role
    // fails here until its row is changed as well. The order within a row is light first, then
    // dark.
    const Role roles[] = {
        {"backgroundGradientStart",
         StudioPalette::backgroundGradientStart,
         {0.965, 0.969, 0.984, 1},
         {0.03, 0.05, 0.1, 1}},
        {"backgroundGradientMid",
         StudioPalette::backgroundGradientMid,
         {0.933, 0.941, 0.961, 1},
         {0.05, 0.08, 0.15, 1}},
        {"backgroundGradientEnd",
         StudioPalette::backgroundGradientEnd,
         {0.91, 0.922, 0.953, 1},
         {0.03, 0.03, 0.08, 1}},
        {"backgroundCyanGlow",
         StudioPalette::backgroundCyanGlow,
         {0.1, 0.7, 0.9, 0.05},
         {0.0, 0.8, 0.9, 0.1}},
        {"backgroundVioletGlow",
         StudioPalette::backgroundVioletGlow,
         {0.55, 0.3, 0.95, 0.04},
         {0.5, 0.0, 0.55, 0.08}},
        {"cardFill", StudioPalette::cardFill, {1, 1, 1, 0.94}, {0.078, 0.109, 0.172, 0.78}},
        {"cardStroke", StudioPalette::cardStroke, {0.06, 0.09, 0.165, 0.1}, {1, 1, 1, 0.08}},
        {"cardShadow", StudioPalette::cardShadow, {0.06, 0.09, 0.165, 0.1}, {0, 0, 0, 0.28}},
        {"raisedControlFill",
         StudioPalette::raisedControlFill,
         {1, 1, 1, 0.995},
         {0.088, 0.12, 0.185, 0.965}},
        {"overlayFill", StudioPalette::overlayFill, {1, 1, 1, 0.98}, {0.11, 0.145, 0.22, 0.88}},
        {"overlayStroke", StudioPalette::overlayStroke, {0.06, 0.09, 0.165, 0.12}, {1, 1, 1, 0.12}},
        {"overlayShadow", StudioPalette::overlayShadow, {0.06, 0.09, 0.165, 0.18}, {0, 0, 0, 0.42}},
        {"exportOverlayScrim", StudioPalette::exportOverlayScrim, {0.06, 0.09, 0.165, 0.38}, {0, 0, 0, 0.42}},
        {"trackRowFill", StudioPalette::trackRowFill, {0.06, 0.09, 0.165, 0.04}, {1, 1, 1, 0.04}},
        {"trackRowSelectedFill",
         StudioPalette::trackRowSelectedFill,
         {0.06, 0.09, 0.165, 0.08},
         {1, 1, 1, 0.11}},
        {"trackRowStroke", StudioPalette::trackRowStroke, {0.06, 0.09, 0.165, 0.06}, {1, 1, 1, 0.04}},
        {"trackRowSelectedStroke",
         StudioPalette::trackRowSelectedStroke,
         {0.06, 0.09, 0.165, 0.14},
         {1, 1, 1, 0.16}},
        {"controlFill", StudioPalette::controlFill, {0.06, 0.09, 0.165, 0.04}, {1, 1, 1, 0.04}},
        {"controlSelectedFill", StudioPalette::controlSelectedFill, {0.06, 0.09, 0.165, 0.1}, {1, 1, 1, 0.1}},
        {"controlStroke", StudioPalette::controlStroke, {0.06, 0.09, 0.165, 0.1}, {1, 1, 1, 0.1}},
        {"barTrackFill", StudioPalette::barTrackFill, {0.06, 0.09, 0.165, 0.08}, {1, 1, 1, 0.08}},
        {"compactButtonFill", StudioPalette::compactButtonFill, {0.06, 0.09, 0.165, 0.05}, {1, 1, 1, 0.06}},
        {"compactButtonPressedFill",
         StudioPalette::compactButtonPressedFill,
         {0.06, 0.09, 0.165, 0.1},
         {1, 1, 1, 0.1}},
        {"disabledControlFill",
         StudioPalette::disabledControlFill,
         {0.06, 0.09, 0.165, 0.03},
         {1, 1, 1, 0.035}},
        {"buttonStroke", StudioPalette::buttonStroke, {0.06, 0.09, 0.165, 0.1}, {1, 1, 1, 0.06}},
        {"primaryButtonDisabledFill",
         StudioPalette::primaryButtonDisabledFill,
         {0.06, 0.09, 0.165, 0.08},
         {1, 1, 1, 0.08}},
        {"transportButtonFill",
         StudioPalette::transportButtonFill,
         {0.06, 0.09, 0.165, 0.06},
         {1, 1, 1, 0.08}},
        {"deckGradientStart", StudioPalette::deckGradientStart, {0.06, 0.09, 0.165, 0.06}, {0, 0, 0, 0.24}},
        {"deckGradientEnd", StudioPalette::deckGradientEnd, {0.06, 0.09, 0.165, 0.02}, {1, 1, 1, 0.03}},
        {"deckMasteringPanelFill", StudioPalette::deckMasteringPanelFill, {1, 1, 1, 0.88}, {0, 0, 0, 0.34}},
        {"deckStatePanelFill", StudioPalette::deckStatePanelFill, {1, 1, 1, 0.82}, {0, 0, 0, 0.28}},
        {"deckStatePanelStroke",
         StudioPalette::deckStatePanelStroke,
         {0.06, 0.09, 0.165, 0.1},
         {1, 1, 1, 0.08}},
        {"deckDropZoneFill", StudioPalette::deckDropZoneFill, {0.06, 0.09, 0.165, 0.04}, {0, 0, 0, 0.28}},
        {"loopLaneFillTop", StudioPalette::loopLaneFillTop, {0.06, 0.09, 0.165, 0.03}, {1, 1, 1, 0.035}},
        {"loopLaneActiveFillTop",
         StudioPalette::loopLaneActiveFillTop,
         {0.06, 0.09, 0.165, 0.07},
         {1, 1, 1, 0.07}},
        {"loopLaneFillBottom", StudioPalette::loopLaneFillBottom, {0.06, 0.09, 0.165, 0.08}, {0, 0, 0, 0.12}},
    };
    // Counts the rows of this table, not the roles of the palette. A new role needs a row above
    // and a higher number here; a row lost by accident fails.
    EXPECT_EQ(std::size(roles), 36u);
    for (const Role& role : roles) {
        // Without the trace a mismatch would point into expectRgba and leave open which of the 36
        // rows caused it.
        SCOPED_TRACE(role.name);
        expectRgba(role.colour.rgba(Appearance::light), role.light);
        expectRgba(role.colour.rgba(Appearance::dark), role.dark);
        // Resolved through a widget's palette as it draws: dark only in a dark window.
        EXPECT_EQ(role.colour.resolve(Appearance::dark), role.dark.toQColor());
        // Here QColor is compared exactly, after the expected Rgba has gone through toQColor,
        // while the Rgba checks above allow a small tolerance.
        EXPECT_EQ(role.colour.resolve(Appearance::light), role.light.toQColor());
    }
}

// Two windows with opposite appearances exist at the same time, so an appearance kept once for the
// whole process would fail one of the two checks.
TEST(StudioPaletteTest, AWidgetFollowsTheAppearanceOfItsWindowOnly) {
    QWidget lightWindow;
    applyStudioAppearance(&lightWindow, Appearance::light);
    QWidget darkWindow;
    applyStudioAppearance(&darkWindow, Appearance::dark);
    // The child gets no appearance of its own and must report the dark one of its window.
    // darkWindow owns it, so the test does not delete it.
    auto* child = new QWidget(&darkWindow);
    EXPECT_EQ(appearanceOf(&lightWindow), Appearance::light);
    EXPECT_EQ(appearanceOf(&darkWindow), Appearance::dark);
    EXPECT_EQ(appearanceOf(child), Appearance::dark);
    // No widget means light. The cast gives the null argument a definite pointer type.
    EXPECT_EQ(appearanceOf(static_cast<const QWidget*>(nullptr)), Appearance::light);
}

TEST(ColourMathTest, BrightnessShiftAddsToEachChannelAndKeepsAlpha) {
    expectRgba(shiftBrightness({0.09, 0.71, 0.84, 1}, -0.06), {0.03, 0.65, 0.78, 1});
    // 0.98 + 0.05 would be 1.03 and is held at 1, while the alpha of 0.4 stays as it is.
    expectRgba(shiftBrightness({0.02, 0.98, 0.5, 0.4}, 0.05), {0.07, 1, 0.55, 0.4});
    // The lower end is held as well: 0.02 - 0.06 would be -0.04 and becomes 0.
    expectRgba(shiftBrightness({0.02, 0.5, 0.5, 1}, -0.06), {0, 0.44, 0.44, 1});
    // A shift that is not a number leaves the colour as it was instead of spreading NaN into the
    // channels.
    expectRgba(shiftBrightness({0.2, 0.2, 0.2, 1}, std::nan("")), {0.2, 0.2, 0.2, 1});
}

TEST(ColourMathTest, OpacityMixAndCompositing) {
    // Opacity multiplies the alpha already there: 0.5 * 0.72 = 0.36.
    expectRgba(withOpacity({1, 1, 1, 0.5}, 0.72), {1, 1, 1, 0.36});
    // A factor above 1 counts as 1. Otherwise 0.5 * 3 would give an alpha of 1.5.
    expectRgba(withOpacity({1, 1, 1, 0.5}, 3), {1, 1, 1, 0.5});
    // The mix runs straight through the four channels, alpha included. Weighting the colours by
    // their alpha would let the transparent black drop out and give a red of 1 instead of 0.5.
    expectRgba(mix({0, 0, 0, 0}, {1, 0.5, 0.25, 1}, 0.5), {0.5, 0.25, 0.125, 0.5});
    // A 4 % white control over the dark card reads very slightly lighter than the card.
    const Rgba over = compositeOver({1, 1, 1, 0.04}, {0.078, 0.109, 0.172, 1});
    // Source over: 4 % of white plus 96 % of the card, so red is 0.078 * 0.96 + 0.04 = 0.11488.
    // Over an opaque card the result stays opaque.
    EXPECT_NEAR(over.r, 0.078 * 0.96 + 0.04, 1e-9);
    EXPECT_NEAR(over.a, 1, 1e-12);
    // Two transparent colours leave a total alpha of 0, by which the colour cannot be divided. The
    // result has to be plain zeros, since NaN would fail expectRgba.
    expectRgba(compositeOver({0, 0, 0, 0}, {0, 0, 0, 0}), {0, 0, 0, 0});
    EXPECT_GT(relativeLuminance({1, 1, 1, 1}), 0.99);
    // The bound shows that the channels are made linear before they are weighted. The smallest
    // channel of this colour is 0.05, so an average of the raw channels could not fall below 0.02.
    EXPECT_LT(relativeLuminance(StudioPalette::backgroundGradientMid.dark), 0.02);
}

TEST(ShapesTest, ContinuousCornersStayInsideTheRectAndCutTheCorners) {
    const QRectF rect(10, 20, 300, 200);
    const QPainterPath path = continuousRoundedRect(rect, 34);
    // The bounding box has to meet the rect on its four sides: the smoothing may cut the corners
    // but must not shrink the shape or bulge past an edge.
    EXPECT_NEAR(path.boundingRect().left(), rect.left(), 1e-6);
    EXPECT_NEAR(path.boundingRect().right(), rect.right(), 1e-6);
    EXPECT_NEAR(path.boundingRect().top(), rect.top(), 1e-6);
    EXPECT_NEAR(path.boundingRect().bottom(), rect.bottom(), 1e-6);
    EXPECT_TRUE(path.contains(rect.center()));
    for (QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        const QPointF inward = rect.center() - corner;
        // A point 3 units from the corner on the line to the centre. For the top left, inward is
        // (150, 100) with a length of about 180.3, so the point is near (12.5, 21.7), and the
        // rounding must leave it out.
        const QPointF nearCorner = corner + inward * (3.0 / std::hypot(inward.x(), inward.y()));
        EXPECT_FALSE(path.contains(nearCorner)) << nearCorner.x() << "," << nearCorner.y();
    }
    // The rounding starts about 1.53 radii from the corner and is nearly straight there.
    EXPECT_TRUE(path.contains(QPointF(rect.left() + 34 * 1.6, rect.top() + 0.2)));
    // Half a radius along the top, at x = 27 and 1 unit down, the curve has already left the edge,
    // so the point is outside. At 1.6 radii, x = 64.4, even a point 0.2 below the edge is inside.
    EXPECT_FALSE(path.contains(QPointF(rect.left() + 34 * 0.5, rect.top() + 1)));
}

TEST(ShapesTest, SmallAndDegenerateRectsFallBackSafely) {
    // A capsule: radius larger than the smoothed corner allows becomes half the height.
    const QPainterPath capsule = continuousRoundedRect(QRectF(0, 0, 100, 28), 18);
    // The height of 28 leaves 14 for a corner, less than the 18 asked for. The capsule still has
    // its full height, and (1, 1) lies about 18.4 from the end's centre at (14, 14), outside a
    // radius of 14.
    EXPECT_NEAR(capsule.boundingRect().height(), 28, 1e-6);
    EXPECT_TRUE(capsule.contains(QPointF(50, 14)));
    EXPECT_FALSE(capsule.contains(QPointF(1, 1)));
    // A rect without width gives an empty path, whatever the radius.
    EXPECT_TRUE(continuousRoundedRect(QRectF(0, 0, 0, 10), 4).isEmpty());
    // A radius that is not a number still gives a shape that fills the rect.
    EXPECT_EQ(continuousRoundedRect(QRectF(0, 0, 10, 10), std::nan("")).boundingRect(), QRectF(0, 0, 10, 10));
    // A negative radius means square corners. Rounded by 3, the corner would leave out (0.2, 0.2),
    // which is about 3.96 from (3, 3).
    EXPECT_TRUE(continuousRoundedRect(QRectF(0, 0, 10, 10), -3).contains(QPointF(0.2, 0.2)));
}

TEST(ShapesTest, ShadowIsBlurredOffsetAndCachedWithEviction) {
    // The cache outlives a single test, and the counts below start from zero, so it has to be
    // emptied first.
    clearShadowCache();
    // Opaque black makes the alpha of a pixel the coverage of the blurred shape at that point. The
    // call adds nothing to the cache, as the count of 1 after the two paints below shows.
    const QImage image = shadowImage(QSizeF(100, 60), 12, 20, QColor(0, 0, 0, 255), 1);
    const double margin = shadowMargin(20);
    // The image is the shape plus a margin on both sides, so x = margin is the shape's left edge
    // and x = 1 lies almost at the outer end of the blur.
    EXPECT_EQ(image.width(), static_cast<int>(100 + 2 * margin));
    const int inside = qAlpha(image.pixel(image.width() / 2, image.height() / 2));
    const int edge = qAlpha(image.pixel(static_cast<int>(margin), image.height() / 2));
    const int outside = qAlpha(image.pixel(1, image.height() / 2));
    EXPECT_GT(inside, 240);
    EXPECT_GT(edge, 60);  // soft: the shape's edge is about half covered
    EXPECT_LT(edge, 200);
    EXPECT_LT(outside, 8);

    QImage target(400, 300, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    QPainter painter(&target);
    paintShadow(painter, QRectF(50, 50, 100, 60), 12, {QColor(0, 0, 0, 100), 20, QPointF(0, 18)});
    paintShadow(painter, QRectF(200, 50, 100, 60), 12, {QColor(0, 0, 0, 100), 20, QPointF(0, 18)});
    EXPECT_EQ(shadowCacheSize(), 1);  // same size, corner, blur and colour: one image
    // The widths differ from one round to the next, so each paint needs a new image. The loop asks
    // for ten more than the cache may hold, and the count must stop at the capacity.
    for (int i = 0; i < kShadowCacheCapacity + 10; ++i)
        paintShadow(painter, QRectF(0, 0, 10 + i, 10), 2, {QColor(0, 0, 0, 100), 4, QPointF()});
    EXPECT_EQ(shadowCacheSize(), kShadowCacheCapacity);
    // Painting ends before the target is read. The two sampled rows lie 10 pixels beyond the first
    // shape, which runs from y = 50 to 110, so without the offset of 18 they would be equally
    // dark.
    painter.end();
    // The offset shadow darkens below the shape more than above it.
    EXPECT_LT(qRed(target.pixel(100, 120)), qRed(target.pixel(100, 40)));
    // Leaves no images of this test behind for the ones that follow.
    clearShadowCache();
}

// A large shape's shadow is a smaller one's stretched where it repeats (cheap for every new size of a
// column or a card); it must show exactly what blurring the whole shape gives, at every size (fractional
// ones too), corner, blur and pixel ratio: a band taken too near a corner would stretch a curve into a
// visible step along the side.
TEST(ShapesTest, ALargeShadowIsTheWholeShapesBlurStretchedWithoutASeam) {
    // The size is in logical units; dpr scales it to the pixels that are compared.
    struct Case {
        QSizeF size;
        double corner, blur, dpr;
    };
    const Case cases[] = {
        {{220, 1100}, 30, 20, 1},     // the inspector's card
        {{470, 380.5}, 30, 36, 1},    // the export panel
        {{470, 500.5}, 30, 36, 1},    // the export panel at a taller step: the same blur, stretched further
        {{640.25, 90}, 18, 20, 2},    // a card on a high-density screen
        {{300, 44}, 22, 14, 1},       // a capsule: only the length stretches
        {{500, 200.7}, 0, 6, 1.25},   // square corners, fractional ratio
        {{160.5, 160.5}, 12, 20, 1},  // just past the size that repeats
        {{2, 300}, 1, 6, 1},          // the playhead: thinner than its blur, only the height stretches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << " corner "
                                          << c.corner << " blur " << c.blur << " @" << c.dpr);
        // The channels differ and the colour is translucent, so swapped channels or a wrongly
        // applied alpha would show, which plain black could hide.
        const QColor colour(20, 30, 60, 90);
        const QImage stretched = shadowImage(c.size, c.corner, c.blur, colour, c.dpr);
        // The reference: the same arguments, but the whole shape is blurred without any
        // stretching.
        const QImage whole = wholeShadowImage(c.size, c.corner, c.blur, colour, c.dpr);
        // The loops below read both images at the same coordinates, so a difference in size has to
        // end the test here.
        ASSERT_EQ(stretched.size(), whole.size());
        EXPECT_EQ(stretched.devicePixelRatio(), whole.devicePixelRatio());
        // Keeps the worst difference and its place, so a seam gives one message with a position
        // instead of a failure for each pixel along it.
        int worst = 0;
        QPoint at;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                const QRgb a = stretched.pixel(x, y), b = whole.pixel(x, y);
                // The largest difference of a single channel counts. A sum would add up harmless
                // rounding in four channels.
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        }
        // One level out of 255 is allowed for rounding. A band taken from the curved part would
        // differ by more along a whole side.
        EXPECT_LE(worst, 1) << "at " << at.x() << "," << at.y() << " of " << whole.width() << "x"
                            << whole.height();
    }
}

// A button state and the look expected for it. The rows below are filled by position, so
// reordering the members would silently change what they mean, above all the three flags
// prominent, enabled and pressed.
struct LookCase {
    const char* name;
    ActionButtonKind kind;
    bool prominent, enabled, pressed;
    Appearance look;
    Rgba fill;
    double opacity, scale;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const LookCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture that ties the parameter type to the suite. The parameterised cases run under
// the prefix States, which keeps them apart from the plain test of the same suite name further
// down.
class ActionButtonLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(ActionButtonLookTest, FillOpacityAndScaleFollowTheState) {
    const LookCase& c = GetParam();
    const ActionButtonLook look = actionButtonLook(c.kind, c.prominent, c.enabled, c.pressed, c.look);
    // Only the start of the fill is compared. Whether a look has a gradient at all is checked in
    // the plain test below.
    expectRgba(look.fillStart, c.fill);
    EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
    EXPECT_DOUBLE_EQ(look.scale, c.scale);
}

// The light value of disabledControlFill, shared by the disabled secondary and compact rows.
const Rgba kSlate03{0.06, 0.09, 0.165, 0.03};
// The flags are prominent, enabled, pressed. A pressed primary is its fill shifted by -0.06: 0.09,
// 0.71, 0.84 become 0.03, 0.65, 0.78. The pressed prominent compact fill is a colour of its own,
// not such a shift. Two rows are disabled and pressed at once and keep a scale of 1, so disabled
// wins over pressed.
INSTANTIATE_TEST_SUITE_P(States, ActionButtonLookTest,
                         ::testing::Values(LookCase{"PrimaryEnabled",
                                                    ActionButtonKind::primary,
                                                    false,
                                                    true,
                                                    false,
                                                    Appearance::light,
                                                    {0.09, 0.71, 0.84, 1},
                                                    1,
                                                    1},
                                           LookCase{"PrimaryPressedDarker",
                                                    ActionButtonKind::primary,
                                                    false,
                                                    true,
                                                    true,
                                                    Appearance::light,
                                                    {0.03, 0.65, 0.78, 1},
                                                    1,
                                                    0.99},
                                           LookCase{"PrimaryDisabledFlat",
                                                    ActionButtonKind::primary,
                                                    false,
                                                    false,
                                                    true,
                                                    Appearance::dark,
                                                    {1, 1, 1, 0.08},
                                                    0.72,
                                                    1},
                                           LookCase{"SecondaryPressed",
                                                    ActionButtonKind::secondary,
                                                    false,
                                                    true,
                                                    true,
                                                    Appearance::dark,
                                                    {1, 1, 1, 0.1},
                                                    1,
                                                    0.99},
                                           LookCase{"SecondaryDisabled", ActionButtonKind::secondary, false,
                                                    false, false, Appearance::light, kSlate03, 0.72, 1},
                                           LookCase{"CompactProminent",
                                                    ActionButtonKind::compact,
                                                    true,
                                                    true,
                                                    false,
                                                    Appearance::light,
                                                    {0.10, 0.68, 0.78, 1},
                                                    1,
                                                    1},
                                           LookCase{"CompactProminentPressed",
                                                    ActionButtonKind::compact,
                                                    true,
                                                    true,
                                                    true,
                                                    Appearance::light,
                                                    {0.09, 0.58, 0.68, 1},
                                                    1,
                                                    0.985},
                                           LookCase{"CompactPlainPressed",
                                                    ActionButtonKind::compact,
                                                    false,
                                                    true,
                                                    true,
                                                    Appearance::light,
                                                    {0.06, 0.09, 0.165, 0.1},
                                                    1,
                                                    0.985},
                                           LookCase{"CompactDisabledProminent", ActionButtonKind::compact,
                                                    true, false, true, Appearance::light, kSlate03, 0.72, 1},
                                           LookCase{"CompactDisabledPlain", ActionButtonKind::compact, false,
                                                    false, false, Appearance::light, kSlate03, 0.72, 1}),
                         [](const ::testing::TestParamInfo<LookCase>& info) {
                             // Becomes part of the test's name, for which GoogleTest accepts
                             // letters, digits and underscores and wants no duplicates. New cases
                             // have to be named accordingly.
                             return std::string(info.param.name);
                         });

TEST(ActionButtonLookTest, DisabledLooksDoNotDependOnProminenceOrPress) {
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const auto base = actionButtonLook(ActionButtonKind::compact, false, false, false, a);
        // The whole looks are compared, not just the fill, so a stroke or text that still reacted
        // to prominence or press would fail as well.
        EXPECT_EQ(actionButtonLook(ActionButtonKind::compact, true, false, true, a), base);
        EXPECT_EQ(base.stroke, StudioPalette::buttonStroke.rgba(a));
        EXPECT_EQ(base.text, SystemColor::secondaryLabel.rgba(a));
        const auto primary = actionButtonLook(ActionButtonKind::primary, false, false, false, a);
        // A disabled primary button is flat, while the enabled one at the end of this test has a
        // gradient.
        EXPECT_FALSE(primary.isGradient());
        EXPECT_EQ(primary.text, SystemColor::secondaryLabel.rgba(a));
    }
    const auto prominent = actionButtonLook(ActionButtonKind::compact, true, true, false, Appearance::dark);
    // The parentheses are needed: the preprocessor would otherwise split the braced list at its
    // commas into extra macro arguments.
    EXPECT_EQ(prominent.stroke, (Rgba{1, 1, 1, 0.12}));
    EXPECT_EQ(prominent.text, (Rgba{1, 1, 1, 1}));
    EXPECT_TRUE(
        actionButtonLook(ActionButtonKind::primary, false, true, false, Appearance::dark).isGradient());
}

TEST(StudioActionButtonTest, AClickInThePaddingTriggersButTheCutCornerDoesNot) {
    StudioActionButton button(ActionButtonKind::primary, QStringLiteral("Export"));
    // The click positions and the height check below rely on the button having its preferred size.
    button.resize(button.sizeHint());
    button.show();
    // The spy keeps counting for the whole test, so the second check of 1 means that the corner
    // click added nothing.
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // In the padding, left of the text.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(8, button.height() / 2));
    EXPECT_EQ(clicked.count(), 1);
    // The very corner lies outside the rounded shape.
    EXPECT_FALSE(button.hitButtonAt(QPoint(1, 1)));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));  // (0, 0) would mean the centre
    EXPECT_EQ(clicked.count(), 1) << button.width() << "x" << button.height();
    EXPECT_GE(button.sizeHint().height(), 26 + 12);  // 13 pt above and below the headline text
    button.setEnabled(false);
    // The button passes its own enabled state into the look: 0.72 is the opacity of the disabled
    // rows above.
    EXPECT_DOUBLE_EQ(button.currentLook().opacity, 0.72);
}

TEST(IconsTest, EveryRegisteredNameHasADrawnGlyphInTheBox) {
    // The glyphs come from this font, so without it the rest would fail name by name. The ASSERT
    // stops with one clear reason.
    ASSERT_FALSE(iconFontPath().isEmpty()) << "the Material Icons font is installed by install-deps.sh";
    EXPECT_GE(iconNames().size(), 52u);
    // An unknown name still gets a drawing. It is kept here so that the loop can tell a real glyph
    // from this stand-by shape.
    const QPainterPath fallback = iconPath("no.such.symbol");
    EXPECT_FALSE(isKnownIcon("no.such.symbol"));
    for (const std::string& name : iconNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isKnownIcon(name));
        const QPainterPath path = iconPath(name);
        ASSERT_FALSE(path.isEmpty());
        // A name that is registered but has no glyph of its own would pass the check for an empty
        // path and be caught here.
        EXPECT_FALSE(path == fallback);
        const QRectF box = path.boundingRect();
        // Half a unit of overshoot is allowed on each side of the box, as curves may reach
        // slightly past it.
        EXPECT_GE(box.left(), -0.5);
        EXPECT_GE(box.top(), -0.5);
        EXPECT_LE(box.right(), kIconBox + 0.5);
        EXPECT_LE(box.bottom(), kIconBox + 0.5);
        // Catches a glyph that shrank to a dot or a sliver, which would pass the checks above.
        EXPECT_GT(box.width() * box.height(), 40.0);
    }
    // Forward is backward mirrored.
    const QRectF back = iconPath("gobackward").boundingRect();
    const QRectF forward = iconPath("goforward").boundingRect();
    // Mirroring turns x into kIconBox - x, so the right edge of one becomes the left edge of the
    // other: a drawing that ends 4 units before the box's right side starts at 4 once mirrored.
    EXPECT_NEAR(forward.left(), kIconBox - back.right(), 1e-6);
    // A painted icon covers pixels in its colour.
    const QPixmap pixmap = iconPixmap("play.fill", 24, Qt::red, 2);
    const QImage image = pixmap.toImage();
    // 24 logical units at a pixel ratio of 2 give 48 pixels, so (24, 24) is the middle, inside the
    // play triangle.
    EXPECT_EQ(image.width(), 48);
    EXPECT_GT(qAlpha(image.pixel(24, 24)), 200);
    // Pure red with premultiplied alpha has a red channel equal to its alpha, so this holds for a
    // partly covered pixel too.
    EXPECT_EQ(qRed(image.pixel(24, 24)), qAlpha(image.pixel(24, 24)));
}

TEST(IconsTest, SymbolsTheViewModelSendsAreRegistered) {
    // A name missing here paints the fallback circle in a banner or the export overlay.
    for (std::string_view name : {kExportWarningSymbol, std::string_view("checkmark.circle.fill"),
                                  std::string_view("arrow.down.circle.fill")}) {
        // The first name is the shared constant, so a change to it is checked here at once. The
        // other two are written out and have to be kept in step by hand.
        EXPECT_TRUE(isKnownIcon(name)) << name;
    }
}

// How many pixels of two images of one size differ clearly (an antialiased edge on the far side of a flip
// can land a pixel apart; a drawing on the wrong side differs in many).
int differingPixels(const QImage& a, const QImage& b) {
    // Both images are brought to one format with plain alpha first, since the same colour is
    // stored differently in a premultiplied image.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    // Images of different sizes count as different in all pixels: for a 48 by 48 mask that is
    // 2304, far above both limits below.
    if (x.size() != y.size()) return x.width() * x.height();
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            const int largest = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            // A channel must differ by more than 96 of 255, so slightly different edge shading is
            // not counted.
            if (largest > 96) ++count;
        }
    }
    return count;
}

// At most 12 differing pixels count as the same drawing and more than 40 as another one. The gap
// between the limits keeps a borderline result from passing as either.
constexpr int kSameDrawing = 12;  // pixels
constexpr int kOtherDrawing = 40;

// Draws a path at two pixels per unit, so 24 units fill the image. Antialiasing is off by default
// in QPainter, which leaves pixels either black or transparent and makes masks easy to compare and
// count.
QImage iconMask(const QPainterPath& path) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(2, 2);
    p.fillPath(path, Qt::black);
    return image;
}

// A song's notes button tells whether it holds notes: the empty note and the note with text are two drawings,
// and the empty one holds less ink.
TEST(IconsTest, ANoteWithTextAndAnEmptyNoteLookDifferent) {
    const QImage empty = iconMask(iconPath("note"));
    const QImage written = iconMask(iconPath("note.text"));
    EXPECT_GT(differingPixels(empty, written), kOtherDrawing);
    // Counts the pixels that are more than half covered.
    auto ink = [](const QImage& image) {
        int covered = 0;
        for (int row = 0; row < image.height(); ++row)
            for (int column = 0; column < image.width(); ++column)
                if (qAlpha(image.pixel(column, row)) > 128) ++covered;
        return covered;
    };
    EXPECT_LT(ink(empty), ink(written));
    // A note that was not drawn at all would also hold less ink than the written one, so the empty
    // note needs a minimum of its own.
    EXPECT_GT(ink(empty), 60) << "the empty note is still drawn";
}

TEST(IconsTest, OnlySymbolsThatReadAlongTheLineFlipInRightToLeftLayouts) {
    struct Case {
        const char* name;
        bool flips;
    };
    // Transport symbols act on the waveform, which reads left to right in every language; circular arrows,
    // clocks, checkmarks and vertical arrows have no reading direction.
    const Case cases[] = {
        {"music.note.list", true},
        {"note", true},
        {"note.text", true},
        {"speaker.wave.2.fill", true},
        {"play.fill", false},
        {"backward.end.fill", false},
        {"gobackward", false},
        {"goforward", false},
        {"repeat", false},
        {"stop.fill", false},
        {"arrow.counterclockwise", false},
        {"checkmark", false},
        {"clock.fill", false},
        {"arrow.down.circle.fill", false},
        {"tray.and.arrow.down.fill", false},
        {"chevron.up.chevron.down", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer of the predicate and the drawing itself are checked separately, so the two
        // cannot drift apart.
        EXPECT_EQ(iconFollowsReadingDirection(c.name), c.flips);
        const QImage ltr = iconMask(iconPath(c.name, Qt::LeftToRight));
        const QImage rtl = iconMask(iconPath(c.name, Qt::RightToLeft));
        if (c.flips) {
            // mirrored(true, false) flips left and right only. The right-to-left drawing has to
            // match the flipped left-to-right one, apart from a few edge pixels.
            EXPECT_LE(differingPixels(rtl, ltr.mirrored(true, false)), kSameDrawing);
            // A symmetric glyph would pass the check above without any flip, so the two directions
            // must also differ clearly from each other.
            EXPECT_GT(differingPixels(rtl, ltr), kOtherDrawing) << "an asymmetric drawing, so the flip shows";
        } else {
            // Without a flip both directions fill the same path, so the masks must be equal to the
            // pixel.
            EXPECT_EQ(rtl, ltr);
        }
    }
    EXPECT_FALSE(iconFollowsReadingDirection("no.such.symbol"));
}

TEST(IconsTest, AWidgetPaintsItsIconsInItsOwnLayoutDirection) {
    class IconWidget : public QWidget {
    public:
        const char* name = "speaker.wave.2.fill";
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            // No direction is passed on, just a painter opened on this widget, so the flip has to
            // come from the widget's own layout direction.
            paintIcon(p, QRectF(rect()), name, Qt::black);
        }
    };
    IconWidget ltr, rtl;
    for (IconWidget* w : {&ltr, &rtl}) w->resize(24, 24);
    ltr.setLayoutDirection(Qt::LeftToRight);
    rtl.setLayoutDirection(Qt::RightToLeft);
    // grab() renders a widget that was never shown and paints it anew each time, so a changed name
    // takes effect without an update. RGB32 gives the images one format for the exact comparison.
    const auto imageOf = [](QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    EXPECT_LE(differingPixels(imageOf(rtl), imageOf(ltr).mirrored(true, false)), kSameDrawing);
    EXPECT_GT(differingPixels(imageOf(rtl), imageOf(ltr)), kOtherDrawing);
    // A transport symbol keeps its drawing in a right-to-left window.
    ltr.name = rtl.name = "goforward";
    EXPECT_EQ(imageOf(rtl), imageOf(ltr));
    // A menu icon is drawn for the direction it is asked for.
    EXPECT_LE(differingPixels(
                  iconPixmap("note.text", 24, Qt::black, 1, Qt::RightToLeft).toImage(),
                  iconPixmap("note.text", 24, Qt::black, 1, Qt::LeftToRight).toImage().mirrored(true, false)),
              kSameDrawing);
}

TEST(SlimScrollBarTest, TheHandleUsesTheWholeBarAndAClickBesideItMovesThere) {
    SlimScrollBar bar(Qt::Vertical);
    // The content is the range plus one page: 300 + 100 = 400 units, which on a bar of 400 pixels
    // is one pixel per unit.
    bar.setRange(0, 300);
    bar.setPageStep(100);
    bar.resize(8, 400);
    // A page of 100 out of 400 units of content: a quarter of the bar, starting at the top.
    EXPECT_EQ(bar.handleRect(), QRect(0, 0, 8, 100));
    bar.setValue(300);
    // At the maximum the handle ends exactly at the bottom: its top is at 300 and its height is
    // 100.
    EXPECT_EQ(bar.handleRect(), QRect(0, 300, 8, 100));
    EXPECT_EQ(bar.sizeHint().width(), 8);

    // No arrow buttons: a click near the top lands the handle there instead of stepping a line.
    bar.show();
    // The value is still 300 here. A single line or page step would leave it at 200 or more.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(4, 60));
    // With one pixel per unit, a handle that began right at the click would give 60. The value
    // must be lower, so the handle has to reach above the pointer.
    EXPECT_LT(bar.value(), 60);

    // Content that fits leaves nothing to scroll; a tiny page still gets a handle that can be grabbed.
    bar.setRange(0, 100000);
    bar.setPageStep(10);
    // In proportion, 10 of 100010 units on 400 pixels would be about 0.04 pixels, so the minimum
    // height of 36 applies.
    EXPECT_EQ(bar.handleRect().height(), 36);
}

TEST(StudioCardTest, TheShadowFollowsTheCardUnderIt) {
    QWidget window;
    window.resize(500, 400);
    auto* card = new StudioCard(34, &window);
    card->setGeometry(40, 40, 300, 200);
    window.show();
    // The test never creates an underlay: the card makes its own and puts it into the window.
    const auto underlays = window.findChildren<ShadowUnderlay*>();
    // front() below needs an element, so a missing underlay must stop the test.
    ASSERT_EQ(underlays.size(), 1);
    ShadowUnderlay* underlay = underlays.front();
    // The shadow falls 18 below the card, so the underlay has to cover the card's rect moved down
    // by that much.
    EXPECT_TRUE(underlay->geometry().contains(card->geometry().translated(0, 18)));
    // The underlay reaches past the card and must let clicks through to whatever lies there.
    EXPECT_TRUE(underlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // No events are processed between the move and the check, so the underlay has to follow at
    // once and not in a later pass of the event loop.
    card->move(100, 100);
    EXPECT_TRUE(underlay->geometry().contains(card->geometry().translated(0, 18)));
    card->hide();
    EXPECT_FALSE(underlay->isVisible());
    delete card;
    // An underlay removed with deleteLater would still exist here, as no event loop is running.
    // Sending the deferred deletes makes the check valid for either way of removal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.findChildren<ShadowUnderlay*>().isEmpty());
}

// A card that fills its column (the sidebar's) casts its shadow past the column, where the window has room
// for it, under the column and following it; a card in scrolled content casts it sideways past the scroll
// area, cut at the area's top and bottom like the content.
TEST(StudioCardTest, AShadowHasRoomBeyondAColumnTheCardFills) {
    QWidget window;
    window.resize(640, 560);
    auto* column = new QWidget(&window);
    column->setGeometry(60, 50, 300, 400);
    auto* box = new QVBoxLayout(column);
    // Without margins the card covers the column completely, and a shadow placed inside the column
    // would have no room.
    box->setContentsMargins(0, 0, 0, 0);
    auto* card = new StudioCard(32, column);
    box->addWidget(card);
    window.show();
    // Lets the layout give the card its size before positions are read.
    QApplication::processEvents();
    auto* underlay = window.findChild<ShadowUnderlay*>();
    ASSERT_NE(underlay, nullptr);
    // A child is clipped to its parent, so the underlay has to belong to the window and not to the
    // column.
    EXPECT_EQ(underlay->parentWidget(), &window);
    // The card's own position is relative to the column and the underlay's to the window, so the
    // card is mapped before they are compared. A lambda, because the column moves later.
    auto cardInWindow = [&] { return QRect(card->mapTo(&window, QPoint(0, 0)), card->size()); };
    // The shadow must reach at least 20 beyond the offset card on its four sides.
    EXPECT_TRUE(underlay->geometry().contains(cardInWindow().translated(0, 18).adjusted(-20, -20, 20, 20)));
    EXPECT_TRUE(window.rect().contains(underlay->geometry()));
    const QObjectList order = window.children();
    // Qt stacks siblings in the order of the child list, so an earlier index means that the
    // underlay is painted beneath the column.
    EXPECT_LT(order.indexOf(underlay), order.indexOf(column));
    // The underlay overlaps the column on purpose, and the layout check must not report that as a
    // problem.
    EXPECT_TRUE(layoutProblems(&window).empty());
    // The card does not move within its column here, so the underlay has to follow a move of the
    // card's parent as well.
    column->move(120, 60);
    QApplication::processEvents();
    EXPECT_TRUE(underlay->geometry().contains(cardInWindow().translated(0, 18)));

    // Scrolled content with 4 pt around the card.
    QWidget stage;
    stage.resize(700, 500);
    auto* scroll = new QScrollArea(&stage);
    scroll->setGeometry(60, 40, 500, 300);
    auto* content = new QWidget;
    auto* column2 = new QVBoxLayout(content);
    column2->setContentsMargins(4, 4, 4, 4);
    auto* scrolled = new StudioCard(34, content);
    // Taller than the scroll area's 300, so that the content can be scrolled by the 100 used
    // below.
    scrolled->setMinimumHeight(500);
    column2->addWidget(scrolled);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    stage.show();
    QApplication::processEvents();
    auto* cast = stage.findChild<ShadowUnderlay*>();
    ASSERT_NE(cast, nullptr);
    // Inside the viewport the shadow would be cut off 4 units beside the card, so it is cast from
    // the stage.
    EXPECT_EQ(cast->parentWidget(), &stage);
    const QRect inStage(scrolled->mapTo(&stage, QPoint(0, 0)), scrolled->size());
    // More than 20 units to the left of the card, where the content's own margin would leave room
    // for 4.
    EXPECT_LT(cast->geometry().left(), inStage.left() - 20);
    scroll->verticalScrollBar()->setValue(100);
    QApplication::processEvents();
    // After scrolling, the underlay's top is the card's new top plus the offset of 18 less the
    // blur margin. It moves up with the card even where that lies above the scroll area, so the
    // cut at the area's edge does not change its geometry.
    EXPECT_EQ(cast->geometry().top(), scrolled->mapTo(&stage, QPoint(0, 0)).y() + 18 -
                                          static_cast<int>(shadowMargin(kCardShadowRadius)));
}

}  // namespace
}  // namespace zantoro::views
