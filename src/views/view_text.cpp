#include "views/view_text.h"

namespace zantoro {

std::string viewText(std::string_view key, const TextArguments& arguments) {
    return AppLocalization::shared().text(key, arguments);
}

QString qtText(std::string_view key, const TextArguments& arguments) {
    return QString::fromStdString(viewText(key, arguments));
}

}  // namespace zantoro
