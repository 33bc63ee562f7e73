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

// The user's Music folder as the desktop names it: $XDG_MUSIC_DIR when it holds an absolute path, else
// the XDG_MUSIC_DIR line of <config home>/user-dirs.dirs ("$HOME/Musik"), else ~/Music. None when that
// folder does not exist, or is the home folder itself (how xdg-user-dirs marks a folder turned off).
std::optional<std::filesystem::path> userMusicFolder(
    const EnvironmentLookup& environment = processEnvironment());

}  // namespace zantoro
