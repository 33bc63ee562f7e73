#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace zantoro {

// The folders the studio keeps its library in: <data folder>/Zantoro/{Library, LibraryAudio, Uploads}.
// Every call resolves (and creates) the folder again, so a folder deleted while the studio runs comes
// back. Failures are zantoro::Error values with a description the user can read.
class LibraryFolders {
public:
    using Resolver = std::function<std::filesystem::path(std::string_view subfolder)>;

    // `legacyZantoroFolder`: an older installation's Zantoro folder (holding Library, LibraryAudio and
    // Uploads) that the restore may take over once; none when there is nothing to migrate.
    LibraryFolders(Resolver resolver, std::optional<std::filesystem::path> legacyZantoroFolder);

    // The user's data home ($XDG_DATA_HOME/Zantoro). The older folder is the default data home
    // (~/.local/share/Zantoro) of a user who has since moved $XDG_DATA_HOME elsewhere.
    static LibraryFolders standard();
    // Everything below `root`/Zantoro (tests and benchmarks); an optional older folder.
    static LibraryFolders under(const std::filesystem::path& root,
                                std::optional<std::filesystem::path> legacyZantoroFolder = std::nullopt);

    std::filesystem::path libraryDirectory() const { return resolve("Library"); }
    std::filesystem::path audioDirectory() const { return resolve("LibraryAudio"); }
    std::filesystem::path uploadsDirectory() const { return resolve("Uploads"); }
    std::filesystem::path resolve(std::string_view subfolder) const;

    const std::optional<std::filesystem::path>& legacyZantoroFolder() const { return legacy_; }

private:
    Resolver resolver_;
    std::optional<std::filesystem::path> legacy_;
};

// The folder <root>/Zantoro/<subfolder>, created when missing. Throws a "POSIX" zantoro::Error naming
// the folder when it cannot be created (or a file stands in its place).
std::filesystem::path createZantoroFolder(const std::filesystem::path& root, std::string_view subfolder);

}  // namespace zantoro
