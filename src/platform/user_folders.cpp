#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (error != 0) throw posixError(error, "Cannot find the home folder");
    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0')
        throw posixError(ENOENT, "Cannot find the home folder");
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

}  // namespace zantoro
