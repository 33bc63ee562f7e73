#pragma once

// The studio's named colours. Every role holds a light and a dark value; a view resolves the role for
// the appearance it is drawn in, so the whole studio follows a light or dark window with no further work.
//
// How to use, in a paintEvent:
//   const Appearance look = appearanceOf(this);           // dark when this widget's palette is dark
//   painter.fillPath(path, StudioPalette::cardFill.resolve(look));
//   painter.setPen(SystemColor::secondaryLabel.resolve(look));
// The shell makes a window light or dark with applyStudioAppearance(window, Appearance::dark); every widget
// below it inherits that through QPalette. Gallery shots do the same on the widget they render.
//
// StudioPalette holds the studio's own roles; SystemColor holds the few desktop colours the views name
// (label colours, cyan, mint, red, green, …) with the values of the desktop the studio was designed on.
#include <QColor>
#include <QPalette>

class QWidget;

namespace zantoro::views {

enum class Appearance { light, dark };

// One sRGB colour with alpha, components 0…1.
struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    constexpr bool operator==(const Rgba&) const = default;
    QColor toQColor() const;
};

// A role with its two values.
struct AdaptiveColor {
    Rgba light;
    Rgba dark;
    constexpr const Rgba& rgba(Appearance look) const { return look == Appearance::dark ? dark : light; }
    QColor resolve(Appearance look) const { return rgba(look).toQColor(); }
    QColor resolve(bool dark) const { return resolve(dark ? Appearance::dark : Appearance::light); }
};

namespace palette_detail {
constexpr Rgba slate(double a) {
    return {0.06, 0.09, 0.165, a};
}
constexpr Rgba white(double a) {
    return {1, 1, 1, a};
}
constexpr Rgba black(double a) {
    return {0, 0, 0, a};
}
constexpr Rgba rgb(double r, double g, double b, double a = 1) {
    return {r, g, b, a};
}
}  // namespace palette_detail

namespace StudioPalette {
using namespace palette_detail;
// Window background: diagonal gradient and the two corner glows.
inline constexpr AdaptiveColor backgroundGradientStart{rgb(0.965, 0.969, 0.984), rgb(0.03, 0.05, 0.1)};
inline constexpr AdaptiveColor backgroundGradientMid{rgb(0.933, 0.941, 0.961), rgb(0.05, 0.08, 0.15)};
inline constexpr AdaptiveColor backgroundGradientEnd{rgb(0.91, 0.922, 0.953), rgb(0.03, 0.03, 0.08)};
inline constexpr AdaptiveColor backgroundCyanGlow{rgb(0.1, 0.7, 0.9, 0.05), rgb(0.0, 0.8, 0.9, 0.1)};
inline constexpr AdaptiveColor backgroundVioletGlow{rgb(0.55, 0.3, 0.95, 0.04), rgb(0.5, 0.0, 0.55, 0.08)};
// Cards, raised controls and overlays.
inline constexpr AdaptiveColor cardFill{rgb(1, 1, 1, 0.94), rgb(0.078, 0.109, 0.172, 0.78)};
inline constexpr AdaptiveColor cardStroke{slate(0.1), white(0.08)};
inline constexpr AdaptiveColor cardShadow{slate(0.1), black(0.28)};
inline constexpr AdaptiveColor raisedControlFill{rgb(1, 1, 1, 0.995), rgb(0.088, 0.12, 0.185, 0.965)};
inline constexpr AdaptiveColor overlayFill{rgb(1, 1, 1, 0.98), rgb(0.11, 0.145, 0.22, 0.88)};
inline constexpr AdaptiveColor overlayStroke{slate(0.12), white(0.12)};
inline constexpr AdaptiveColor overlayShadow{slate(0.18), black(0.42)};
inline constexpr AdaptiveColor exportOverlayScrim{slate(0.38), black(0.42)};
// Library rows.
inline constexpr AdaptiveColor trackRowFill{slate(0.04), white(0.04)};
inline constexpr AdaptiveColor trackRowSelectedFill{slate(0.08), white(0.11)};
inline constexpr AdaptiveColor trackRowStroke{slate(0.06), white(0.04)};
inline constexpr AdaptiveColor trackRowSelectedStroke{slate(0.14), white(0.16)};
// Small controls and buttons.
inline constexpr AdaptiveColor controlFill{slate(0.04), white(0.04)};
inline constexpr AdaptiveColor controlSelectedFill{slate(0.1), white(0.1)};
inline constexpr AdaptiveColor controlStroke{slate(0.1), white(0.1)};
inline constexpr AdaptiveColor barTrackFill{slate(0.08), white(0.08)};
inline constexpr AdaptiveColor compactButtonFill{slate(0.05), white(0.06)};
inline constexpr AdaptiveColor compactButtonPressedFill{slate(0.1), white(0.1)};
inline constexpr AdaptiveColor disabledControlFill{slate(0.03), white(0.035)};
inline constexpr AdaptiveColor buttonStroke{slate(0.1), white(0.06)};
inline constexpr AdaptiveColor primaryButtonDisabledFill{slate(0.08), white(0.08)};
inline constexpr AdaptiveColor transportButtonFill{slate(0.06), white(0.08)};
// Waveform deck and loop lane.
inline constexpr AdaptiveColor deckGradientStart{slate(0.06), black(0.24)};
inline constexpr AdaptiveColor deckGradientEnd{slate(0.02), white(0.03)};
inline constexpr AdaptiveColor deckMasteringPanelFill{white(0.88), black(0.34)};
inline constexpr AdaptiveColor deckStatePanelFill{white(0.82), black(0.28)};
inline constexpr AdaptiveColor deckStatePanelStroke{slate(0.1), white(0.08)};
inline constexpr AdaptiveColor deckDropZoneFill{slate(0.04), black(0.28)};
inline constexpr AdaptiveColor loopLaneFillTop{slate(0.03), white(0.035)};
inline constexpr AdaptiveColor loopLaneActiveFillTop{slate(0.07), white(0.07)};
inline constexpr AdaptiveColor loopLaneFillBottom{slate(0.08), black(0.12)};
}  // namespace StudioPalette

