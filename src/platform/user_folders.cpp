/*
 * Finds the user's home, configuration, data and music folders through an environment lookup
 * passed in by the caller, with system sources and defaults behind it. A value that is missing or
 * unusable falls through to the next source. The configuration and data folders need the home
 * folder only for their defaults, while the music search starts from it and gives no folder when
 * it cannot be found.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/error.h"

namespace zantoro {

EnvironmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::filesystem::path userHomeDirectory(const EnvironmentLookup& environment) {
    if (auto home = environment("HOME"); home && !home->empty()) return *home;
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // The error code is the return value, not errno, and a user without an entry yields 0 with a
    // null result, hence the second check.
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (error != 0) throw posixError(error, "Cannot find the home folder");
    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0')
        throw posixError(ENOENT, "Cannot find the home folder");
    // pw_dir points into the local buffer; the returned path takes its own copy.
    return result->pw_dir;
}

namespace {

std::filesystem::path xdgFolder(const EnvironmentLookup& environment, std::string_view variable,
                                const std::filesystem::path& fallbackBelowHome) {
    if (auto value = environment(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    return userHomeDirectory(environment) / fallbackBelowHome;
}

}  // namespace

std::filesystem::path userConfigHome(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userDataHome(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

namespace {

// The value of `NAME="…"` in user-dirs.dirs: a path that starts with $HOME/ or /, written with the
// shell's backslash escapes. None for a line of another name, a comment, or a value of another form.
std::optional<std::filesystem::path> userDirsValue(std::string_view line, std::string_view name,
                                                   const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name)) return std::nullopt;
    line.remove_prefix(name.size());
    // The quoted value must follow the name directly, so a longer name that begins the same way is
    // turned down here.
    if (!line.starts_with("=\"")) return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // An escaped quote is taken as text and does not end the value.
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    if (!closed) return std::nullopt;
    if (value == "$HOME") return home;
    // With home /home/a, "$HOME/Musik" loses its first 6 characters and becomes /home/a/Musik.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userMusicFolder(const EnvironmentLookup& environment) {
    std::filesystem::path home;
    try {
        home = userHomeDirectory(environment);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> music;
    if (auto value = environment("XDG_MUSIC_DIR"); value && std::filesystem::path(*value).is_absolute())
        music = std::filesystem::path(*value);
    if (!music) {
        std::ifstream file(userConfigHome(environment) / "user-dirs.dirs");
        std::string line;
        // The whole file is read so that the last usable line wins; an unusable later one leaves
        // the earlier value standing.
        while (std::getline(file, line)) {
            if (auto value = userDirsValue(line, "XDG_MUSIC_DIR", home)) music = value;
        }
    }
    if (!music) music = home / "Music";
    std::error_code error;
    if (!std::filesystem::is_directory(*music, error)) return std::nullopt;
    // Compared as files, not as text, so a link to the home folder counts as home too.
    if (std::filesystem::equivalent(*music, home, error)) return std::nullopt;
    return music->lexically_normal();
}

}  // namespace zantoro
