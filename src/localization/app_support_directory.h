#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zantoro {

// <data home>/Zantoro/<subfolder>, where the data home is $XDG_DATA_HOME (default ~/.local/share). The
// folder is created on every call, so callers may delete it at any time. Throws the file system's error
// (std::filesystem::filesystem_error) when it cannot be created or something else is in the way, and
// std::invalid_argument when `subfolder` is not one plain folder name ("", ".", "..", or containing '/').
std::filesystem::path appSupportDirectory(std::string_view subfolder);

// Replaces the data home (the folder that holds "Zantoro") for tests; no value restores the default.
void setAppSupportRootForTesting(std::optional<std::filesystem::path> root);

}  // namespace zantoro
