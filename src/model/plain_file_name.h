#pragma once

#include <string_view>

namespace zantoro {

// A single plain file name: not empty, not "." or "..", no "/" and no NUL, at most 255 bytes (the
// file-system limit for one name). File names read from stored documents must pass this before they are
// joined to a folder, so a document cannot reach outside that folder.
bool isPlainFileName(std::string_view name);

}  // namespace zantoro
