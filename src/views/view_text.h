#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "localization/app_localization.h"

namespace zantoro {

// Interface text of a localisation key in the current language (the shared text lookup).
std::string viewText(std::string_view key, const TextArguments& arguments = {});
QString qtText(std::string_view key, const TextArguments& arguments = {});
inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Readouts such as "-14.0 LUFS", "+0.5 dB", "32-bit float" or a folder path read left to right in every
// language. In a right-to-left layout the bidirectional algorithm would move a leading sign or slash to
// the far end ("LUFS 14.0-"); a left-to-right isolate keeps the run whole. Isolates are invisible.
std::string leftToRightIsolated(std::string_view text);
// Isolated only when `rightToLeft` and the text holds no right-to-left letters (a translated sentence keeps
// its own order; isolate the numbers inside it instead), so left-to-right texts stay exactly as written.
QString readout(const QString& text, bool rightToLeft);

}  // namespace zantoro
