#include "localization/app_support_directory.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/user_folders.h"

namespace zantoro {

namespace {

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& rootOverride() {
    static std::optional<std::filesystem::path> root;
    return root;
}

bool isPlainFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

void setAppSupportRootForTesting(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(rootMutex());
    rootOverride() = std::move(root);
}

std::filesystem::path appSupportDirectory(std::string_view subfolder) {
    if (!isPlainFolderName(subfolder))
        throw std::invalid_argument("Application-support subfolder must be one plain folder name, not \"" +
                                    std::string(subfolder) + "\"");
    std::filesystem::path root;
    {
        std::lock_guard lock(rootMutex());
        root = rootOverride() ? *rootOverride() : userDataHome();
    }
    std::filesystem::path folder = root / "Zantoro" / std::string(subfolder);
    std::filesystem::create_directories(folder);  // throws filesystem_error
    // create_directories does not reliably report a regular file sitting where the folder should be.
    if (!std::filesystem::is_directory(folder))
        throw std::filesystem::filesystem_error("Cannot create the application-support folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    return folder;
}

}  // namespace zantoro
