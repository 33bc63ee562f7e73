/*
 * Finds the program's read-only files under a resource root, rejecting absolute folders and ".."
 * components. main() keeps one process-wide bundle, made on first use from the executable's
 * location; resource() checks its arguments, builds the path and returns it only when a regular
 * file is there.
 */
#include "platform/resource_bundle.h"

#include <mutex>
#include <system_error>

namespace zantoro {

namespace {

bool isPlainName(std::string_view name) {
    // A NUL has to be rejected because system calls end the path there, so the file looked up
    // would differ from the name checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isSafeRelativeFolder(std::string_view subdir) {
    if (subdir.empty()) return true;
    if (subdir.find('\0') != std::string_view::npos) return false;
    std::filesystem::path path(subdir);
    if (path.is_absolute()) return false;
    // Compares whole components: "a/../b" is rejected, "a..b" is allowed.
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

ResourceBundle runningProgramBundle() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Falls back to the working folder when the link can't be read. An executable in /opt/z/bin
    // gives the root /opt/z/share/zantoro.
    std::filesystem::path folder = error ? std::filesystem::current_path(error) : executable.parent_path();
    return ResourceBundle(folder, (folder / ".." / "share" / "zantoro").lexically_normal());
}

std::mutex& mainMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<ResourceBundle>& mainStorage() {
    static std::optional<ResourceBundle> bundle;
    return bundle;
}

}  // namespace

ResourceBundle::ResourceBundle(std::filesystem::path executableDir, std::filesystem::path resourceRoot)
    : executableDir_(std::move(executableDir)), resourceRoot_(std::move(resourceRoot)) {}

// The reference points into the shared storage, which setMainForTesting() assigns to, so
// references handed out earlier show the new bundle.
const ResourceBundle& ResourceBundle::main() {
    std::lock_guard lock(mainMutex());
    auto& bundle = mainStorage();
    if (!bundle) bundle = runningProgramBundle();
    return *bundle;
}

void ResourceBundle::setMainForTesting(std::optional<ResourceBundle> bundle) {
    std::lock_guard lock(mainMutex());
    mainStorage() = bundle ? std::move(bundle) : std::optional<ResourceBundle>(runningProgramBundle());
}

std::optional<std::filesystem::path> ResourceBundle::resource(std::string_view name, std::string_view ext,
                                                              std::string_view subdir) const {
    if (!isPlainName(name) || !isSafeRelativeFolder(subdir)) return std::nullopt;
    // An empty extension is let through first, since isPlainName() rejects empty names.
    if (!ext.empty() && !isPlainName(ext)) return std::nullopt;
    std::string fileName(name);
    if (!ext.empty()) fileName += "." + std::string(ext);
    std::filesystem::path path =
        subdir.empty() ? resourceRoot_ / fileName : resourceRoot_ / subdir / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

}  // namespace zantoro
