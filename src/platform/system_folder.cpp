/*
 * Decides whether a path lies in a kernel tree by testing it first as spelled and then with its
 * links resolved; one that fails to resolve is judged by its name alone.
 */
#include "platform/system_folder.h"

#include <system_error>

namespace zantoro {
namespace {

// Whole components are compared: /dev/shm matches, /device and / do not.
bool inKernelTree(const std::filesystem::path& absolute) {
    auto part = absolute.begin();
    if (part == absolute.end() || *part != "/") return false;
    if (++part == absolute.end()) return false;
    return *part == "proc" || *part == "sys" || *part == "dev";
}

}  // namespace

bool isSystemFolder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    if (error) return false;
    if (inKernelTree(absolute)) return true;
    // A link elsewhere that leads into one (~/kernel -> /proc, /dev/fd -> /proc/self/fd).
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return !error && inKernelTree(resolved);
}

}  // namespace zantoro
