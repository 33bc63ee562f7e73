/*
 * Resolves a named folder inside the application's data folder, creates it if needed and reports
 * failure as an Error fit for display. The name is checked first, then the root is read under a
 * mutex shared with the test override, and the disk work follows outside the lock.
 */
#include "localization/app_support_directory.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/user_folders.h"

namespace zantoro {

namespace {

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

// Call this only with rootMutex held; it hands out a reference to the shared value.
std::optional<std::filesystem::path>& rootOverride() {
    static std::optional<std::filesystem::path> root;
    return root;
}

// A slash or ".." could lead out of the data folder, "." would name the data folder itself, and a
// NUL would cut the path short when it reaches the system.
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
    if (!isPlainFolderName(subfolder)) {
        throw Error(
            std::string(kAppSupportDirectoryDomain), 1,
            "\"" + std::string(subfolder) + "\" is not the name of a folder inside Zantoro's data folder.");
    }
    std::filesystem::path root;
    {
        std::lock_guard lock(rootMutex());
        root = rootOverride() ? *rootOverride() : userDataHome();
    }
    const std::filesystem::path folder = root / "Zantoro" / std::string(subfolder);
    // Both failure paths share this: the message names the folder and the system's reason, and a
    // filesystem_error with the same code is attached as the cause.
    auto fail = [&](std::error_code code) {
        const Error reason = posixError(code.value());
        return Error(
            "POSIX", code.value(),
            "Zantoro could not create its folder \"" + folder.string() + "\": " + reason.description + ".",
            {}, std::make_exception_ptr(std::filesystem::filesystem_error(reason.description, folder, code)));
    };
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw fail(error);
    // create_directories does not reliably report a regular file sitting where the folder should be.
    if (!std::filesystem::is_directory(folder, error)) {
        // is_directory can answer false without setting an error, as it does for a regular file;
        // not_a_directory then supplies the code.
        throw fail(error ? error : std::make_error_code(std::errc::not_a_directory));
    }
    return folder;
}

}  // namespace zantoro
