#pragma once

// The studio's text styles, in logical pixels (the desktop the studio was designed on measures type in
// points at 72 dpi, which Qt draws as logical pixels). Family: the application font, so fontconfig's
// fallback finds Arabic, Hebrew, Devanagari, Thai and CJK glyphs; QPainter::drawText and QTextLayout
// shape every script.
//
//   painter.setFont(studioFont(TextStyle::headline));
//   const QFont fitted = fittedFont(studioFont(TextStyle::title), text, width, 0.8);  // shrink before
//   eliding
#include <QFont>
#include <QStringList>
#include <QString>

#include <functional>

namespace zantoro::views {

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2
};

// Size in logical pixels and default weight of each style.
double textStylePixelSize(TextStyle style);
QFont::Weight textStyleWeight(TextStyle style);

QFont studioFont(TextStyle style);
QFont studioFont(TextStyle style, QFont::Weight weight);
// A font of an explicit size (for the few places that give one, e.g. 22 bold titles).
QFont studioFont(double pixelSize, QFont::Weight weight);

// Shrinks the font (down to minimumScale × its size) until text fits in width; never grows it. The
// caller elides what still does not fit.
QFont fittedFont(const QFont& font, const QString& text, double width, double minimumScale);

// The text elided to width with the given mode after fitting (one line).
QString elidedText(const QFont& font, const QString& text, double width,
                   Qt::TextElideMode mode = Qt::ElideRight);

// While one lives, every text that elidedText() cuts is noted (the layout check of the gallery and the
// window looks for texts that do not fit). A cut made while a DeliberateTextCut lives (a long file name
// shortened in the middle, with the whole name in its tooltip) is not. Main thread.
class TextCutRecorder {
public:
    // `onCut` (optional) hears of each cut as it is made.
    explicit TextCutRecorder(std::function<void(const QString&)> onCut = {});
    ~TextCutRecorder();
    TextCutRecorder(const TextCutRecorder&) = delete;
    TextCutRecorder& operator=(const TextCutRecorder&) = delete;
    const QStringList& cuts() const { return cuts_; }
    static void note(const QString& text);

    class DeliberateTextCut {
    public:
        explicit DeliberateTextCut(bool deliberate = true);
        ~DeliberateTextCut();

    private:
        bool deliberate_;
    };

private:
    QStringList cuts_;
    std::function<void(const QString&)> onCut_;
    TextCutRecorder* previous_;
};

}  // namespace zantoro::views
