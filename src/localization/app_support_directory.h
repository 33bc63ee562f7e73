#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zantoro {

// <data home>/Zantoro/<subfolder>, where the data home is $XDG_DATA_HOME (default ~/.local/share). The
// folder is created on every call, so callers may delete it at any time. Throws a zantoro::Error that an
// alert can show as it stands: domain "POSIX" with the system's error number when the folder cannot be
// created or something else is in the way (the description names the folder and the reason), and
// kAppSupportDirectoryDomain code 1 when `subfolder` is not one plain folder name ("", ".", "..", or
// containing '/').
std::filesystem::path appSupportDirectory(std::string_view subfolder);

inline constexpr std::string_view kAppSupportDirectoryDomain = "Zantoro.AppSupportDirectory";

// Replaces the data home (the folder that holds "Zantoro") for tests; no value restores the default.
void setAppSupportRootForTesting(std::optional<std::filesystem::path> root);

}  // namespace zantoro
