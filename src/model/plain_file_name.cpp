/*
 * Accepts or rejects a name by its length and bytes alone, without consulting the file system.
 */
#include "model/plain_file_name.h"

namespace zantoro {

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace zantoro