// Desktop colours the views refer to by name.
namespace SystemColor {
using namespace palette_detail;
inline constexpr AdaptiveColor primaryLabel{black(0.847), white(0.847)};
inline constexpr AdaptiveColor secondaryLabel{black(0.498), white(0.549)};
inline constexpr AdaptiveColor tertiaryLabel{black(0.259), white(0.247)};
inline constexpr AdaptiveColor separator{black(0.1), white(0.1)};
inline constexpr AdaptiveColor cyan{rgb(0.333, 0.745, 0.941), rgb(0.353, 0.784, 0.961)};
inline constexpr AdaptiveColor mint{rgb(0.0, 0.780, 0.745), rgb(0.388, 0.902, 0.886)};
inline constexpr AdaptiveColor teal{rgb(0.188, 0.690, 0.780), rgb(0.251, 0.784, 0.878)};
inline constexpr AdaptiveColor blue{rgb(0.0, 0.478, 1.0), rgb(0.039, 0.518, 1.0)};
inline constexpr AdaptiveColor red{rgb(1.0, 0.231, 0.188), rgb(1.0, 0.271, 0.227)};
inline constexpr AdaptiveColor green{rgb(0.204, 0.780, 0.349), rgb(0.188, 0.820, 0.345)};
inline constexpr AdaptiveColor orange{rgb(1.0, 0.584, 0.0), rgb(1.0, 0.624, 0.039)};
inline constexpr AdaptiveColor yellow{rgb(1.0, 0.8, 0.0), rgb(1.0, 0.839, 0.039)};
inline constexpr AdaptiveColor purple{rgb(0.686, 0.322, 0.871), rgb(0.749, 0.353, 0.949)};
inline constexpr AdaptiveColor gray{rgb(0.557, 0.557, 0.576), rgb(0.596, 0.596, 0.616)};
}  // namespace SystemColor

// The appearance a widget is drawn in: dark when its palette's window colour is dark. A window set dark
// inside a light desktop resolves dark values for that window only.
Appearance appearanceOf(const QWidget* widget);
Appearance appearanceOf(const QPalette& palette);

// A QPalette carrying the studio's window and label colours for an appearance (window colour is the
// background's middle stop, texts are the label colours), so Qt's own widgets match the studio's.
QPalette studioQPalette(Appearance look);

// Gives a widget (and so every child) the appearance.
void applyStudioAppearance(QWidget* widget, Appearance look);

}  // namespace zantoro::views
