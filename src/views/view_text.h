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

}  // namespace zantoro
