#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// Reads one environment variable; injectable so tests never touch the real environment.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup processEnvironment();

// $HOME, else the password database entry of the current user. Throws a "POSIX" error when neither exists.
std::filesystem::path userHomeDirectory(const EnvironmentLookup& environment = processEnvironment());

// The XDG base folders: the variable when it holds an absolute path (relative values are ignored, as the
// XDG rules require), else the default below the home folder.
std::filesystem::path userConfigHome(
    const EnvironmentLookup& environment = processEnvironment());  // ~/.config
std::filesystem::path userDataHome(
    const EnvironmentLookup& environment = processEnvironment());  // ~/.local/share

}  // namespace zantoro
