#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zantoro {

// Where the application's read-only data lives: the executable's folder and the resource root
// (translation tables, finishing packs). Both are injected so tests can use temporary folders.
class ResourceBundle {
public:
    ResourceBundle(std::filesystem::path executableDir, std::filesystem::path resourceRoot);

    // The running program: its folder from /proc/self/exe, resources at <exe dir>/../share/zantoro.
    static const ResourceBundle& main();
    // Replaces what main() returns; no value restores the running program's bundle.
    static void setMainForTesting(std::optional<ResourceBundle> bundle);

    // <root>/<subdir>/<name>.<ext> when it is an existing regular file (or a link to one). `name` and `ext`
    // must be plain names and `subdir` a relative path without ".."; anything else finds nothing.
    // An empty `ext` means the name has no extension; an empty `subdir` means the root itself.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view ext,
                                                  std::string_view subdir) const;

    const std::filesystem::path& executableDir() const { return executableDir_; }
    const std::filesystem::path& resourceRoot() const { return resourceRoot_; }

    bool operator==(const ResourceBundle&) const = default;

private:
    std::filesystem::path executableDir_;
    std::filesystem::path resourceRoot_;
};

}  // namespace zantoro
