#include "studio/export/export_destination_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/error.h"
#include "platform/uuid.h"
#include "studio/library/disk_problem_text.h"

namespace zantoro {

int probeFileForWriting(const std::filesystem::path& temporary) {
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return 0;
}

int probeFolderForWriting(const std::filesystem::path& folder) {
    return probeFileForWriting(folder / (".zantoro-write-check-" + Uuid::random().text()));
}

std::optional<std::string> exportDestinationProblem(const std::filesystem::path& destination, int probeError,
                                                    const AppLocalization& localization) {
    if (probeError == 0) return std::nullopt;
    std::string folder = destination.parent_path().string();
    if (folder.empty()) folder = ".";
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

}  // namespace zantoro
