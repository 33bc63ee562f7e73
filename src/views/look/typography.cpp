/*
 * Builds fonts on top of the application font and makes text fit a width. A caller shrinks with
 * fittedFont first and then cuts the rest with elidedText, which reports each cut to
 * TextCutRecorder::note. The active recorder and the count of deliberate cuts are unlocked globals
 * shared by these calls. Recorders form a stack, so they must be destroyed in the reverse order of
 * their creation.
 */
#include "views/look/typography.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace zantoro::views {

double textStylePixelSize(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle:
            return 26;
        case TextStyle::title:
            return 22;
        case TextStyle::title2:
            return 17;
        case TextStyle::title3:
            return 15;
        case TextStyle::headline:
            return 13;
        case TextStyle::body:
            return 13;
        case TextStyle::callout:
            return 12;
        case TextStyle::subheadline:
            return 11;
        case TextStyle::footnote:
            return 10;
        case TextStyle::caption:
            return 10;
        case TextStyle::caption2:
            return 10;
    }
    return 13;
}

QFont::Weight textStyleWeight(TextStyle style) {
    return style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

QFont studioFont(double pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Pixel sizes are whole numbers above zero in Qt: 12.5 becomes 13, and 0 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

QFont studioFont(TextStyle style) {
    return studioFont(textStylePixelSize(style), textStyleWeight(style));
}

QFont studioFont(TextStyle style, QFont::Weight weight) {
    return studioFont(textStylePixelSize(style), weight);
}

QFont fittedFont(const QFont& font, const QString& text, double width, double minimumScale) {
    // Written as a negation so that a NaN width also returns the font unchanged.
    if (text.isEmpty() || !(width > 0)) return font;
    // pixelSize() is -1 for a font set in points; its point size is then used as the starting
    // pixel size.
    const int size =
        font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(std::lround(font.pointSizeF()));
    // Rounding up never goes below the requested scale: 22 at 0.8 is 17.6, so 18 is the smallest
    // size tried. The clamp keeps this at or below the starting size.
    const int smallest = std::max(1, static_cast<int>(std::ceil(size * std::clamp(minimumScale, 0.0, 1.0))));
    QFont f = font;
    // Going down one pixel at a time makes the first size that fits the largest one.
    for (int s = size; s >= smallest; --s) {
        f.setPixelSize(s);
        if (QFontMetricsF(f).horizontalAdvance(text) <= width) return f;
    }
    f.setPixelSize(smallest);
    return f;
}

namespace {
TextCutRecorder* gRecorder = nullptr;
int gDeliberate = 0;
}  // namespace

QString elidedText(const QFont& font, const QString& text, double width, Qt::TextElideMode mode) {
    QString shown = QFontMetricsF(font).elidedText(text, mode, std::max(0.0, width));
    if (shown != text) TextCutRecorder::note(text);
    return shown;
}

TextCutRecorder::TextCutRecorder(std::function<void(const QString&)> onCut)
    : onCut_(std::move(onCut)), previous_(gRecorder) {
    gRecorder = this;
}

TextCutRecorder::~TextCutRecorder() {
    gRecorder = previous_;
}

void TextCutRecorder::note(const QString& text) {
    // Only the innermost recorder hears of a cut; outer ones get nothing until it is destroyed.
    if (!gRecorder || gDeliberate != 0 || text.trimmed().isEmpty()) return;
    gRecorder->cuts_.append(text);
    if (gRecorder->onCut_) gRecorder->onCut_(text);
}

// A counter rather than a flag, so leaving an inner scope does not end an outer one.
TextCutRecorder::DeliberateTextCut::DeliberateTextCut(bool deliberate) : deliberate_(deliberate) {
    if (deliberate_) ++gDeliberate;
}

TextCutRecorder::DeliberateTextCut::~DeliberateTextCut() {
    if (deliberate_) --gDeliberate;
}

}  // namespace zantoro::views
