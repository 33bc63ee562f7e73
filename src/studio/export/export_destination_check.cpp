#include "studio/export/export_destination_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/uuid.h"

namespace zantoro {

int probeFolderForWriting(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / (".zantoro-write-check-" + Uuid::random().text());
    const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    ::unlink(probe.c_str());
    return 0;
}

std::optional<std::string> exportDestinationProblem(const std::filesystem::path& destination, int probeError,
                                                    const AppLocalization& localization) {
    switch (probeError) {
        case EROFS:
        case EACCES:
        case EPERM: {
            std::string folder = destination.parent_path().string();
            if (folder.empty()) folder = ".";
            return localization.text(kExportFolderNotWritableKey, {{"folder", folder}});
        }
        default:
            // A folder that vanished, a full disk, a network error: the write says what happened.
            return std::nullopt;
    }
}

}  // namespace zantoro
