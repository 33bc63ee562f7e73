/*
 * Finds and creates the studio's folders through a resolver chosen at construction: one asks for
 * the application support directory, the other builds below a given root. Each request passes
 * through one translation step that gives callers a single error type. The resolver runs on every
 * request, so it must stay callable for the object's whole life. The older folder is only stored
 * here, neither created nor checked.
 */
#include "studio/library/library_folders.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "localization/app_support_directory.h"
#include "platform/error.h"
#include "platform/user_folders.h"

namespace zantoro {

namespace {

Error folderError(const std::filesystem::path& folder, int code, const std::string& reason) {
    return Error("POSIX", code,
                 "Zantoro could not open its folder \"" + folder.string() + "\": " + reason + ".");
}

// appSupportDirectory speaks the file system's error types; every flow here reports zantoro::Error.
std::filesystem::path translated(const std::function<std::filesystem::path()>& resolve,
                                 const std::filesystem::path& shownFolder) {
    // The order of the handlers matters: a filesystem_error is also a std::exception, and in the
    // last handler its path and code would be lost. An Error passes unchanged.
    try {
        return resolve();
    } catch (const Error&) {
        throw;
    } catch (const std::filesystem::filesystem_error& error) {
        throw folderError(error.path1().empty() ? shownFolder : error.path1(), error.code().value(),
                          error.code().message());
    } catch (const std::exception& error) {
        // A plain exception carries no errno value, so EINVAL fills the code and its text becomes
        // the reason.
        throw folderError(shownFolder, EINVAL, error.what());
    }
}

}  // namespace

LibraryFolders::LibraryFolders(Resolver resolver, std::optional<std::filesystem::path> legacyZantoroFolder)
    : resolver_(std::move(resolver)), legacy_(std::move(legacyZantoroFolder)) {}

LibraryFolders LibraryFolders::standard() {
    std::optional<std::filesystem::path> legacy;
    try {
        legacy = userHomeDirectory() / ".local" / "share" / "Zantoro";
    } catch (const std::exception&) {
        // Without a home directory there is merely no older folder to offer; construction goes on.
        legacy.reset();
    }
    return LibraryFolders([](std::string_view subfolder) { return appSupportDirectory(subfolder); },
                          std::move(legacy));
}

LibraryFolders LibraryFolders::under(const std::filesystem::path& root,
                                     std::optional<std::filesystem::path> legacyZantoroFolder) {
    // The root is captured by copy because the resolver outlives this call's reference.
    return LibraryFolders([root](std::string_view subfolder) { return createZantoroFolder(root, subfolder); },
                          std::move(legacyZantoroFolder));
}

std::filesystem::path LibraryFolders::resolve(std::string_view subfolder) const {
    // The second path only serves error messages that have no path of their own: "Uploads" is
    // shown as "Zantoro/Uploads".
    return translated([&] { return resolver_(subfolder); }, std::filesystem::path("Zantoro") / subfolder);
}

std::filesystem::path createZantoroFolder(const std::filesystem::path& root, std::string_view subfolder) {
    const std::filesystem::path folder = root / "Zantoro" / std::string(subfolder);
    std::error_code error;
    // A directory that already exists is no error here, so repeated calls succeed.
    std::filesystem::create_directories(folder, error);
    if (error) throw folderError(folder, error.value(), error.message());
    if (!std::filesystem::is_directory(folder, error))
        throw folderError(folder, ENOTDIR, std::make_error_code(std::errc::not_a_directory).message());
    return folder;
}

}  // namespace zantoro
