/*
 * Looks up interface text by key in the shared localisation, as UTF-8 or QString, and wraps
 * readouts in left-to-right isolates.
 */
#include "views/view_text.h"

namespace zantoro {

std::string viewText(std::string_view key, const TextArguments& arguments) {
    return AppLocalization::shared().text(key, arguments);
}

QString qtText(std::string_view key, const TextArguments& arguments) {
    return QString::fromStdString(viewText(key, arguments));
}

std::string leftToRightIsolated(std::string_view text) {
    return "\u2066" + std::string(text) + "\u2069";  // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
}

QString readout(const QString& text, bool rightToLeft) {
    if (!rightToLeft || text.isEmpty()) return text;
    // A single Hebrew or Arabic letter is enough to return the text unwrapped.
    for (QChar c : text)
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL) return text;
    return QChar(0x2066) + text + QChar(0x2069);
}

}  // namespace zantoro
