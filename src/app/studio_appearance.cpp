/*
 * Builds a palette from fixed colours without reading the desktop's theme: each branch seeds
 * QPalette with two colours, then overrides chosen roles.
 */
#include "app/studio_appearance.h"

#include <QColor>

namespace zantoro {

QPalette studioSystemPalette(bool dark) {
    if (!dark) {
        // The first argument is the button colour, the second the window colour; QPalette derives
        // the remaining roles from these two, so changing either also shifts roles not set below.
        QPalette palette(QColor(0xEF, 0xEF, 0xF2), QColor(0xF5, 0xF5, 0xF7));
        palette.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
        palette.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
        palette.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
        palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
        palette.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF2, 0xF5));
        palette.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xD6));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        // Text's colour at alpha 0x80 (128 of 255, about half), so the field shows through: red
        // 0x1D over the white Base comes out near 0x8E.
        palette.setColor(QPalette::PlaceholderText, QColor(0x1D, 0x1D, 0x1F, 0x80));
        return palette;
    }
    QPalette palette(QColor(0x3A, 0x3A, 0x3E), QColor(0x1E, 0x1E, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF7));
    palette.setColor(QPalette::Text, QColor(0xF2, 0xF2, 0xF7));
    palette.setColor(QPalette::ButtonText, QColor(0xF2, 0xF2, 0xF7));
    palette.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2D));
    palette.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x36));
    palette.setColor(QPalette::ToolTipBase, QColor(0x2A, 0x2A, 0x2D));
    palette.setColor(QPalette::ToolTipText, QColor(0xF2, 0xF2, 0xF7));
    palette.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x64, 0xB5, 0xFF));
    palette.setColor(QPalette::PlaceholderText, QColor(0xF2, 0xF2, 0xF7, 0x80));
    // Must follow the two-argument setColor calls above: those write the active, inactive and
    // disabled groups alike, and would overwrite these greys if they ran later.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8E, 0x8E, 0x93));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8E, 0x8E, 0x93));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8E, 0x8E, 0x93));
    return palette;
}

}  // namespace zantoro
