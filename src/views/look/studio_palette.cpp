/*
 * Turns the light and dark values of the palette header into Qt colours and carries the chosen
 * appearance through QPalette. applyStudioAppearance puts a palette from studioQPalette on a
 * widget, and appearanceOf later reads the choice back from the Window colour alone. No separate
 * flag is stored, so the dark palette's Window colour has to stay dark and the light one's light.
 */
#include "views/look/studio_palette.h"

#include <QWidget>

#include <algorithm>

namespace zantoro::views {

namespace {
double unit(double v) {
    return std::clamp(v, 0.0, 1.0);
}
}  // namespace

QColor Rgba::toQColor() const {
    return QColor::fromRgbF(unit(r), unit(g), unit(b), unit(a));
}

Appearance appearanceOf(const QPalette& palette) {
    // HSL lightness is the mean of the largest and smallest component: the dark window colour
    // (0.05, 0.08, 0.15) gives 0.10, the light one (0.933, 0.941, 0.961) about 0.95. Exactly 0.5
    // counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget* widget) {
    return widget == nullptr ? Appearance::light : appearanceOf(widget->palette());
}

QPalette studioQPalette(Appearance look) {
    // Roles not set below keep the values of the default-constructed palette.
    QPalette p;
    const QColor window = StudioPalette::backgroundGradientMid.resolve(look);
    const QColor text = SystemColor::primaryLabel.resolve(look);
    const QColor secondary = SystemColor::secondaryLabel.resolve(look);
    const QColor base = look == Appearance::dark ? QColor::fromRgbF(0.09, 0.12, 0.19) : QColor(Qt::white);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Highlight, SystemColor::cyan.resolve(look));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, SystemColor::blue.resolve(look));
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    // Disabled text takes the secondary label colour, which sets it apart from the primary one
    // used in the other two groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, secondary);
    return p;
}

void applyStudioAppearance(QWidget* widget, Appearance look) {
    if (widget != nullptr) widget->setPalette(studioQPalette(look));
}

}  // namespace zantoro::views
