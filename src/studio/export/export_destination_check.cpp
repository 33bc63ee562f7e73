#include "studio/export/export_destination_check.h"

#include <cerrno>

#include "platform/error.h"
#include "platform/system_folder.h"
#include "studio/library/disk_problem_text.h"

namespace zantoro {
namespace {

std::string folderOf(const std::filesystem::path& destination) {
    std::string folder = destination.parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

std::optional<std::string> exportDestinationProblem(const std::filesystem::path& destination, int probeError,
                                                    const AppLocalization& localization) {
    if (probeError == 0) return std::nullopt;
    const std::string folder = folderOf(destination);
    switch (probeError) {
        case EROFS:
        case EACCES:
        case EPERM:
            return localization.text(kExportFolderNotWritableKey, {{"folder", folder}});
        default:
            break;
    }
    if (auto disk = diskProblemInUserWords(std::make_exception_ptr(posixError(probeError)))) return disk;
    // A system folder that refuses files, one that vanished, a name the file system does not take: the
    // system's own words ("No such file or directory") would not say what to do.
    return localization.text(kExportFolderTakesNoFileKey, {{"folder", folder}});
}

std::optional<std::string> checkExportDestination(const std::filesystem::path& destination,
                                                  const std::filesystem::path& temporary,
                                                  const DestinationWriteProbe& probe,
                                                  const AppLocalization& localization) {
    if (isSystemFolder(destination.parent_path()))
        return localization.text(kExportFolderTakesNoFileKey, {{"folder", folderOf(destination)}});
    return exportDestinationProblem(destination, probe(temporary), localization);
}

}  // namespace zantoro
